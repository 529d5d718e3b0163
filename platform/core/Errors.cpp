/*
 * Prefixes error messages with the owning component's name, when one is given, and raises database
 * failures as EDatabaseError exceptions.
 */
#include "platform/core/Errors.h"

namespace rpt {

QString prefixed(const QString &message, const QString &componentName)
{
    if (componentName.isEmpty())
        return message;
    return componentName + QStringLiteral(": ") + message;
}

void DatabaseError(const QString &message, const QString &componentName)
{
    throw EDatabaseError(prefixed(message, componentName));
}

} // namespace rpt
