#pragma once

#include "db/Dialect.h"

#include <QString>
#include <QVariant>

#include <optional>

// Checks shared by the server dialects: whether a value, already converted for a column, can be
// stored there as it is. A value that cannot is refused, so that the copy fails and names the
// column instead of letting the server cut, round or transliterate it.
namespace db::checks {

// Every character has a code in Windows-1252 (the code page of the branch programs' texts).
bool fitsWindows1252(const QString& text);
bool isAscii(const QString& text);

// The number of characters (code points): a character outside the basic plane, two UTF-16 units
// in a QString, counts once, as the servers count a VARCHAR's length.
qsizetype characterCount(const QString& text);

// An integer of a column `bits` wide (16, 32 or 64), signed.
bool fitsInteger(const QVariant& value, int bits);

// A number that NUMERIC(precision, scale) holds without rounding: at most `scale` decimals and at
// most precision - scale digits before the point, a double read as its 15 significant digits.
bool fitsNumeric(const QVariant& value, int precision, int scale);

// A null of the column's own type, so that drivers that bind nulls by type send the right one.
QVariant typedNull(ColumnType type);

// CHAR values come back padded with blanks to the column's width (or more); the padding is not
// part of the value.
QString withoutPadding(const QString& text);

}  // namespace db::checks
