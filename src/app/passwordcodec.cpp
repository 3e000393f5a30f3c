#include "app/passwordcodec.h"

#include "platform/ansicodec.h"

namespace dc {

namespace {

// The decimal digits of every key character's code, concatenated: 'A' (65)
// gives "65", a Persian letter (three-digit code) gives three digits.
QString keyDigits(const QString &key)
{
    QString digits;
    for (const QChar ch : key)
        digits += QString::number(ansiCharCode(ch));
    return digits;
}

int hexDigitValue(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads leading hex digits and stops at the first other character; no
// digits at all reads as 0. That is how the stored files were always read.
int leadingHexValue(QStringView part)
{
    int value = 0;
    for (const QChar ch : part) {
        const int d = hexDigitValue(ch);
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    return value;
}

} // namespace

QString DecodeWithKey(const QString &text, const QString &key)
{
    if (key.isEmpty())
        return {};
    const QString digits = keyDigits(key);
    QByteArray bytes;
    bytes.reserve(text.size() / 2 + 1);
    qsizetype p = 0;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int h = leadingHexValue(QStringView(text).mid(i, 2));
        const int k = digits.at(p).unicode();
        p = (p + 1) % digits.size();
        bytes.append(static_cast<char>((k ^ h) & 0xFF));
    }
    return ansiDecode(bytes);
}

Result<QString> EncodeWithKey(const QString &password, const QString &key)
{
    if (key.isEmpty())
        return Result<QString>::failure(QStringLiteral("the key must not be empty"));
    const auto bytes = ansiEncode(password);
    if (!bytes)
        return Result<QString>::failure(
            QStringLiteral("the password holds a character that the %1 code page cannot represent")
                .arg(QLatin1String(kDefaultAnsiCodePage)));
    const QString digits = keyDigits(key);
    QString hex;
    qsizetype p = 0;
    for (const char byte : *bytes) {
        const int k = digits.at(p).unicode();
        p = (p + 1) % digits.size();
        hex += QStringLiteral("%1").arg((static_cast<unsigned char>(byte) ^ k) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
    return hex;
}

} // namespace dc
