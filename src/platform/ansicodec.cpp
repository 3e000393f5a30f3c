#include "platform/ansicodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace dc {

namespace {

// Windows converts a few characters that Persian keyboards produce but the
// Arabic code page lacks to their nearest neighbours ("best fit"). Hosts on
// Windows sent text that way, so we do the same: Persian yeh becomes Arabic
// yeh and Persian digits become ASCII digits.
QString applyBestFit(const QString &text)
{
    QString out = text;
    for (QChar &ch : out) {
        const char16_t c = ch.unicode();
        if (c == 0x06CC)
            ch = QChar(0x064A);
        else if (c >= 0x06F0 && c <= 0x06F9)
            ch = QChar(u'0' + (c - 0x06F0));
    }
    return out;
}

} // namespace

std::optional<QByteArray> ansiEncode(const QString &text, const char *codePage)
{
    QStringEncoder encoder(codePage, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    const QString fitted = applyBestFit(text);
    QByteArray bytes = encoder.encode(fitted);
    if (encoder.hasError())
        return std::nullopt;
    // Some converters substitute a byte for characters they cannot map
    // without raising the error flag; a round trip shows the loss.
    if (bytes.size() != fitted.size() || ansiDecode(bytes, codePage) != fitted)
        return std::nullopt;
    return bytes;
}

QString ansiDecode(const QByteArray &bytes, const char *codePage)
{
    QStringDecoder decoder(codePage, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

int ansiCharCode(QChar ch, const char *codePage)
{
    const auto bytes = ansiEncode(QString(ch), codePage);
    if (!bytes || bytes->size() != 1)
        return '?';
    return static_cast<unsigned char>(bytes->at(0));
}

bool isKnownCodePage(const char *codePage)
{
    return QStringEncoder(codePage).isValid();
}

} // namespace dc
