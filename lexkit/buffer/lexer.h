// The input buffer that every lexer scans.
//
// A Lexer holds the whole input followed by exactly one NUL byte, the sentinel, so that a
// scanning loop can look at the next byte without testing the length: loops stop at any NUL
// and only then ask Err() whether it is the end of the input (the sentinel) or an ordinary NUL
// inside it. The buffer keeps a read position `pos` and the start of the current lexeme
// `start`; a token is the span between them, handed out without copying.
//
// The sentinel is placed without copying whenever the caller's array has room for it: the byte
// just past the input is saved, overwritten with NUL and written back by Restore(). Restore
// runs at the latest when the Lexer is destroyed, so a Lexer that lives in the scope of one
// minifier run puts the caller's array back on every way out, early returns and errors
// included. An input without room is copied once into an array of the Lexer's own. An input
// that ends in NUL gets a sentinel after that NUL like any other: its last byte is content (a
// style sheet reads it as U+FFFD, a textarea too), and taken for the end it would be lost.
//
// Invariants: buf has at least one byte; its last byte is NUL; start <= pos <= len(buf) - 1.
// Lexers never move pos past the sentinel.
#pragma once

#include <cstdint>
#include <vector>
#include <utility>

#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit::buffer {

class Lexer {
 public:
  Lexer();  // over the shared empty input
  Lexer(Lexer&& o) noexcept;
  Lexer& operator=(Lexer&& o) noexcept;
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;
  ~Lexer() { Restore(); }

  // The byte at pos + i; NUL for offsets past the sentinel, which no lexer asks for.
  uint8_t Peek(ptrdiff_t i) const {
    size_t k = pos_ + size_t(i);
    return k < buf_.len ? buf_.ptr[k] : 0;
  }
  struct Rune {
    int32_t r;  // the code point (or the lone byte when the sequence is cut short)
    int n;      // its length in bytes, 1 to 4
  };
  // Decodes the code point at pos + i without validating it. A byte is read only after the
  // byte before it was found not to be NUL, so decoding never passes the sentinel.
  Rune PeekRune(ptrdiff_t i) const;

  // ErrEOF when pos + i is at or past the sentinel, else success.
  lexkit::Err PeekErr(ptrdiff_t i) const {
    if (pos_ + size_t(i) >= buf_.len - 1) return ErrEOF;
    return lexkit::Err();
  }
  lexkit::Err Err() const { return PeekErr(0); }
  // True when the byte at pos is the end of the input.
  bool AtEnd() const { return pos_ >= buf_.len - 1; }

  void Move(ptrdiff_t n) { pos_ += size_t(n); }
  ptrdiff_t Pos() const { return ptrdiff_t(pos_ - start_); }
  void Rewind(ptrdiff_t mark) { pos_ = start_ + size_t(mark); }

  Span Lexeme() const { return Span(buf_.ptr + start_, pos_ - start_, buf_.cap - start_); }
  void Skip() { start_ = pos_; }
  Span Shift() {
    Span s = Lexeme();
    start_ = pos_;
    return s;
  }
  size_t Offset() const { return pos_; }
  // The whole buffer, sentinel included.
  Span Bytes() const { return buf_; }

  // Puts back the byte that the sentinel overwrote in the caller's array; later calls do
  // nothing. Spans handed out earlier keep their contents.
  void Restore() {
    if (restoreAt_) {
      *restoreAt_ = restoreByte_;
      restoreAt_ = nullptr;
    }
  }

 private:
  friend Lexer NewLexerBytes(Span b);

  Span buf_;
  size_t pos_ = 0;
  size_t start_ = 0;
  uint8_t* restoreAt_ = nullptr;  // where the sentinel went in the caller's array, if anywhere
  uint8_t restoreByte_ = 0;       // the byte it replaced
  std::vector<uint8_t> own_;      // the copy, when the caller's array had no room
};

// A Lexer over b, scanning b in place when it has room for the sentinel. This is the only way
// in: a stream is read into an array before any lexer sees it (lexkit/io.h).
Lexer NewLexerBytes(Span b);

}  // namespace lexkit::buffer
