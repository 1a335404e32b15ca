// Each user of the recovery session's name lookup (the VELTA recovery client
// of tcp_recovery, the periodic recovery worker of decode --recovery, the FIX
// recovery client) against name servers that never answer: a stop and the
// resolve deadline end its request at once, and it can be destroyed while the
// lookup is still held, which then finishes on its own.

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "log/lock_logger.h"
#include "message_handlers/msg_formatter_json.h"
#include "recovery/recovery_client.h"
#include "recovery/restorer.h"
#include "recovery/sbe/sbe_recovery_client.h"
#include "support/case_name.h"
#include "support/fast_test_encoder.h"
#include "support/held_lookup.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HeldLookup;

// The error text of `request`, "" when it ends quietly.
std::string ErrorOf(const std::function<void()>& request) {
  try {
    request();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One user, built on the test's stop source, lookup and deadlines, with one
// request to "recovery.test:7000" begun. Ended() tells whether the request
// has ended and with what error; destroying the user must not wait for the
// lookup.
class User {
 public:
  virtual ~User() = default;
  virtual bool Ended(std::chrono::milliseconds within, std::string& error) = 0;
};

// A client with Request(begin, end, isDecode), asked on a thread of the test.
template <typename Client>
class ClientUser : public User {
 public:
  explicit ClientUser(std::unique_ptr<Client> client) : client_(std::move(client)) {
    request_ = std::async(std::launch::async, [this] { return ErrorOf([this] { client_->Request("1", "2", true); }); });
  }
  ~ClientUser() override {
    if (request_.valid()) request_.wait();
  }
  bool Ended(std::chrono::milliseconds within, std::string& error) override {
    if (request_.wait_for(within) != std::future_status::ready) return false;
    error = request_.get();
    return true;
  }

 private:
  std::unique_ptr<Client> client_;
  std::future<std::string> request_;
};

// The worker asks after its second number (period 1, count 1) and completes
// after that one request; its error line (on standard error) is the
// request's error.
class WorkerUser : public User {
 public:
  WorkerUser(std::unique_ptr<SbeRecoveryClient> client, const std::stop_source& stop) {
    ::testing::internal::CaptureStderr();
    restorer_ = std::make_unique<recovery::Restorer<SbeRecoveryClient>>(recovery::RestorerConfig{1, 1, 0, 1, false},
                                                                        std::move(*client), log_);
    restorer_->SetStopToken(stop);
    done_ = restorer_->completer();
    restorer_->SetSeqNum(1);
    restorer_->SetSeqNum(2);
  }
  ~WorkerUser() override {
    restorer_.reset();
    if (capturing_) ::testing::internal::GetCapturedStderr();
  }
  bool Ended(std::chrono::milliseconds within, std::string& error) override {
    if (done_.wait_for(within) != std::future_status::ready) return false;
    restorer_.reset();
    capturing_ = false;
    const std::string lines = ::testing::internal::GetCapturedStderr();
    const std::string prefix = "ERROR: Restorer worker: ";
    const auto at = lines.find(prefix);
    error = at == std::string::npos ? "" : lines.substr(at + prefix.size(), lines.find('\n', at) - at - prefix.size());
    return true;
  }

 private:
  std::ostringstream log_;
  bool capturing_ = true;
  std::unique_ptr<recovery::Restorer<SbeRecoveryClient>> restorer_;
  std::future<void> done_;
};

struct Parts {
  std::stop_source stop;
  recovery::NameLookup lookup;
  recovery::TcpDeadlines deadlines;
  testsupport::TempDir dir;
  std::ostringstream json;
  std::ostringstream log;
  Log::Logger logger{log, false};
};

std::unique_ptr<SbeRecoveryClient> VeltaClient(Parts& s) {
  auto client = std::make_unique<SbeRecoveryClient>(SbeRecoveryClient::Config{"", "recovery.test", 7000},
                                                    std::make_shared<messages::MsgFormatterJSON>(s.json));
  client->SetStopToken(s.stop);
  client->SetDeadlines(s.deadlines);
  client->SetNameLookup(s.lookup);
  return client;
}

struct UserCase {
  const char* name;
  std::function<std::unique_ptr<User>(Parts&)> make;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class RecoveryLookup : public ::testing::TestWithParam<UserCase> {};

TEST_P(RecoveryLookup, StopAndDeadlineEndTheRequestWhileTheLookupIsHeld) {
  const UserCase& u = GetParam();
  for (const bool stop : {true, false}) {
    const std::string what = std::string(u.name) + (stop ? ", stopped" : ", deadline");
    HeldLookup lookup;
    Parts s;
    s.lookup = lookup.Lookup();
    // Stopped: the defaults, which the test must not wait for.
    s.deadlines.resolve = stop ? 10s : 300ms;
    auto user = u.make(s);
    ASSERT_TRUE(lookup.WaitAsked(1)) << what;
    const auto start = std::chrono::steady_clock::now();
    if (stop) s.stop.request_stop();
    std::string error;
    ASSERT_TRUE(user->Ended(3s, error)) << what;
    user.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << what;
    EXPECT_EQ(error, stop ? "" : "resolve: Connection timed out") << what;
    EXPECT_EQ(lookup.Asked(), std::vector<std::string>{"recovery.test:7000"}) << what;
    // Still held when its asker went; released, it finishes on its own.
    lookup.Release();
    EXPECT_TRUE(lookup.WaitReturned(1)) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Users, RecoveryLookup,
    ::testing::Values(
        UserCase{"tcp_recovery client",
                 [](Parts& s) -> std::unique_ptr<User> {
                   return std::make_unique<ClientUser<SbeRecoveryClient>>(VeltaClient(s));
                 }},
        UserCase{"periodic recovery worker",
                 [](Parts& s) -> std::unique_ptr<User> { return std::make_unique<WorkerUser>(VeltaClient(s), s.stop); }},
        UserCase{"FIX recovery client", [](Parts& s) -> std::unique_ptr<User> {
                   RecoveryClient::Config config;
                   config.templates_path = fasttest::templatesPath();
                   config.ip_address = "recovery.test";
                   config.port = 7000;
                   config.format = "json";
                   config.deadlines = s.deadlines;
                   config.lookup = s.lookup;
                   auto client = std::make_unique<RecoveryClient>(
                       config, std::ofstream((s.dir / "recovery.json").string()), false, s.logger);
                   client->SetStopToken(s.stop);
                   return std::make_unique<ClientUser<RecoveryClient>>(std::move(client));
                 }}),
    testsupport::CaseName<UserCase>);

}  // namespace
