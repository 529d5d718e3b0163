#pragma once
// Field kinds and field definitions shared by every dataset and file format.
//
// Values travel as QVariant:
//   NULL                          -> invalid QVariant
//   ftString, ftFixedChar, ftMemo -> QString (stored as code page 950 bytes; size counts bytes)
//   ftWideString, ftWideMemo      -> QString (size counts UTF-16 characters)
//   ftSmallint, ftInteger, ftWord,
//   ftAutoInc                     -> int
//   ftLargeint                    -> qlonglong
//   ftBoolean                     -> bool
//   ftFloat, ftCurrency           -> double; an ftFloat of Size 4 holds single-precision
//                                    values and gives them as float, so that each shows
//                                    as the shortest text of the float itself (0.1)
//   ftBCD, ftFMTBcd               -> rpt::Decimal (exact)
//   ftDate                        -> QDate
//   ftTime                        -> QTime
//   ftDateTime, ftTimeStamp       -> QDateTime in Qt::UTC, used as a zone-less wall-clock value
//                                    (so no local-time gap can make a stored value invalid)
//   ftBlob, ftBytes, ftVarBytes   -> QByteArray

#include "platform/core/Decimal.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace rpt {

enum TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftMemo,
    ftWideMemo,
    ftSmallint,
    ftInteger,
    ftWord,
    ftAutoInc,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftFMTBcd,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftBlob,
    ftBytes,
    ftVarBytes,
};

const char *fieldTypeName(TFieldType t);   // "ftString", ...
bool isStringType(TFieldType t);          // ftString, ftFixedChar, ftWideString
bool isAnsiType(TFieldType t);            // ftString, ftFixedChar, ftMemo
bool isMemoType(TFieldType t);            // ftMemo, ftWideMemo
bool isBlobType(TFieldType t);            // memos and ftBlob
bool isIntegerType(TFieldType t);
bool isDecimalType(TFieldType t);         // ftBCD, ftFMTBcd

struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;        // bytes (ANSI), characters (wide), scale (BCD), 0 otherwise
    int Precision = 0;   // total digits for BCD
    bool Required = false;
    bool ReadOnly = false;

    TFieldDef() = default;
    TFieldDef(QString name, TFieldType type, int size = 0, bool required = false)
        : Name(std::move(name)), DataType(type), Size(size), Required(required) {}
};

class TFieldDefs : public QList<TFieldDef> {
public:
    void Add(const QString &name, TFieldType type, int size = 0, bool required = false)
    {
        append(TFieldDef(name, type, size, required));
    }
    int IndexOf(const QString &name) const; // case-insensitive, -1 when absent
    void Clear() { clear(); }
    int Count() const { return int(size()); }
};

// Converts a value into the representation listed above for the given type.
// Strings are parsed (numbers, dates "yyyy-MM-dd", "yyyy/MM/dd"...). Returns an invalid
// QVariant for NULL input; sets ok=false when the text cannot be read as that type.
QVariant coerceValue(const QVariant &v, TFieldType type, bool *ok = nullptr);

// Text of a value as a field shows it (AsString): numbers in plain form (a float by its
// shortest text), dates "yyyy/MM/dd", times "HH:mm:ss", timestamps "yyyy/MM/dd HH:mm:ss"
// (both with ".zzz" when the value has milliseconds), booleans "True"/"False".
QString valueToText(const QVariant &v, TFieldType type);

// The shortest text that reads back as the same float: plain digits ("0.1", "1234567"),
// exponent form below 1e-6 and from 1e15 on ("1e+20"); no grouping.
QString floatText(float f);

} // namespace rpt
