#pragma once
// The bits of a double, so that tests compare results bit for bit and show
// where two values differ rather than whether they are merely close.

#include <bit>
#include <cstdint>

inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }
