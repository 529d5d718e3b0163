#include "modules/report/CsvExport.h"

#include "modules/report/ReportRenderer.h"
#include "platform/core/CodePage.h"
#include "platform/core/SystemReason.h"

#include <QSaveFile>

namespace rpt::report {

namespace {

// A cell's text for a data file: every digit of a number, no grouping.
QString dataText(const QVariant &v, const ColumnLayout &c)
{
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
        return c.type == ftFixedChar ? withoutPad(v.toString()) : v.toString();
    case QMetaType::QByteArray:
        if (c.type == ftFixedChar)
            return withoutPad(valueToText(v, c.type));
        if (isAnsiType(c.type) || isMemoType(c.type))
            return valueToText(v, c.type);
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

// One long text cell, quoted as csvField would quote it, written in pieces of about
// 64 KB, each decoded and encoded on its own.
bool writeLongText(QIODevice &out, QByteArrayView raw, bool wide)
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

bool writeCsv(const ReportRenderer &report, const QString &path, QString *error, const ExportProgress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("無法建立 CSV 檔 %1：%2").arg(path, systemReason(file.errorString()));
        return false;
    }
    const auto &columns = report.columns();
    const ReportData &data = report.data();
    QByteArray buf("\xEF\xBB\xBF");
    auto flush = [&]() {
        if (file.write(buf) != buf.size())
            return false;
        buf.clear();
        return true;
    };
    auto fail = [&](const QString &why) {
        file.cancelWriting();
        if (error)
            *error = QStringLiteral("無法寫入 CSV 檔 %1：%2").arg(path, why);
        return false;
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
                    || !writeLongText(file, data.rawText(r, columns[c].field),
                                      columns[c].type == ftWideString || columns[c].type == ftWideMemo))
                    return fail(systemReason(file.errorString()));
                continue;
            }
            line += csvField(dataText(data.value(r, columns[c].field), columns[c]));
        }
        line += QStringLiteral("\r\n");
        buf += line.toUtf8();
        if (buf.size() >= (1 << 16) && !flush())
            return fail(systemReason(file.errorString()));
        if (progress && (r & 0xFFF) == 0xFFF && !progress(r + 1, total))
            return fail(QStringLiteral("已取消"));
    }
    if (!flush())
        return fail(systemReason(file.errorString()));
    // Rows that could not be read came out blank: such a file must not pass for the result.
    if (const QString why = data.readError(); !why.isEmpty())
        return fail(why);
    if (progress)
        progress(total, total);
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("無法寫入 CSV 檔 %1：%2").arg(path, systemReason(file.errorString()));
        return false;
    }
    return true;
}

} // namespace rpt::report
