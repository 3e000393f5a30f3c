/*
 * Text-to-value helpers that follow the older system's conversions: a Boolean parse that accepts
 * words, &H/&O literals and numbers; a scanner for the number at the start of text; and a
 * half-to-even rounding with clamping. The functions are independent and keep no state. Decimal
 * text is read through the C locale, so the machine's regional settings never change a result.
 */
#include "platform/conversions.h"

#include <QLocale>

#include <cfenv>
#include <cmath>

namespace dc {

std::optional<bool> legacyToBoolean(const QString &field)
{
    const QString f = field.trimmed();
    if (f.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (f.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // The size check needs at least one character after the two-character prefix. For example,
    // "&HFF" picks base 16 and reads 255, giving true. "&Z1" gets base 0 and returns nullopt
    // instead of falling through to the decimal parse.
    if (f.size() > 2 && f.at(0) == QLatin1Char('&')) {
        const QChar radix = f.at(1).toUpper();
        const int base = radix == QLatin1Char('H') ? 16 : radix == QLatin1Char('O') ? 8 : 0;
        if (base) {
            const qlonglong n = f.mid(2).toLongLong(&ok, base);
            if (ok)
                return n != 0;
        }
        return std::nullopt;
    }
    // The C locale always uses '.' as the decimal point, whatever the machine's settings. Only
    // finite values convert to a Boolean.
    const double n = QLocale::c().toDouble(f, &ok);
    if (ok && std::isfinite(n))
        return n != 0.0;
    return std::nullopt;
}

double leadingNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    const qsizetype start = i;
    auto digit = [&](qsizetype k) { return k < n && text.at(k).isDigit() && text.at(k).unicode() < 128; };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (digit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (digit(i)) {
            ++i;
            ++digits;
        }
    }
    // A bare sign, a lone ".", or text that starts with a letter gives 0.
    if (digits == 0)
        return 0.0;
    qsizetype end = i;
    // The exponent is taken only when a digit follows it. So "12e" and "12e+" read as 12, and
    // "1.5e3x" reads as 1500.
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype k = i + 1;
        if (k < n && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-')))
            ++k;
        if (digit(k)) {
            while (digit(k))
                ++k;
            end = k;
        }
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(text.mid(start, end - start), &ok);
    // A value too large for a double, such as "1e999", gives 0 rather than infinity.
    return ok && std::isfinite(value) ? value : 0.0;
}

qint64 roundHalfEven(double value, qint64 min, qint64 max)
{
    if (std::isnan(value))
        return 0;
    // nearbyint follows the current rounding mode. Forcing to-nearest (ties to even) makes 2.5
    // give 2 and 3.5 give 4 whatever mode the caller had set, and that mode is put back
    // afterwards.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(previous);
    // The comparison is done in double before casting, so an out-of-range value never reaches the
    // cast. For example, 1e300 with max 100 returns 100.
    if (r <= static_cast<double>(min))
        return min;
    if (r >= static_cast<double>(max))
        return max;
    return static_cast<qint64>(r);
}

} // namespace dc
