// Decimal integers: parsing a prefix without overflow, and counting digits.
#pragma once

#include <cstdint>

#include "lexkit/span.h"

namespace lexkit::strconv {

struct IntResult {
  int64_t value;
  size_t n;  // bytes consumed, sign included; 0 when the magnitude does not fit
};

// Parses an optional '+' or '-' and the decimal digits after it. A magnitude that does not fit
// (above 9223372036854775807, or above 9223372036854775808 for a negative number) gives {0, 0};
// a sign without digits gives {0, 1}.
IntResult ParseInt(Span b);

// The number of decimal digits of |i|, from 1 to 19; the most negative value gives 19.
int LenInt(int64_t i);

}  // namespace lexkit::strconv
