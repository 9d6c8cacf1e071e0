// Flights: many followers on an event loop served by several threads, each on a strand of its
// own as a connection is; leaders that land, and leaders that go without landing. Run under
// ThreadSanitizer as well (label "concurrency").
#include "proxy/flight.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace quenzo::proxy {
namespace {

namespace asio = boost::asio;

SharedOutcome stored(std::string body) {
  auto out = std::make_shared<FetchOutcome>();
  out->kind = FetchOutcome::Kind::Stored;
  out->body = std::move(body);
  return out;
}

// Runs ioc on threads threads until it runs out of work.
void runOn(asio::io_context& ioc, int threads) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  for (auto& t : pool) t.join();
}

TEST(FetchFlights, FollowersResumeWithTheLeadersOutcome) {
  constexpr int kKeys = 4, kFollowers = 50;
  FetchFlights flights;
  asio::io_context ioc(4);
  std::vector<FetchFlights::Seat> leaders;
  for (int k = 0; k < kKeys; ++k) {
    leaders.push_back(flights.Join("key" + std::to_string(k)));
    ASSERT_TRUE(leaders.back().leader());
  }
  EXPECT_EQ(flights.InFlight(), size_t(kKeys));

  std::atomic<int> joined{0}, right{0}, wrong{0};
  for (int k = 0; k < kKeys; ++k)
    for (int f = 0; f < kFollowers; ++f)
      asio::co_spawn(
          asio::make_strand(ioc),
          [&, k]() -> asio::awaitable<void> {
            FetchFlights::Seat seat = flights.Join("key" + std::to_string(k));
            if (seat.leader()) {
              ++wrong;
              co_return;
            }
            ++joined;
            SharedOutcome out = co_await seat.Wait();
            (out && out->body == "body" + std::to_string(k) ? right : wrong)++;
          },
          asio::detached);
  // The leaders land from a thread of their own once every follower has joined (some of them
  // already waiting, others about to): the waits hold the loop's work, so it keeps running.
  std::thread lander([&] {
    while (joined.load() < kKeys * kFollowers) std::this_thread::yield();
    for (int k = 0; k < kKeys; ++k) EXPECT_TRUE(leaders[k].Land(stored("body" + std::to_string(k))));
  });
  runOn(ioc, 4);
  lander.join();
  EXPECT_EQ(right.load(), kKeys * kFollowers);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(flights.InFlight(), 0u);

  // A wait that begins after its flight landed completes at once; the key is free again.
  FetchFlights::Seat fresh = flights.Join("key0");
  EXPECT_TRUE(fresh.leader());
}

TEST(FetchFlights, LeaderGoneWithoutLandingGivesNoOutcome) {
  FetchFlights flights;
  asio::io_context ioc(2);
  auto leader = std::make_unique<FetchFlights::Seat>(flights.Join("k"));
  std::atomic<int> waiting{0}, empty{0};
  for (int f = 0; f < 10; ++f)
    asio::co_spawn(
        asio::make_strand(ioc),
        [&]() -> asio::awaitable<void> {
          FetchFlights::Seat seat = flights.Join("k");
          ++waiting;
          SharedOutcome out = co_await seat.Wait();
          if (!out) ++empty;
        },
        asio::detached);
  std::thread goner([&] {
    while (waiting.load() < 10) std::this_thread::yield();
    leader.reset();  // an exception through the leader's handler ends its seat so
  });
  runOn(ioc, 2);
  goner.join();
  EXPECT_EQ(empty.load(), 10);
  EXPECT_EQ(flights.InFlight(), 0u);
}

TEST(FetchFlights, LandingTwiceOrAsFollowerChangesNothing) {
  FetchFlights flights;
  FetchFlights::Seat leader = flights.Join("k");
  FetchFlights::Seat follower = flights.Join("k");
  ASSERT_TRUE(leader.leader());
  ASSERT_FALSE(follower.leader());
  EXPECT_FALSE(follower.Land(stored("not mine")));  // a follower cannot land the flight
  EXPECT_EQ(flights.InFlight(), 1u);
  EXPECT_TRUE(leader.Land(stored("first")));  // true: a follower joined
  EXPECT_EQ(flights.InFlight(), 0u);
  FetchFlights::Seat next = flights.Join("k");  // a new flight for the same key
  ASSERT_TRUE(next.leader());
  EXPECT_FALSE(leader.Land(stored("again")));  // a landed seat lands nothing, not the new flight
  EXPECT_EQ(flights.InFlight(), 1u);
  EXPECT_FALSE(next.Land(stored("alone")));  // no follower: the outcome is the leader's alone

  asio::io_context ioc;
  SharedOutcome got;
  asio::co_spawn(ioc, [&]() -> asio::awaitable<void> { got = co_await follower.Wait(); },
                 asio::detached);
  ioc.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "first");
}

}  // namespace
}  // namespace quenzo::proxy
