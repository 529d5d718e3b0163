#pragma once
// Where the values of a fetched row sit in a database client's message buffer, described
// once per statement. A record builder that knows this reads a whole row out of the
// buffer in one loop, instead of being handed the row value by value through calls that
// each decide again what kind of value they carry.

#include <QtGlobal>

#include <vector>

namespace rpt {

struct MessageColumn {
    enum Kind : quint8 {
        Call,          // converted by the client and handed over value by value
        Null,          // always NULL (a column without a type of its own)
        Int16,         // signed integers
        Int32,
        Int64,
        Scaled16,      // exact decimals: signed integer mantissa with `scale` places
        Scaled32,
        Scaled64,
        ScaledDouble,  // a decimal kept in a double, rounded to `scale` places
        Float,
        Double,
        Bool,          // one byte, non-zero = true
        Date,          // int32 day count from MessagePlan::dayZero
        Time,          // uint32 ticks since midnight, MessagePlan::ticksPerMs to the millisecond
        Timestamp,     // Date, then Time
        Varying,       // uint16 byte count, then the bytes
        Fixed,         // `length` bytes
        FixedTrimmed,  // `length` bytes without their trailing blanks
    };
    Kind kind = Call;
    quint32 offset = 0;      // of the value in the buffer
    quint32 nullOffset = 0;  // of its int16 NULL indicator (non-zero = NULL)
    quint32 length = 0;      // bytes of a Fixed value
    int scale = 0;           // places of a decimal
};

struct MessagePlan {
    std::vector<MessageColumn> columns; // one per result column, in order
    qint64 dayZero = 0;                 // Julian day of a Date's day 0
    quint32 ticksPerMs = 1;
};

} // namespace rpt
