#pragma once
// Where a fetch sends its rows when they are not to be kept (a result written to a file
// as it arrives).

#include "platform/core/FieldType.h"
#include "platform/core/RecordStore.h"

namespace rpt {

// Both calls come from the thread that fetches.
class IRowStream {
public:
    virtual ~IRowStream() = default;
    // The result's columns, before any row; `layout` describes the records that follow.
    virtual void begin(const TFieldDefs &defs, const RecordLayout &layout) = 0;
    // One record; its bytes are only valid during the call.
    virtual void row(const QByteArray &record) = 0;
};

} // namespace rpt
