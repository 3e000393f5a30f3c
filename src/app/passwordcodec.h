#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

// The bootstrap file stores the database password as hexadecimal pairs, each
// one password byte XOR the next digit of the key's character codes. The key
// is the DataBaseName element. Installed files depend on this exact form.
QString DecodeWithKey(const QString &text, const QString &key);

// The inverse of DecodeWithKey, for installers: two uppercase hex digits per
// password character. Fails for an empty key (the decoder would give an
// empty password) and for characters the code page cannot hold.
Result<QString> EncodeWithKey(const QString &password, const QString &key);

} // namespace dc
