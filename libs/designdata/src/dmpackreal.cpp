// Real numbers of the packed encoding, both releases and both directions:
// the thousandths of the old release, and the integer part, fraction
// digits and leading fraction zeros of the new one, all arithmetic in
// extended precision as the stored values require.
#include <bit>
#include <cmath>
#include <cstdint>

#include "dmpackform.h"

namespace {

constexpr std::uint64_t pow10_table[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL};

// The decimal digits of v (below 10^16), 0 for 0: the count its bits
// give (1233 / 4096 is just below log10 2), one more where v reaches the
// next power of ten.
int decimal_digits(std::uint64_t v) {
    const int guess = static_cast<int>(std::bit_width(v) * 1233) >> 12;
    return guess + (v >= pow10_table[guess]);
}

// 0.1^n in extended precision, each the one before times 0.1 as a loop of
// multiplications would give it, for every n a read real can need (the
// digits of a 32-bit fraction and the zeros before them).
struct TenthPowers {
    long double p[DM_MAX_DIGITS + 1 + DM_MAX_FRACTION_DIGITS + 1];
    TenthPowers() : p() {
        long double scale = 1.0L;
        for (long double &x : p) {
            x = scale;
            scale *= 0.1L;
        }
    }
};
const TenthPowers tenths;

// A product of two 64-bit values in 128 bits.
struct Wide {
    std::uint64_t hi, lo;
};

Wide multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    return {a1 * b1 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), mid << 32 | (p00 & 0xFFFFFFFF)};
}

// round(f * 10^m) for 0 <= f < 1, rounded as the fixed-notation printer
// rounds (to nearest on the exact binary value, ties to even), so the digits
// are those that "%.<m>f" shows after the point.
std::uint64_t fraction_digits(double f, int m) {
    if (!(f > 0)) return 0;
    int e;
    const double mant = std::frexp(f, &e);  // f = mant * 2^e, e <= 0
    const auto bits = static_cast<std::uint64_t>(std::ldexp(mant, 53));
    const int shift = 53 - e;  // f = bits / 2^shift
    // bits * 10^m < 2^103: below one half of 2^shift, it rounds to 0.
    if (shift >= 104) return 0;
    const Wide p = multiply(bits, pow10_table[m]);
    // The quotient by 2^shift (below 10^15), and the remainder against one
    // half: the bit h of the half, and whether any bit below it is set.
    std::uint64_t q = shift >= 64 ? p.hi >> (shift - 64) : p.hi << (64 - shift) | p.lo >> shift;
    const int h = shift - 1;
    const bool half = (h < 64 ? p.lo >> h : p.hi >> (h - 64)) & 1;
    const bool above = h < 64 ? (p.lo & ((std::uint64_t{1} << h) - 1)) != 0
                              : p.lo != 0 || (p.hi & ((std::uint64_t{1} << (h - 64)) - 1)) != 0;
    if (half && (above || (q & 1))) ++q;
    return q;
}

}  // namespace

int _dmThousandths(double x) {
    const long double t = static_cast<long double>(x) * 1000.0L + (x > 0 ? 0.5L : -0.5L);
    return static_cast<int>(t);
}

double _dmFromThousandths(int n) { return static_cast<double>(n / 1000.0L); }

// 15 significant digits in all, the arithmetic in extended precision.
_DmRealParts _dmSplitReal(double x) {
    const long double xl = x;
    const int sign = x > 0 ? 1 : -1;
    int m = 15;
    for (long double a = std::fabs(xl); a > 0.999999999999999L; a *= 0.1L) --m;
    // The small relative nudge makes 2.9999999999999996 give 3.
    auto ipart = static_cast<long long>(xl + xl * 5e-16L);
    const double f = x > 0 ? static_cast<double>(xl - ipart) : static_cast<double>(ipart - xl);

    std::uint64_t shown = fraction_digits(f, m);
    int zrun = 0;
    std::uint32_t b = 0;
    if (shown >= pow10_table[m]) {
        // The fraction shows as 1.000...: it belongs to the integer part.
        ipart += sign;
    } else if (shown > 0) {
        zrun = m - decimal_digits(shown);
        int k = m;  // position of the last non-zero decimal
        for (; shown % 10 == 0; shown /= 10) --k;
        long double p = static_cast<long double>(pow10_table[k]);
        long double bl = f * p + 0.5L;
        int j = k;
        while (bl >= 2147483648.0L) {  // drop the last digit until B fits
            p *= 0.1L;
            --j;
            bl = f * p + 0.5L;
        }
        b = static_cast<std::uint32_t>(bl);
        // Rounding carried into the zero run: one zero fewer keeps the
        // value; with no zeros left the fraction is one.
        if (b >= pow10_table[j - zrun]) {
            if (zrun > 0) {
                --zrun;
            } else {
                ipart += sign;
                b = 0;
            }
        }
    }
    return {static_cast<int>(ipart), b != 0 && ipart == 0 && x < 0, b, b != 0 ? zrun : 0};
}

// I + s * B * 0.1^(d + Z), d the decimal digits of B.
double _dmJoinReal(int ipart, bool negative, int b, int zeros) {
    const int d = b > 0 ? decimal_digits(static_cast<std::uint64_t>(b)) : 0;
    const long double frac = static_cast<long double>(b) * tenths.p[d + zeros];
    return static_cast<double>(ipart + (negative ? -frac : frac));
}
