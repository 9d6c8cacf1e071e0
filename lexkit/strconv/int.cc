// Integer parsing with the overflow check done before each multiply, so no signed arithmetic
// can wrap: the magnitude is accumulated as unsigned and converted once at the end.
#include "lexkit/strconv/int.h"

namespace lexkit::strconv {

IntResult ParseInt(Span b) {
  size_t i = 0;
  bool neg = false;
  if (i < b.len && (b[i] == '+' || b[i] == '-')) {
    neg = b[i] == '-';
    i++;
  }
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t n = 0;
  for (; i < b.len && b[i] >= '0' && b[i] <= '9'; i++) {
    uint64_t d = b[i] - '0';
    if (n > (limit - d) / 10) return {0, 0};
    n = n * 10 + d;
  }
  if (neg) {
    // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
    return {int64_t(~n + 1), i};
  }
  return {int64_t(n), i};
}

int LenInt(int64_t i) {
  uint64_t u = i < 0 ? ~uint64_t(i) + 1 : uint64_t(i);
  int n = 1;
  while (u >= 10) {
    u /= 10;
    n++;
  }
  return n;
}

}  // namespace lexkit::strconv
