#include "modules/report/CsvExport.h"

#include "modules/report/ReportRenderer.h"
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
