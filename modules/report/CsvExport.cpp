#include "modules/report/CsvExport.h"

#include "modules/report/ReportRenderer.h"
#include "platform/core/CodePage.h"
#include "platform/core/ReplacingFile.h"
#include "platform/core/SystemReason.h"

#include <unistd.h>

namespace rpt::report {

namespace {

// A cell's text for a data file: every digit of a number, no grouping. *text tells
// whether the value is a text (which a spreadsheet might take for a formula).
QString dataText(const QVariant &v, const ColumnLayout &c, bool *text)
{
    *text = false;
    if (!v.isValid() || v.isNull())
        return QString();
    const int tid = v.userType();
    if (tid == qMetaTypeId<Decimal>())
        return v.value<Decimal>().toString();
    switch (tid) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULongLong:
        return v.toString();
    case QMetaType::Double:
        return formatDouble(v.toDouble(), -1, false);
    case QMetaType::Float:
        return formatFloat(v.toFloat(), -1, false);
    case QMetaType::QString:
        *text = true;
        return c.type == ftFixedChar ? withoutPad(v.toString()) : v.toString();
    case QMetaType::QByteArray:
        if (c.type == ftFixedChar) {
            *text = true;
            return withoutPad(valueToText(v, c.type));
        }
        if (isAnsiType(c.type) || isMemoType(c.type)) {
            *text = true;
            return valueToText(v, c.type);
        }
        // Binary columns in full, as hexadecimal: a data file keeps every byte.
        return binaryHex(*static_cast<const QByteArray *>(v.constData()));
    default:
        break;
    }
    return formatValue(v, c.type, c.format);
}

// Texts this long go from the row to the file in pieces instead of as one string: a
// value of many megabytes would otherwise be held several times over (decoded, quoted,
// encoded) at once.
constexpr qsizetype kStreamBytes = 1 << 20;

bool isLongText(const ReportData &data, qsizetype row, const ColumnLayout &c)
{
    // CHAR values lose their pad blanks on the way, and are never this long anyway.
    return (isStringType(c.type) || isMemoType(c.type)) && c.type != ftFixedChar
        && data.rawText(row, c.field).size() >= kStreamBytes;
}

bool startsLikeFormula(QChar first)
{
    switch (first.unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

// One long text cell, quoted as csvField would quote it (and guarded as guardedText
// would guard it), written in pieces of about 64 KB, each decoded and encoded on its own.
bool writeLongText(QIODevice &out, QByteArrayView raw, bool wide, bool guard)
{
    constexpr qsizetype kPiece = 1 << 16;
    bool quote = false;
    if (wide) {
        const QStringView text(reinterpret_cast<const QChar *>(raw.data()), raw.size() / 2);
        for (const QChar ch : text)
            if (ch == u',' || ch == u'"' || ch == u'\n' || ch == u'\r') {
                quote = true;
                break;
            }
    } else {
        // Code page 950's second bytes are never below 0x40: these bytes are the characters.
        for (const char ch : raw)
            if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') {
                quote = true;
                break;
            }
    }
    auto put = [&](const QByteArray &bytes) { return out.write(bytes) == bytes.size(); };
    if (quote && !put(QByteArrayLiteral("\"")))
        return false;
    const QChar first = raw.isEmpty() ? QChar()
        : wide                        ? *reinterpret_cast<const QChar *>(raw.data())
                                      : QChar(QLatin1Char(raw[0]));
    if (guard && startsLikeFormula(first) && !put(QByteArrayLiteral("'")))
        return false;
    qsizetype at = 0;
    while (at < raw.size()) {
        QString piece;
        if (wide) {
            const qsizetype units = raw.size() / 2;
            qsizetype from = at / 2, to = std::min(units, from + kPiece);
            const QChar *chars = reinterpret_cast<const QChar *>(raw.data());
            if (to < units && chars[to - 1].isHighSurrogate())
                --to;   // a surrogate pair stays in one piece
            piece = QString(chars + from, to - from);
            at = to * 2;
            if (to >= units)
                at = raw.size();
        } else {
            qsizetype to = at;
            const qsizetype limit = std::min(raw.size(), at + kPiece);
            while (to < limit)   // never between the two bytes of a character
                to += cp950::isLeadByte(uchar(raw[to])) && to + 1 < raw.size() ? 2 : 1;
            piece = cp950::toUnicode(raw.data() + at, to - at);
            at = to;
        }
        if (quote)
            piece.replace(u'"', QStringLiteral("\"\""));
        if (!put(piece.toUtf8()))
            return false;
    }
    return !quote || put(QByteArrayLiteral("\""));
}

} // namespace

QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString guardedText(const QString &text)
{
    return !text.isEmpty() && startsLikeFormula(text.front()) ? u'\'' + text : text;
}

namespace {

// The rows as CSV onto `out`; false with *why when a write, the rows or the watcher failed.
bool writeRows(const ReportRenderer &report, QIODevice &out, const CsvOptions &options,
               const ExportProgress &progress, QString *why)
{
    const auto &columns = report.columns();
    const ReportData &data = report.data();
    QByteArray buf("\xEF\xBB\xBF");
    auto flush = [&]() {
        if (out.write(buf) != buf.size())
            return false;
        buf.clear();
        return true;
    };
    QString line;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
            line += u',';
        line += csvField(columns[c].caption);
    }
    line += QStringLiteral("\r\n");
    buf += line.toUtf8();
    const qint64 total = qint64(data.rowCount());
    for (qint64 r = 0; r < total; ++r) {
        line.clear();
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                line += u',';
            if (isLongText(data, r, columns[c])) {
                buf += line.toUtf8();
                line.clear();
                if (!flush()
                    || !writeLongText(out, data.rawText(r, columns[c].field),
                                      columns[c].type == ftWideString || columns[c].type == ftWideMemo, !options.raw)) {
                    *why = systemReason(out.errorString());
                    return false;
                }
                continue;
            }
            bool text = false;
            QString value = dataText(data.value(r, columns[c].field), columns[c], &text);
            if (text && !options.raw)
                value = guardedText(value);
            line += csvField(value);
        }
        line += QStringLiteral("\r\n");
        buf += line.toUtf8();
        if (buf.size() >= (1 << 16) && !flush()) {
            *why = systemReason(out.errorString());
            return false;
        }
        if (progress && (r & 0xFFF) == 0xFFF && !progress(r + 1, total)) {
            *why = QStringLiteral("已取消");
            return false;
        }
    }
    if (!flush()) {
        *why = systemReason(out.errorString());
        return false;
    }
    // Rows that could not be read came out blank: such a file must not pass for the result.
    if (const QString readError = data.readError(); !readError.isEmpty()) {
        *why = readError;
        return false;
    }
    if (progress)
        progress(total, total);
    return true;
}

} // namespace

bool writeCsv(const ReportRenderer &report, const QString &path, QString *error, const ExportProgress &progress,
              const CsvOptions &options)
{
    ReplacingFile file(path);
    if (!file.open()) {
        if (error)
            *error = QStringLiteral("無法建立 CSV 檔 %1：%2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!writeRows(report, *file.device(), options, progress, &why) || !file.commit()) {
        if (why.isEmpty())
            why = file.errorString();
        file.discard();
        if (error)
            *error = QStringLiteral("無法寫入 CSV 檔 %1：%2").arg(path, why);
        return false;
    }
    return true;
}

bool writeCsvToStandardOutput(const ReportRenderer &report, QString *error, const CsvOptions &options)
{
    CheckedFile out;
    out.openDescriptor(STDOUT_FILENO, false);
    QString why;
    if (!writeRows(report, out, options, {}, &why) || !out.flush()) {
        if (why.isEmpty())
            why = systemReason(out.failure());
        if (error)
            *error = QStringLiteral("無法把 CSV 寫到標準輸出：%1").arg(why);
        return false;
    }
    return true;
}

} // namespace rpt::report
