#pragma once

#include <QString>

namespace dc {

// Whether standard error is a terminal a person watches (not a pipe, a
// file or the journal).
bool standardErrorIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int standardErrorColumns();
// Writes to standard error at once, unbuffered, as a progress line must.
void writeStandardError(const QByteArray &bytes);

} // namespace dc
