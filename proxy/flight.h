// One upstream fetch per cache entry at a time: concurrent misses for the same entry join the
// fetch already in flight and answer with what it came to.
//
// The first miss for a key takes the leader's seat: it fetches, processes and stores, then
// lands the flight with its outcome. Misses for the same key that arrive meanwhile take
// followers' seats and wait for that outcome. The wait is asynchronous (the follower's
// coroutine is suspended and resumed on its own executor; no serving thread blocks), and it is
// bounded by the leader's fetch, whose every upstream exchange has its time limit. The flight
// and its outcome are shared, so a client that goes away (the leader's included) frees nothing
// the others wait for: the leader's handler runs to the end whatever its client does.
//
// A leader that ends without landing (an exception thrown through its handler) lands the flight
// with no outcome; its followers then fetch for themselves. The key is free for a new flight as
// soon as a flight lands, and the leader lands only after storing the entry, so a miss that
// arrives later finds the entry stored or starts a flight of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/client.h"

namespace quenzo::proxy {

// What one fetch came to, as every request that joined it answers.
struct FetchOutcome {
  enum class Kind {
    Stored,   // a 200: contentType and body (the variant served), processed and stored
    Relayed,  // another status: answer, relayed to each client as it came
    Failed,   // no usable answer: the standard error reply with status and message
  };
  Kind kind = Kind::Failed;
  std::string contentType;
  std::string body;
  http::ClientResult answer;
  int status = 0;
  std::string message;
};

using SharedOutcome = std::shared_ptr<const FetchOutcome>;

class FetchFlights {
 public:
  struct Flight;

  // A request's part in the flight for its key. Move-only; a leader's seat that goes without
  // landing lands the flight with no outcome.
  class Seat {
   public:
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&&) = delete;
    Seat(const Seat&) = delete;
    ~Seat();

    bool leader() const { return leader_; }

    // Leader only: ends the flight with outcome. The key is free for a new flight from here
    // on, and every follower resumes with outcome. Returns whether any follower joined the
    // flight: when none did, the outcome is the leader's alone.
    bool Land(SharedOutcome outcome);

    // Follower only: resumes, on the caller's executor, with the outcome of the flight; null
    // when its leader ended without one.
    boost::asio::awaitable<SharedOutcome> Wait();

   private:
    friend class FetchFlights;
    Seat(FetchFlights* owner, std::shared_ptr<Flight> flight, bool leader)
        : owner_(owner), flight_(std::move(flight)), leader_(leader) {}

    FetchFlights* owner_;
    std::shared_ptr<Flight> flight_;
    bool leader_;
    bool landed_ = false;
  };

  FetchFlights() = default;
  FetchFlights(const FetchFlights&) = delete;
  FetchFlights& operator=(const FetchFlights&) = delete;

  // The leader's seat when no flight for key is in the air, else a follower's seat on it.
  Seat Join(const std::string& key);

  // Flights in the air (for tests).
  size_t InFlight() const;

 private:
  bool land(const std::shared_ptr<Flight>& flight, SharedOutcome outcome);

  mutable std::mutex mu_;  // guards flights_ and every flight's landed, outcome and waiters
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace quenzo::proxy
