// Byte spans: the one currency of the lexers and minifiers.
//
// A Span is a non-owning view {ptr, len, cap} over bytes that someone else owns, with Go-slice
// semantics: `len` bytes are the content and `cap` (>= len) is the room that the owner really
// has after `ptr`. The bytes between len and cap belong to the owner as well, so a user of the
// span may write there (the input buffer puts its NUL sentinel at ptr[len] when cap > len) but
// must put back what it found. Nothing ever writes past `cap`.
//
// Owners are std::vector<uint8_t> (cap is the vector's size, never its capacity(): writing
// past size() is undefined) or buffers that state their room explicitly, such as the byte
// Writer. A Span stays valid only as long as its owner's array does not move.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lexkit {

struct Span {
  uint8_t* ptr = nullptr;
  size_t len = 0;
  size_t cap = 0;

  constexpr Span() = default;
  constexpr Span(uint8_t* p, size_t n, size_t c) : ptr(p), len(n), cap(c) {}
  constexpr Span(uint8_t* p, size_t n) : ptr(p), len(n), cap(n) {}

  // The whole of a vector, with no room after it: a lexer over it copies once for its sentinel.
  static Span Of(std::vector<uint8_t>& v) { return Span(v.data(), v.size(), v.size()); }
  // The first n bytes of a vector, with the rest of the vector as room after them.
  static Span Prefix(std::vector<uint8_t>& v, size_t n) {
    assert(n <= v.size());
    return Span(v.data(), n, v.size());
  }

  constexpr uint8_t* data() const { return ptr; }
  constexpr size_t size() const { return len; }
  constexpr bool empty() const { return len == 0; }
  constexpr uint8_t* begin() const { return ptr; }
  constexpr uint8_t* end() const { return ptr + len; }
  constexpr uint8_t& operator[](size_t i) const { return ptr[i]; }
  uint8_t back() const { return ptr[len - 1]; }

  // s[i:j] in Go: the room after the sub-span is the room after i in this span.
  constexpr Span sub(size_t i, size_t j) const { return Span(ptr + i, j - i, cap - i); }
  constexpr Span sub(size_t i) const { return Span(ptr + i, len - i, cap - i); }
  // The first n bytes, keeping this span's room behind them.
  constexpr Span first(size_t n) const { return Span(ptr, n, cap); }

  std::string_view view() const { return {reinterpret_cast<const char*>(ptr), len}; }
  std::string str() const { return std::string(view()); }
  std::vector<uint8_t> vec() const { return std::vector<uint8_t>(ptr, ptr + len); }

  bool operator==(std::string_view s) const { return view() == s; }
};

// Views a string_view as bytes; for read-only use by helpers that take spans of mutable bytes
// only because some of their callers rewrite in place. The caller promises no writes happen.
inline Span ReadOnlySpan(std::string_view s) {
  return Span(reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size());
}

inline std::vector<uint8_t> ToBytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string_view View(const std::vector<uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace lexkit
