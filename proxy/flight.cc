// Flights: a table of fetches in the air under one lock, and the followers' waits.
//
// A follower's wait is an asynchronous operation whose completion handler is kept with the
// flight. Landing takes the handlers out under the lock and posts each, with the outcome, to
// the executor its coroutine runs on (a connection's strand), so followers resume on their own
// strands and never on the leader's. Each waiting handler holds its executor's work count up,
// as an upstream exchange does, so an event loop never runs out of work while a follower waits.
// A wait that begins after its flight landed completes at once, by a post as well, never inline.
#include "proxy/flight.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenzo::proxy {

namespace asio = boost::asio;

namespace {

struct Waiter {
  // Constructed with its handler: in Boost 1.81 any_completion_handler's move assignment
  // recurses without end, so a Waiter is only ever moved by construction.
  Waiter(asio::any_completion_handler<void(SharedOutcome)> h, asio::any_io_executor ex)
      : handler(std::move(h)), work(std::move(ex)) {}
  asio::any_completion_handler<void(SharedOutcome)> handler;
  asio::any_io_executor work;
};

void resume(Waiter& w, const SharedOutcome& outcome) {
  asio::any_io_executor ex = std::move(w.work);
  asio::post(ex, [h = std::move(w.handler), outcome]() mutable { std::move(h)(outcome); });
}

}  // namespace

struct FetchFlights::Flight {
  std::string key;
  // Under the owner's lock.
  bool joined = false;  // a follower took a seat
  bool landed = false;
  SharedOutcome outcome;
  std::vector<Waiter> waiters;
};

FetchFlights::Seat::Seat(Seat&& other) noexcept
    : owner_(other.owner_),
      flight_(std::move(other.flight_)),
      leader_(other.leader_),
      landed_(other.landed_) {
  other.landed_ = true;  // the moved-from seat lands nothing
}

FetchFlights::Seat::~Seat() {
  if (leader_ && !landed_ && flight_) owner_->land(flight_, nullptr);
}

bool FetchFlights::Seat::Land(SharedOutcome outcome) {
  if (!leader_ || landed_) return false;
  landed_ = true;
  return owner_->land(flight_, std::move(outcome));
}

asio::awaitable<SharedOutcome> FetchFlights::Seat::Wait() {
  auto init = [this](auto handler) {
    auto ex = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
    Waiter w(asio::any_completion_handler<void(SharedOutcome)>(std::move(handler)),
             std::move(ex));
    std::unique_lock<std::mutex> lock(owner_->mu_);
    if (flight_->landed) {
      SharedOutcome outcome = flight_->outcome;
      lock.unlock();
      resume(w, outcome);
      return;
    }
    flight_->waiters.push_back(std::move(w));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(SharedOutcome)>(
      init, asio::use_awaitable);
}

FetchFlights::Seat FetchFlights::Join(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, fresh] = flights_.try_emplace(key);
  if (fresh) {
    it->second = std::make_shared<Flight>();
    it->second->key = key;
  } else {
    it->second->joined = true;
  }
  return Seat(this, it->second, fresh);
}

size_t FetchFlights::InFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flights_.size();
}

bool FetchFlights::land(const std::shared_ptr<Flight>& flight, SharedOutcome outcome) {
  std::vector<Waiter> waiters;
  bool joined;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = flights_.find(flight->key);
    if (it != flights_.end() && it->second == flight) flights_.erase(it);
    flight->landed = true;
    flight->outcome = outcome;
    waiters.swap(flight->waiters);
    joined = flight->joined;
  }
  for (Waiter& w : waiters) resume(w, outcome);
  return joined;
}

}  // namespace quenzo::proxy
