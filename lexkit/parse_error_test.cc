/*
 * Checks how a byte offset becomes a line, a column and an excerpt. Some tests call Position
 * directly through a helper that leaves no spare byte after the text. The others build positioned
 * errors from a lexer or a span and read the same result out of the finished message.
 */
#include "lexkit/parse_error.h"

#include <gtest/gtest.h>

namespace lexkit {
namespace {

PositionResult positionOf(std::string text, size_t offset) {
  std::vector<uint8_t> v = ToBytes(text);
  return Position(Span::Of(v), offset);
}

TEST(Position, LinesAndColumns) {
  struct Case {
    std::string text;
    size_t offset;
    int line, column;
    bool atEnd;
  };
  const Case cases[] = {
      {"ab\r\ncd", 4, 2, 1, false},
      {"ab\r\ncd", 3, 1, 4, false},  // the LF of a CR LF pair belongs to the first line
      {"ab\r\ncd", 2, 1, 3, false},
      {"a\rb\nc", 4, 3, 1, false},
      {"abc", 0, 1, 1, false},
      {"abc", 99, 1, 4, true},  // past the end: the end
      {std::string("a\0b", 3), 2, 1, 2, true},  // past a NUL: that NUL
      {"", 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.offset));
    PositionResult p = positionOf(c.text, c.offset);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.column, c.column);
    EXPECT_EQ(bool(p.err), c.atEnd);
  }
}

TEST(Position, ContextShowsControlBytesAsSpaces) {
  PositionResult p = positionOf("x\n\tab\x7f" "c\nnext", 4);
  EXPECT_EQ(p.line, 2);
  EXPECT_EQ(p.column, 3);
  EXPECT_EQ(p.context, "    2:  ab c\n         ^");
}

TEST(Error, MessageIsComputedFromItsOwnCopy) {
  std::string text = "a{}\nb{}\n\tcolor:red;;x}";
  std::vector<uint8_t> v = ToBytes(text);
  Err err;
  {
    // The lexer dies with this block, before the message is first computed, so the error can't
    // lean on it.
    buffer::Lexer l = buffer::NewLexerBytes(Span::Of(v));
    // The x is at offset 20 and its line starts at 8, which gives column 13.
    l.Move(long(text.find("x}")));
    err = NewErrorLexer(ErrorCode::BadDeclaration, "unexpected token in declaration", l);
  }
  std::fill(v.begin(), v.end(), 'Z');  // the input is gone; the error must not care
  EXPECT_EQ(err.Message(),
            "parse error:3:13: unexpected token in declaration\n"
            "    3:  color:red;;x}\n"
            "                   ^");
  const Error* pe = err.As<Error>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(err.Code(), ErrorCode::BadDeclaration);
  EXPECT_EQ(pe->Position().line, 3);
  EXPECT_EQ(pe->Offset, text.find("x}"));
}

TEST(Error, NewErrorOverAText) {
  std::vector<uint8_t> v = ToBytes("one\ntwo");
  // Offset 5 is the w; no line end follows, so the error keeps the whole text.
  Err err = NewError(ErrorCode::Other, "bad", Span::Of(v), 5);
  EXPECT_EQ(err.Message(), "parse error:2:2: bad\n    2: two\n        ^");
  EXPECT_EQ(err.Code(), ErrorCode::Other);
}

}  // namespace
}  // namespace lexkit
