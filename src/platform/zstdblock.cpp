/*
 * Compresses and expands one zstd frame per call. compressBlock returns empty rather than a frame
 * that saves nothing. decompressBlock allocates only the size the frame declares, and only after
 * checking it against the caller's bound.
 */
#include "platform/zstdblock.h"

#include <zstd.h>

namespace dc {

QByteArray compressBlock(QByteArrayView block, int level)
{
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(block.size()))), Qt::Uninitialized);
    const size_t n = ZSTD_compress(out.data(), size_t(out.size()), block.data(), size_t(block.size()), level);
    // A result as long as the block or longer counts as no gain. An empty block therefore always
    // comes back empty.
    if (ZSTD_isError(n) || qsizetype(n) >= block.size())
        return {};
    out.truncate(qsizetype(n));
    return out;
}

Result<QByteArray> decompressBlock(QByteArrayView compressed, qsizetype maxSize)
{
    using R = Result<QByteArray>;
    const unsigned long long size = ZSTD_getFrameContentSize(compressed.data(), size_t(compressed.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        return R::failure(QStringLiteral("a compressed block that does not say its size"));
    if (size > (unsigned long long)maxSize)
        return R::failure(QStringLiteral("a compressed block of %1 bytes, more than the %2 allowed").arg(size).arg(maxSize));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const size_t n = ZSTD_decompress(out.data(), size_t(out.size()), compressed.data(), size_t(compressed.size()));
    // The output must be exactly the declared size, so a frame with fewer bytes than it claims is
    // refused.
    if (ZSTD_isError(n) || n != size)
        return R::failure(QStringLiteral("a damaged compressed block: %1").arg(QString::fromLatin1(ZSTD_getErrorName(n))));
    return out;
}

} // namespace dc
