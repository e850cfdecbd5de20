#pragma once

#include <cstdint>

// 80-bit extended float, as it stands in the property stream (little-endian: 64-bit mantissa
// with explicit integer bit, then sign and 15-bit exponent). Where `long double` is that
// format the bytes are its own; elsewhere the value goes through double.
struct TExtended80 {
    std::uint8_t Bytes[10] = {};
    static TExtended80 FromLongDouble(long double value);
    long double ToLongDouble() const;
    bool IsZero() const;  // +0 and -0
    // Portable conversions, used where long double is not the 80-bit format.
    static TExtended80 FromDouble(double value);
    double ToDouble() const;
    bool operator==(const TExtended80 &other) const;
};
