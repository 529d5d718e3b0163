/*
 * Splits on newlines, trims each line and drops the empty ones, so "a\r\n\n b" gives "a / b".
 */
#include "platform/core/OneLine.h"

#include <QStringList>

namespace rpt {

QString oneLine(const QString &message)
{
    QStringList parts = message.split(u'\n');
    for (QString &part : parts)
        part = part.trimmed();
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" / "));
}

} // namespace rpt
