// The token buffer. Tokens are read into one array; a look-ahead that needs more room than it
// has grows the array geometrically (twice the old capacity plus what is needed). Otherwise
// the array is reused for the whole run: tokens are read at its end while it has room there,
// and the unconsumed ones move to its front only when it has none.
#include "squeeze/html/buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lexkit/util.h"

namespace squeeze::html {

using lexkit::html::TokenType;

namespace {

// Tokens read beyond the one asked for, while the array has room.
constexpr size_t kReadAhead = 8;

}  // namespace

// The Hash and traits of names of up to eight bytes, which are nearly all the names of a
// page: the name as one word, one multiply, and two slots of which one holds it if any does
// (the table is built by cuckoo insertion), compared without a branch. Longer names go
// through ToHash and the trait maps.
namespace detail {

class ShortNames {
 public:
  struct Found {
    lexkit::html::Hash hash;
    traits tag;
    traits attr;
  };

  ShortNames() {
    for (uint64_t seed = 1;; seed++) {
      if (build(seed)) return;
    }
  }

  // Requires 8 readable bytes at p; n in 1..8.
  Found find(const uint8_t* p, size_t n) const {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w &= mask(n);
    const uint64_t h = w * mul;
    const size_t one = size_t(h >> (64 - kBits));
    const size_t two = size_t((h >> 20) & (kSlots - 1));
    const Entry& e = slots[slots[one].word == w ? one : two];
    const bool hit = e.word == w && (e.hash & 0xff) == n;
    return {hit ? e.hash : 0, hit ? e.tag : traits(0), hit ? e.attr : traits(0)};
  }

 private:
  struct Entry {
    uint64_t word = 0;
    lexkit::html::Hash hash = 0;
    traits tag = 0;
    traits attr = 0;
  };
  static constexpr int kBits = 10;
  static constexpr size_t kSlots = size_t(1) << kBits;

  // The first n bytes of a word as it is loaded from memory.
  static uint64_t mask(size_t n) {
    if (n >= 8) return ~uint64_t(0);
    if constexpr (std::endian::native == std::endian::little) {
      return (uint64_t(1) << (8 * n)) - 1;
    } else {
      return ~((~uint64_t(0)) >> (8 * n));
    }
  }

  bool build(uint64_t seed) {
    // splitmix64: an odd multiplier per attempt.
    uint64_t z = seed * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    mul = (z ^ (z >> 31)) | 1;
    std::fill(std::begin(slots), std::end(slots), Entry{});
    for (lexkit::html::Hash k : lexkit::html::Hash_table) {
      const size_t n = k & 0xff;
      if (k == 0 || n > 8) continue;
      uint8_t bytes[8] = {};
      std::memcpy(bytes, lexkit::html::String(k).data(), n);
      Entry e;
      std::memcpy(&e.word, bytes, 8);
      e.hash = k;
      e.tag = tagMap[k];
      e.attr = attrMap[k];
      if (!insert(e)) return false;
    }
    return true;
  }

  bool insert(Entry e) {
    size_t i = size_t((e.word * mul) >> (64 - kBits));
    for (int kicks = 0; kicks < 64; kicks++) {
      if (slots[i].word == 0) {
        slots[i] = e;
        return true;
      }
      std::swap(e, slots[i]);
      const uint64_t h = e.word * mul;
      const size_t one = size_t(h >> (64 - kBits));
      const size_t two = size_t((h >> 20) & (kSlots - 1));
      i = i == one ? two : one;
    }
    return false;
  }

  uint64_t mul = 1;
  Entry slots[kSlots];
};

}  // namespace detail

namespace {

using detail::ShortNames;

const ShortNames& shortNames() {
  static const ShortNames names;
  return names;
}

}  // namespace

TokenBuffer::TokenBuffer(lexkit::html::Lexer& lexer)
    : l(lexer), names(&shortNames()), buf(new Token[8]) {}

void TokenBuffer::read(Token& t) {
  const TokenType tt = l.Next(t.Data, t.Text);
  t.TokenType = tt;
  t.AttrVal = lexkit::Span();
  t.Hash = 0;
  t.Traits = 0;
  const bool attr = tt == TokenType::AttributeToken;
  if (attr) {
    // The value without its quotes. Surrounding whitespace stays: whether it means
    // something depends on the attribute, which the minifier decides.
    lexkit::Span v = l.AttrVal();
    if (v.len > 0 && (v[0] == '"' || v[0] == '\'')) {
      const bool closed = v.len > 1 && v[v.len - 1] == v[0];
      v = v.sub(1, closed ? v.len - 1 : v.len);
    }
    t.AttrVal = v;
  } else if (tt != TokenType::StartTagToken && tt != TokenType::EndTagToken) {
    return;
  }
  const lexkit::Span name = t.Text;
  if (name.len - 1 < 8 && name.cap >= 8) {
    const ShortNames::Found f = names->find(name.ptr, name.len);
    t.Hash = f.hash;
    t.Traits = attr ? f.attr : f.tag;
    return;
  }
  t.Hash = lexkit::html::ToHash(name);
  t.Traits = attr ? attrMap[t.Hash] : tagMap[t.Hash];
}

void TokenBuffer::fill(size_t want) {
  const size_t most = std::min(cap, want + kReadAhead);
  while (len < most) {
    Token& t = buf[len++];
    read(t);
    if (t.TokenType == TokenType::ErrorToken) return;
  }
}

Token& TokenBuffer::peekMore(size_t i) {
  if (len > 0 && buf[len - 1].TokenType == TokenType::ErrorToken) return buf[len - 1];
  const size_t p = i + 1;      // tokens needed from pos on
  const size_t d = len - pos;  // tokens still buffered
  if (cap < 2 * p) {
    const size_t newCap = 2 * cap + p;
    std::unique_ptr<Token[]> grown(new Token[newCap]);
    std::copy(buf.get() + pos, buf.get() + len, grown.get());
    buf = std::move(grown);  // the old array is freed: stale references are caught by ASan
    cap = newCap;
    pos = 0;
    len = d;
  } else if (pos + p > cap) {
    std::copy(buf.get() + pos, buf.get() + len, buf.get());
    pos = 0;
    len = d;
  }
  fill(pos + p);
  if (pos + i < len) return buf[pos + i];
  return buf[len - 1];  // the ErrorToken that ended the document
}

Token& TokenBuffer::shiftMore() {
  if (len > 0 && buf[len - 1].TokenType == TokenType::ErrorToken) return buf[len - 1];
  pos = len = 0;
  fill(1);
  return buf[pos++];
}

std::span<Token* const> TokenBuffer::Attributes(std::initializer_list<lexkit::html::Hash> hashes) {
  size_t n = 0;
  while (Peek(n).TokenType == TokenType::AttributeToken) n++;
  if (attrCap < hashes.size()) {
    attrCap = hashes.size();
    attrBuffer.reset(new Token*[attrCap]);
  }
  std::fill(attrBuffer.get(), attrBuffer.get() + hashes.size(), nullptr);
  for (size_t j = 0; j < n; j++) {
    Token* t = &buf[pos + j];
    size_t h = 0;
    for (lexkit::html::Hash want : hashes) {
      if (t->Hash == want) attrBuffer[h] = t;
      h++;
    }
  }
  return {attrBuffer.get(), hashes.size()};
}

}  // namespace squeeze::html
