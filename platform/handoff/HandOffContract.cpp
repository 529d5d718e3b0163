/*
 * Builds the header record's layout: HeaderFieldCount fields named by position, each a
 * HeaderStringSize string except position HeaderFooter, which is a memo.
 */
#include "platform/handoff/HandOffContract.h"

namespace rpt::handoff {

QString headerFieldName(int position)
{
    return QStringLiteral("Field%1").arg(position);
}

TFieldDefs headerRecordFields()
{
    TFieldDefs defs;
    for (int i = 0; i < HeaderFieldCount; ++i) {
        if (i == HeaderFooter)
            defs.Add(headerFieldName(i), ftMemo, 0);
        else
            defs.Add(headerFieldName(i), ftString, HeaderStringSize);
    }
    return defs;
}

} // namespace rpt::handoff
