/*
 * Covers how a Lexer gets its sentinel, either in the caller's array or in a copy, and how the
 * overwritten byte comes back through Restore, destruction or a move. The later tests cover
 * telling a NUL in the input from its end, decoding code points, and the arithmetic of pos and
 * start. Span::Prefix gives the Lexer room after the input, while Span::Of on a full vector gives
 * none.
 */
#include "lexkit/buffer/lexer.h"

#include <gtest/gtest.h>

namespace lexkit::buffer {
namespace {

TEST(Lexer, EmptyInputSharesTheNullBuffer) {
  Lexer a = NewLexerBytes(Span());
  std::vector<uint8_t> none;
  Lexer b = NewLexerBytes(Span::Of(none));
  EXPECT_EQ(a.Peek(0), 0);
  EXPECT_EQ(a.Err(), ErrEOF);
  // The one byte is the sentinel itself, so pos 0 is already at len - 1 and Err reports the end.
  EXPECT_EQ(a.Bytes().len, 1u);
  EXPECT_EQ(a.Bytes().ptr, b.Bytes().ptr);
  // No restore address was saved for empty input, so this must leave the shared NUL alone.
  a.Restore();
  EXPECT_EQ(a.Bytes()[0], 0);
}

TEST(Lexer, SentinelInCallersRoomIsPutBack) {
  std::vector<uint8_t> arr = {'a', 'z', 'z', 'z'};
  {
    Lexer l = NewLexerBytes(Span::Prefix(arr, 1));
    EXPECT_EQ(l.Bytes().ptr, arr.data()) << "scanned in place";
    EXPECT_EQ(l.Bytes().len, 2u);
    EXPECT_EQ(arr[1], 0);
    l.Restore();
    EXPECT_EQ(arr[1], 'z');
    arr[1] = 'y';  // a second Restore must not write again
    l.Restore();
    EXPECT_EQ(arr[1], 'y');
  }
  // The destructor has called Restore once more by now, and it too must leave 'y' in place.
  EXPECT_EQ(arr[1], 'y');
}

TEST(Lexer, DestructorRestoresOnEveryWayOut) {
  std::vector<uint8_t> arr = {'a', 'b', 'q'};
  // Each call builds and destroys its own Lexer, so arr[2] is NUL while the lambda runs and can be
  // checked only after it returns.
  auto scan = [&](bool early) {
    Lexer l = NewLexerBytes(Span::Prefix(arr, 2));
    if (early) return 1;  // an early return still puts 'q' back
    while (l.Peek(0) != 0) l.Move(1);
    return 2;
  };
  scan(true);
  EXPECT_EQ(arr[2], 'q');
  scan(false);
  EXPECT_EQ(arr[2], 'q');
}

TEST(Lexer, MovedLexerRestoresOnce) {
  std::vector<uint8_t> arr = {'a', 'q'};
  Lexer outer;
  {
    Lexer l = NewLexerBytes(Span::Prefix(arr, 1));
    // The assignment takes over the saved address and clears it in l, so l's destructor writes
    // nothing when the block ends and outer keeps its sentinel.
    outer = std::move(l);
  }
  EXPECT_EQ(arr[1], 0) << "the moved-from lexer must not restore";
  outer.Restore();
  EXPECT_EQ(arr[1], 'q');
}

TEST(Lexer, NoRoomMeansACopy) {
  std::vector<uint8_t> arr = {'a'};
  Lexer l = NewLexerBytes(Span::Of(arr));
  EXPECT_NE(l.Bytes().ptr, arr.data());
  EXPECT_EQ(l.Bytes().view(), std::string_view("a\0", 2));
  EXPECT_EQ(arr[0], 'a');
}

TEST(Lexer, TrailingNulIsContent) {
  // Without room it is copied, with room the sentinel goes after it; either way the NUL is the
  // input's last byte, not its end.
  std::vector<uint8_t> arr = {'a', 'b', 0, 'q'};
  // The first span states a capacity of 3, so it is copied although arr has a fourth element. The
  // second puts its sentinel over 'q', which returns when l dies at the end of the iteration.
  for (Span s : {Span(arr.data(), 3, 3), Span::Prefix(arr, 3)}) {
    Lexer l = NewLexerBytes(s);
    EXPECT_EQ(l.Bytes().view(), std::string_view("ab\0\0", 4));
    l.Move(2);
    EXPECT_EQ(l.Peek(0), 0);
    // The buffer is 4 bytes long, so the end is at pos 3: pos 2 holds the input's own NUL and
    // gives no error.
    EXPECT_FALSE(l.Err());
    l.Move(1);
    EXPECT_EQ(l.Err(), ErrEOF);
  }
  EXPECT_EQ(arr[3], 'q');
}

TEST(Lexer, InnerNulIsAnOrdinaryByte) {
  std::vector<uint8_t> arr = {'a', 0, 'b'};
  Lexer l = NewLexerBytes(Span::Of(arr));
  l.Move(1);
  EXPECT_EQ(l.Peek(0), 0);
  EXPECT_FALSE(l.Err());
  l.Move(1);
  EXPECT_EQ(l.Peek(0), 'b');
  l.Move(1);
  EXPECT_EQ(l.Err(), ErrEOF);
}

TEST(Lexer, PeekRune) {
  struct Case {
    std::string in;
    int32_t r;
    int n;
  };
  // A sequence cut short is decoded with the masks of the shorter form. E2 82 gives (0x2 << 6) |
  // 0x02 = 0x82 with length 2, while the full E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2", 0xE2, 1},  // cut short by the sentinel
      {"\xE2\x82", (0x2 << 6) | 0x02, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF0\x9F\x98", (0x0 << 12) | (0x1F << 6) | 0x18, 3},
      {"\x80", 0x80, 1},  // stray continuation byte
      {std::string("\xC3\0x", 3), 0xC3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<uint8_t> v(c.in.begin(), c.in.end());
    Lexer l = NewLexerBytes(Span::Of(v));
    auto [r, n] = l.PeekRune(0);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(n, c.n);
  }
}

TEST(Lexer, PositionsAndLexemes) {
  std::vector<uint8_t> v = ToBytes("abcdef");
  Lexer l = NewLexerBytes(Span::Of(v));
  l.Move(1);
  l.Move(1);
  // Pos counts from the start of the lexeme and Offset from the start of the buffer, so they part
  // once Shift or Skip has moved start.
  EXPECT_EQ(l.Pos(), 2);
  EXPECT_EQ(l.Lexeme().view(), "ab");
  l.Rewind(0);
  EXPECT_EQ(l.Offset(), 0u);
  l.Move(3);
  EXPECT_EQ(l.Shift().view(), "abc");
  EXPECT_EQ(l.Pos(), 0);
  l.Move(2);
  l.Skip();
  l.Move(1);
  EXPECT_EQ(l.Lexeme().view(), "f");
  EXPECT_EQ(l.Offset(), 6u);
  EXPECT_EQ(l.Err(), ErrEOF);
  EXPECT_EQ(l.Peek(10), 0) << "past the sentinel reads as NUL";
}

}  // namespace
}  // namespace lexkit::buffer
