// Placing the sentinel and decoding code points.
#include "lexkit/buffer/lexer.h"

namespace lexkit::buffer {
namespace {

// The one array that every Lexer over empty input shares. Nothing writes to it: a Lexer over
// it has no restore action, and lexers never write at or past the sentinel.
uint8_t nullBuffer[1] = {0};

}  // namespace

Lexer::Lexer() : buf_(nullBuffer, 1, 1) {}

Lexer::Lexer(Lexer&& o) noexcept
    : buf_(o.buf_),
      pos_(o.pos_),
      start_(o.start_),
      restoreAt_(std::exchange(o.restoreAt_, nullptr)),
      restoreByte_(o.restoreByte_),
      own_(std::move(o.own_)) {
  o.buf_ = Span(nullBuffer, 1, 1);
  o.pos_ = o.start_ = 0;
}

Lexer& Lexer::operator=(Lexer&& o) noexcept {
  if (this != &o) {
    Restore();
    buf_ = o.buf_;
    pos_ = o.pos_;
    start_ = o.start_;
    restoreAt_ = std::exchange(o.restoreAt_, nullptr);
    restoreByte_ = o.restoreByte_;
    own_ = std::move(o.own_);
    o.buf_ = Span(nullBuffer, 1, 1);
    o.pos_ = o.start_ = 0;
  }
  return *this;
}

Lexer::Rune Lexer::PeekRune(ptrdiff_t i) const {
  size_t k = pos_ + size_t(i);
  if (k >= buf_.len) return {0, 1};
  const uint8_t* p = buf_.ptr + k;
  uint8_t b0 = p[0];
  if (b0 < 0xC0 || p[1] == 0) return {b0, 1};
  if (b0 < 0xE0 || p[2] == 0) return {int32_t(b0 & 0x1F) << 6 | int32_t(p[1] & 0x3F), 2};
  if (b0 < 0xF0 || p[3] == 0) {
    return {int32_t(b0 & 0x0F) << 12 | int32_t(p[1] & 0x3F) << 6 | int32_t(p[2] & 0x3F), 3};
  }
  return {int32_t(b0 & 0x07) << 18 | int32_t(p[1] & 0x3F) << 12 | int32_t(p[2] & 0x3F) << 6 |
              int32_t(p[3] & 0x3F),
          4};
}

Lexer NewLexerBytes(Span b) {
  Lexer l;
  if (b.len == 0) return l;  // nullBuffer
  if (b.cap > b.len) {
    l.restoreAt_ = b.ptr + b.len;
    l.restoreByte_ = *l.restoreAt_;
    *l.restoreAt_ = 0;
    l.buf_ = Span(b.ptr, b.len + 1, b.cap);
  } else {
    l.own_.resize(b.len + 1);
    std::memcpy(l.own_.data(), b.ptr, b.len);
    l.buf_ = Span::Of(l.own_);
  }
  return l;
}

}  // namespace lexkit::buffer
