// The positioned parse error (lexkit::Error, made by NewError and NewErrorLexer), for parsers
// that report where the input went wrong; plain error values are Err, in lexkit/err.h. It holds
// a code, a message, the text it lies in and a byte offset, with the line, column and a
// two-line excerpt computed only when the error's text is first wanted.
//
//   parse error:3:5: unexpected token in declaration
//       3: a{color:red;;;x}
//              ^
//
// The error keeps its own copy of the text up to the end of the offending line, so it stays
// valid after the input it came from is gone (minifiers run on private copies of their input
// that die with the run, while callers log the error afterwards).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lexkit/buffer/lexer.h"
#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit {

class Error final : public ErrorValue {
 public:
  Error(ErrorCode code, std::string message, std::vector<uint8_t> text, size_t offset);

  struct Pos {
    int line;             // 1-based
    int column;           // 1-based, in bytes
    std::string context;  // "%5d: <line>\n" and a caret under the column
  };
  // Computed on the first call and kept; one task at a time.
  const Pos& Position() const;
  // "parse error:%d:%d: %s\n%s" with line, column, message and context.
  std::string Message() const override;

  const std::string Msg;  // what went wrong, e.g. "unexpected token in declaration"
  const size_t Offset;    // byte offset of the error in the text

 private:
  std::vector<uint8_t> text_;  // the text up to the end of the offset's line
  mutable int line_ = 0;       // 0 until computed
  mutable Pos pos_;
};

// A positioned error at an offset of a text.
Err NewError(ErrorCode code, std::string message, Span text, size_t offset);
// A positioned error at the lexer's current position (its Offset(), not the lexeme start),
// over the lexer's whole buffer.
Err NewErrorLexer(ErrorCode code, std::string message, const buffer::Lexer& l);

struct PositionResult {
  int line;
  int column;
  std::string context;
  Err err;  // ErrEOF when the offset lies at or past a NUL byte
};
// Line, column and context of a byte offset in a text. Lines end at LF, CR or CR LF; columns
// count bytes from 1. An offset past the text (or past a NUL inside it) reports the end (or
// that NUL). The byte after the text is borrowed for an input buffer's sentinel when the span
// has room for it, and put back.
PositionResult Position(Span text, size_t offset);

// The context of the line that starts at the lexer's lexeme start: "%5d: %s\n" with the line
// (control bytes shown as spaces) and then column + 6 spaces and "^".
std::string positionContext(buffer::Lexer& l, int line, int column);

}  // namespace lexkit
