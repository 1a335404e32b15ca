#pragma once
// A name lookup for tests of the recovery clients that stands in for name
// servers that do not answer: each lookup blocks until the test releases it
// (or a safety bound passes, so that no thread is left for ever), then gives
// the answer the test set. Its state is shared with the lookups' threads,
// which may outlive the test's objects and the HeldLookup itself.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recovery/name_lookup.h"

namespace testsupport {

class HeldLookup {
 public:
  explicit HeldLookup(std::chrono::milliseconds bound = std::chrono::seconds(20)) : state_(std::make_shared<State>()) {
    state_->bound = bound;
  }
  // Lets every lookup, held now or later, return at once.
  ~HeldLookup() { Release(); }
  HeldLookup(const HeldLookup&) = delete;
  HeldLookup& operator=(const HeldLookup&) = delete;

  // What each lookup answers once released.
  void Answer(recovery::Endpoints endpoints, boost::system::error_code error = {}) {
    std::scoped_lock lock(state_->mutex);
    state_->endpoints = std::move(endpoints);
    state_->error = error;
  }
  // Released from the start: a lookup that answers at once.
  void Release() {
    std::scoped_lock lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

  recovery::NameLookup Lookup() const {
    return [state = state_](const std::string& host, const std::string& port, recovery::Endpoints& endpoints) {
      std::unique_lock lock(state->mutex);
      state->asked.push_back(host + ":" + port);
      state->changed.notify_all();
      state->changed.wait_for(lock, state->bound, [&] { return state->released; });
      endpoints = state->endpoints;
      ++state->returned;
      state->changed.notify_all();
      return state->error;
    };
  }

  // The names looked up so far, as "host:port".
  std::vector<std::string> Asked() const {
    std::scoped_lock lock(state_->mutex);
    return state_->asked;
  }
  // Whether `n` lookups have begun (or returned) within `timeout`.
  bool WaitAsked(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->asked.size() >= n; });
  }
  bool WaitReturned(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->returned >= n; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::milliseconds bound{};
    bool released = false;
    std::vector<std::string> asked;
    int returned = 0;
    recovery::Endpoints endpoints;
    boost::system::error_code error;
  };
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
