#include "lexkit/buffer/reader.h"

#include <gtest/gtest.h>

#include "lexkit/buffer/writer.h"

namespace lexkit::buffer {
namespace {

TEST(Reader, ReadsInPiecesThenEOF) {
  std::vector<uint8_t> v = ToBytes("abcde");
  Reader r(Span::Of(v));
  uint8_t out[3];
  EXPECT_EQ(r.Read(Span(out, 0)).n, 0u);
  EXPECT_FALSE(r.Read(Span(out, 0)).err);
  auto a = r.Read(Span(out, 3));
  EXPECT_EQ(a.n, 3u);
  EXPECT_FALSE(a.err);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(out), 3), "abc");
  auto b = r.Read(Span(out, 3));
  EXPECT_EQ(b.n, 2u);
  auto c = r.Read(Span(out, 3));
  EXPECT_EQ(c.n, 0u);
  EXPECT_EQ(c.err, ErrEOF);
  EXPECT_EQ(r.Bytes().view(), "abcde");
  EXPECT_EQ(r.Len(), 5u);
  r.Reset();
  EXPECT_EQ(r.Read(Span(out, 1)).n, 1u);
}

TEST(Reader, EmptyArrayIsEOFAtOnce) {
  Reader r(Span{});
  uint8_t out[1];
  EXPECT_EQ(r.Read(Span(out, 1)).err, ErrEOF);
}

TEST(Writer, GrowsAsTwiceCapacityPlusN) {
  Writer w;
  EXPECT_EQ(w.Cap(), 0u);
  w.Write(std::string_view("abc"));
  EXPECT_EQ(w.Cap(), 3u);
  w.Write(std::string_view("de"));
  EXPECT_EQ(w.Cap(), 8u);
  EXPECT_EQ(w.Bytes().view(), "abcde");
  EXPECT_EQ(w.Len(), 5u);
  w.Reset();
  EXPECT_EQ(w.Len(), 0u);
  EXPECT_EQ(w.Cap(), 8u);
}

TEST(Writer, ReservedRoomIsUsedFirstAndOffered) {
  Writer w(16);
  auto res = w.Write(std::string_view("hello"));
  EXPECT_EQ(res.n, 5u);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(w.Cap(), 16u);
  EXPECT_EQ(w.Bytes().cap, 16u) << "the rest of the capacity is room after the bytes";
  w.Append(reinterpret_cast<const uint8_t*>("!"), 1);
  std::vector<uint8_t> out = w.Take();
  EXPECT_EQ(View(out), "hello!");
}

}  // namespace
}  // namespace lexkit::buffer
