#pragma once

#include <QString>

#include <optional>

namespace dc {

// "True"/"False" in any letter case, or a number (0 is false, any other
// number true, "&H"/"&O" literals included); anything else does not convert.
// This is how the older system turned text into a Boolean.
std::optional<bool> legacyToBoolean(const QString &field);

// The numeric value at the start of the text, the way the older system read
// numbers out of text: leading blanks skipped, then sign, digits, a decimal
// point and an exponent as far as they go; 0 when there is no number.
double leadingNumber(const QString &text);

// Nearest integer, halves to the even neighbour (2.5 → 2, 3.5 → 4), clamped
// to the given range.
qint64 roundHalfEven(double value, qint64 min, qint64 max);

} // namespace dc
