/*
 * Reads an in-memory Reader to its end, then exercises Writer in two modes: growing to hold
 * everything, and spilling to a sink under a fixed limit. Collect plays the sink, recording the
 * bytes and calls it gets and failing on demand, so the tests can compare what was written with
 * what arrived.
 */
#include "lexkit/buffer/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"

namespace lexkit::buffer {
namespace {

TEST(Reader, ReadsInPiecesThenEOF) {
  std::vector<uint8_t> v = ToBytes("abcde");
  Reader r(Span::Of(v));
  uint8_t out[3];
  // An empty destination returns zero bytes without an error, so a count of 0 alone does not mean
  // the end.
  EXPECT_EQ(r.Read(Span(out, 0)).n, 0u);
  EXPECT_FALSE(r.Read(Span(out, 0)).err);
  auto a = r.Read(Span(out, 3));
  EXPECT_EQ(a.n, 3u);
  EXPECT_FALSE(a.err);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(out), 3), "abc");
  // Five bytes read in threes give 3, then 2. The short read carries no error; ErrEOF comes with
  // the next call, which delivers nothing.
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

// The first write needs 2 * 0 + 3 = 3 bytes of capacity. Two more do not fit, so it grows to 2 * 3
// + 2 = 8. Reset drops the bytes but keeps that capacity.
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

// A sink that keeps what it is given, or takes only `room` bytes and then fails.
struct Collect final : io::Writer {
  std::string got;
  size_t room = SIZE_MAX;
  size_t calls = 0;
  io::WriteResult Write(const uint8_t* p, size_t n) override {
    calls++;
    // k never exceeds the room left, so got.size() stays at or below room and the subtraction
    // cannot wrap. The default SIZE_MAX makes the sink practically unlimited.
    size_t k = std::min(n, room - got.size());
    got.append(reinterpret_cast<const char*>(p), k);
    // The part that fits is kept and counted even when the write fails.
    if (k < n) return {k, io::ErrShortWrite};
    return {n, Err()};
  }
};

TEST(Writer, SpillsEveryByteInOrderAndNeverHoldsMoreThanItsLimit) {
  // Appends of sizes around the limit: below it, filling it exactly, one past it, far past it.
  const std::vector<std::vector<size_t>> cases = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {8, 8, 8}, {9, 1, 9}, {3, 40, 3, 0, 7, 17, 1}, {100}, {}};
  for (const auto& sizes : cases) {
    Collect sink;
    Writer w;
    w.SpillTo(&sink, 8);
    std::string want;
    char next = 'a';
    for (size_t n : sizes) {
      std::string piece;
      for (size_t i = 0; i < n; i++) piece += char(next + i % 26);
      // Each piece starts one letter after the previous one, which helps a lost or reordered piece
      // show up in the final comparison.
      next = char('a' + (next - 'a' + 1) % 26);
      w.Write(std::string_view(piece));
      want += piece;
      EXPECT_LE(w.Cap(), 8u);
      EXPECT_LE(w.Len(), 8u);
    }
    // The Writer may still hold a tail of up to 8 bytes, so the sink is complete only after Flush.
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ(w.Len(), 0u);
    EXPECT_EQ(sink.got, want) << "sizes from " << (sizes.empty() ? 0 : sizes[0]);
  }
}

TEST(Writer, SpillFailureIsKeptAndLaterBytesDropped) {
  Collect sink;
  // Room for 5 lets "abcd" through whole and then only the 'e' of "efgh", which makes the second
  // spill a short write.
  sink.room = 5;
  Writer w;
  w.SpillTo(&sink, 4);
  w.Write(std::string_view("abcd"));
  w.Write(std::string_view("efgh"));  // "abcd" spills whole
  w.Write(std::string_view("ijkl"));  // "efgh" spills, one byte fits
  // Counted after the failure: the next write is over twice the limit, yet must not reach the sink
  // again.
  const size_t calls = sink.calls;
  w.Write(std::string_view("mnopqrstu"));  // dropped: the sink failed already
  EXPECT_EQ(sink.calls, calls);
  EXPECT_EQ(w.Flush(), io::ErrShortWrite);
  EXPECT_EQ(sink.got, "abcde");
  // Spilling off: the Writer grows again and holds everything.
  w.SpillTo(nullptr, 0);
  w.Reset();
  // Ten bytes exceed the old limit of 4, so finding them all in Bytes shows that the limit is
  // gone. The Flush after it shows that the kept error is gone too.
  w.Write(std::string_view("0123456789"));
  EXPECT_EQ(w.Bytes().view(), "0123456789");
  EXPECT_FALSE(w.Flush());
}

}  // namespace
}  // namespace lexkit::buffer
