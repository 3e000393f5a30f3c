#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace dc {

// The 8-bit code page that older hosts and the bootstrap password use.
inline constexpr const char *kDefaultAnsiCodePage = "windows-1256";

// Text to single-byte form, with the best-fit substitutions Windows applies
// (Persian yeh and digits). Returns nothing when a character has no byte in
// the code page or the code page itself is unknown.
std::optional<QByteArray> ansiEncode(const QString &text,
                                     const char *codePage = kDefaultAnsiCodePage);

// Bytes to text; every byte maps to some character in the code page.
QString ansiDecode(const QByteArray &bytes, const char *codePage = kDefaultAnsiCodePage);

// Character code of one character in the code page, the way the legacy
// system's Asc() saw it: unmappable characters count as '?' (63).
int ansiCharCode(QChar ch, const char *codePage = kDefaultAnsiCodePage);

bool isKnownCodePage(const char *codePage);

} // namespace dc
