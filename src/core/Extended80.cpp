#include "core/Extended80.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

TExtended80 TExtended80::FromDouble(double value) {
    TExtended80 r;
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint64_t mant = 0;
    std::uint16_t e80 = 0;
    if (exp == 0x7FF) {  // infinity and NaN
        e80 = 0x7FFF;
        // Bit 63 is the explicit integer bit. The shift by 11 moves the 52 fraction bits to just
        // below it, so a NaN keeps its payload and quiet bit.
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (exp == 0 && frac == 0) {
        e80 = 0;
        mant = 0;
    } else {
        if (exp == 0) {  // subnormal double: normalise, the extended range holds it
            // Starting from 1 matches the subnormal scale. For the smallest double frac is 1, so
            // 52 shifts leave exp at -51 and the stored exponent becomes 15309, that is 2 to the
            // power -1074.
            exp = 1;
            while (!(frac & (std::uint64_t(1) << 52))) {
                frac <<= 1;
                --exp;
            }
            frac &= (std::uint64_t(1) << 52) - 1;
        }
        // Changes the bias from 1023 to 16383. For 1.0 this gives 0x3FFF with mantissa
        // 0x8000000000000000.
        e80 = static_cast<std::uint16_t>(exp - 1023 + 16383);
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    }
    e80 |= sign;
    for (int i = 0; i < 8; ++i) r.Bytes[i] = static_cast<std::uint8_t>(mant >> (8 * i));
    r.Bytes[8] = static_cast<std::uint8_t>(e80);
    r.Bytes[9] = static_cast<std::uint8_t>(e80 >> 8);
    return r;
}

// Rounds the 64-bit mantissa to the 53 bits of a double; values beyond the double range become
// infinity, and values too small become zero.
double TExtended80::ToDouble() const {
    std::uint64_t mant = 0;
    for (int i = 0; i < 8; ++i) mant |= std::uint64_t(Bytes[i]) << (8 * i);
    const std::uint16_t se = static_cast<std::uint16_t>(Bytes[8] | (Bytes[9] << 8));
    const bool negative = se & 0x8000;
    const int exp = se & 0x7FFF;
    double v;
    if (exp == 0x7FFF)
        v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else if (exp == 0 && mant == 0)
        v = 0.0;
    else
        v = std::ldexp(static_cast<double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
    return negative ? -v : v;
}

TExtended80 TExtended80::FromLongDouble(long double value) {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    TExtended80 r;
    std::memcpy(r.Bytes, &value, 10);
    return r;
#else
    return FromDouble(static_cast<double>(value));
#endif
}

long double TExtended80::ToLongDouble() const {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    long double v = 0;
    // The object is larger than ten bytes, so its padding is neither read nor written here.
    std::memcpy(&v, Bytes, 10);
    return v;
#else
    return ToDouble();
#endif
}

bool TExtended80::IsZero() const {
    for (int i = 0; i < 9; ++i)
        if (Bytes[i]) return false;
    return (Bytes[9] & 0x7F) == 0;
}

// Compares representations, not numbers: +0 and -0 differ, and a NaN equals an identical NaN.
bool TExtended80::operator==(const TExtended80 &other) const {
    return std::memcmp(Bytes, other.Bytes, 10) == 0;
}
