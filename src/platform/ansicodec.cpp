#include "platform/ansicodec.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>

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

// A code page read once: for a single-byte code page (all the wire uses)
// a table each way, so converting a message costs a lookup per character
// instead of a new converter per call.
struct CodePageTables {
    bool valid = false;
    bool singleByte = false;
    char16_t toUnicode[256] = {};
    QHash<char16_t, char> fromUnicode;
};

const CodePageTables &tablesFor(const char *codePage)
{
    thread_local QHash<QByteArray, std::shared_ptr<CodePageTables>> cache;
    const QByteArray key(codePage);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return **it;
    auto tables = std::make_shared<CodePageTables>();
    QStringDecoder probe(codePage, QStringConverter::Flag::Stateless);
    tables->valid = probe.isValid();
    if (tables->valid) {
        tables->singleByte = true;
        for (int b = 0; b < 256 && tables->singleByte; ++b) {
            QStringDecoder one(codePage, QStringConverter::Flag::Stateless);
            const char byte = char(b);
            const QString decoded = one.decode(QByteArrayView(&byte, 1));
            if (decoded.size() != 1 || one.hasError()) {
                tables->singleByte = false;
                break;
            }
            tables->toUnicode[b] = decoded.at(0).unicode();
            // The first byte for a character wins, as a converter picks it.
            if (decoded.at(0).unicode() != 0xFFFD && !tables->fromUnicode.contains(decoded.at(0).unicode()))
                tables->fromUnicode.insert(decoded.at(0).unicode(), byte);
        }
    }
    cache.insert(key, tables);
    return *tables;
}

} // namespace

std::optional<QByteArray> ansiEncode(const QString &text, const char *codePage)
{
    const CodePageTables &tables = tablesFor(codePage);
    if (!tables.valid)
        return std::nullopt;
    const QString fitted = applyBestFit(text);
    if (tables.singleByte) {
        QByteArray bytes(fitted.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < fitted.size(); ++i) {
            const auto it = tables.fromUnicode.constFind(fitted.at(i).unicode());
            if (it == tables.fromUnicode.constEnd())
                return std::nullopt;
            bytes[i] = *it;
        }
        return bytes;
    }
    QStringEncoder encoder(codePage, QStringConverter::Flag::Stateless);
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
    const CodePageTables &tables = tablesFor(codePage);
    if (!tables.valid)
        return QString::fromLatin1(bytes);
    if (tables.singleByte) {
        QString text(bytes.size(), Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out[i] = tables.toUnicode[static_cast<unsigned char>(bytes.at(i))];
        return text;
    }
    QStringDecoder decoder(codePage, QStringConverter::Flag::Stateless);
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
    return tablesFor(codePage).valid;
}

} // namespace dc
