// The FIX recovery client against a fake recovery server on 127.0.0.1 that
// checks every byte the client sends and answers with length-framed FAST
// messages from the test encoder.

#include "recovery/recovery_client.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feedhound_config.h"
#include "support/fast_test_encoder.h"
#include "support/json_check.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackTcpServer;
using testsupport::TcpPeer;

// FIX text with '|' written for SOH, both ways.
std::string Soh(std::string text) {
  for (char& c : text) {
    if (c == '|') c = cSOH;
  }
  return text;
}
std::string Bars(std::string text) {
  for (char& c : text) {
    if (c == cSOH) c = '|';
  }
  return text;
}

// One FIX message from the client (up to its checksum field), '|' for SOH;
// empty when the client closed or sent nothing in time.
std::string ReadFix(TcpPeer& peer, std::chrono::milliseconds timeout = 5s) {
  auto head = peer.ReadUntil(Soh("|10="), timeout);
  if (!head) return "";
  auto tail = peer.ReadExact(4, timeout);
  if (!tail) return "";
  return Bars(*head + std::string(tail->begin(), tail->end()));
}

// What the client must send, checksums computed by hand.
const char* const kLogon = "8=FIXT.1.1|9=26|35=A|553=alice|554=s3cret|10=062|";
const char* const kRequest = "8=FIXT.1.1|9=33|35=V|262=reqId|1182=100|1183=102|10=078|";
const char* const kLogout = "8=FIXT.1.1|9=5|35=5|10=246|";

class RecoveryClientTest : public ::testing::Test {
 protected:
  RecoveryClientTest() { encoder_.setResetOnMessage(true); }

  RecoveryClient::Config Config(std::uint16_t port, const std::string& format) {
    RecoveryClient::Config c;
    c.templates_path = fasttest::templatesPath();
    c.ip_address = "127.0.0.1";
    c.port = port;
    c.format = format;
    c.user_name = "alice";
    c.passwd = "s3cret";
    c.deadlines.resolve = c.deadlines.connect = c.deadlines.io = 2s;
    return c;
  }
  std::ofstream OutFile() { return std::ofstream(out_path_, std::ios::binary); }
  std::string Output() const { return testsupport::ReadFile(out_path_); }

  std::string LogonReply() {
    return fasttest::withLengthHeader(encoder_.encode(
        2, {{"MsgSeqNum", 1u}, {"SendingTime", 20261214101500123ull}, {"HeartBtInt", 30}, {"DefaultApplVerID", "9"}}));
  }
  std::string Refresh() {
    fasttest::Fields entry{{"MDUpdateAction", 0u},
                           {"MDEntryType", "0"},
                           {"MDEntryPx", QuickFAST::Decimal(12345, -2)},
                           {"MDEntrySize", QuickFAST::Decimal(10, 0)},
                           {"MDEntryTime", 101500u}};
    return fasttest::withLengthHeader(encoder_.encode(
        1, {{"MsgSeqNum", 100u}, {"SendingTime", 20261214101500200ull}, {"MDEntries", fasttest::Entries{entry}}}));
  }
  std::string LogoutReply() {
    return fasttest::withLengthHeader(
        encoder_.encode(3, {{"MsgSeqNum", 103u}, {"SendingTime", 20261214101501000ull}, {"Text", "done"}}));
  }

  // The whole exchange of a replay: Logon, answer, request, two refreshes and
  // the server's Logout, then the client's Logout. Records what arrived.
  LoopbackTcpServer::Script Replay() {
    return [this](TcpPeer& peer) {
      Record(ReadFix(peer));
      peer.Write(LogonReply());
      Record(ReadFix(peer));
      peer.Write(Refresh() + Refresh());
      peer.Write(LogoutReply());
      Record(ReadFix(peer));
      Record(peer.PeerClosed() ? "closed" : "open");
    };
  }
  void Record(const std::string& what) {
    std::scoped_lock lock(mutex_);
    received_.push_back(what);
  }
  std::vector<std::string> Received() {
    std::scoped_lock lock(mutex_);
    return received_;
  }

  testsupport::TempDir dir_;
  std::string out_path_ = (dir_ / "recovery.out").string();
  QuickFAST::Codecs::TemplateRegistryPtr registry_ = fasttest::loadTemplates();
  fasttest::Encoder encoder_{registry_};
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
  std::mutex mutex_;
  std::vector<std::string> received_;
};

const char* const kLogonJson =
    "[{\"TemplateID\": 2}, {\"MessageType\": \"A\", \"ApplVerID\": \"9\", \"SenderCompID\": \"TIDE\", "
    "\"MsgSeqNum\": 1, \"SendingTime\": 20261214101500123, \"HeartBtInt\": 30, \"DefaultApplVerID\": \"9\"}]";
const char* const kRefreshJson =
    "[{\"TemplateID\": 1}, {\"MessageType\": \"X\", \"ApplVerID\": \"9\", \"SenderCompID\": \"TIDE\", "
    "\"MsgSeqNum\": 100, \"SendingTime\": 20261214101500200, \"NoMDEntries\": 1, \"MDEntries\": "
    "[{\"MDUpdateAction\": 0, \"MDEntryType\": \"0\", \"MDEntryPx\": 123.45, \"MDEntrySize\": 10, "
    "\"MDEntryTime\": 101500}]}]";
const char* const kLogoutJson =
    "[{\"TemplateID\": 3}, {\"MessageType\": \"5\", \"ApplVerID\": \"9\", \"SenderCompID\": \"TIDE\", "
    "\"MsgSeqNum\": 103, \"SendingTime\": 20261214101501000, \"Text\": \"done\"}]";

TEST_F(RecoveryClientTest, ReplayInJson) {
  {
    LoopbackTcpServer server(Replay());
    RecoveryClient client(Config(server.port(), "json"), OutFile(), false, logger_);
    client.Request("100", "102", true);
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest, kLogout, "closed"}));
  const std::string expected =
      std::string("[{\"request\": {\"BeginString\": \"FIXT.1.1\", \"BodyLength\": 26, \"MessageType\": \"A\", "
                  "\"Username\": \"alice\", \"Password\": \"***\", \"CheckSum\": 62}},\n") +
      "{\"response\": {\"msg\": " + kLogonJson + "}},\n" +
      "{\"request\": {\"BeginString\": \"FIXT.1.1\", \"BodyLength\": 33, \"MessageType\": \"V\", "
      "\"MDReqId\": \"reqId\", \"ApplBegSeqNum\": 100, \"ApplEndSeqNum\": 102, \"CheckSum\": 78}},\n" +
      "{\"response\": {\"msg\": " + kRefreshJson + "}},\n" +
      "{\"response\": {\"msg\": " + kRefreshJson + "}},\n" +
      "{\"response\": {\"msg\": " + kLogoutJson + "}},\n" +
      "{\"request\": {\"BeginString\": \"FIXT.1.1\", \"BodyLength\": 5, \"MessageType\": \"5\", \"CheckSum\": 246}}]";
  EXPECT_EQ(Output(), expected);
  EXPECT_TRUE(testsupport::IsValidJson(Output())) << *testsupport::JsonError(Output());
  EXPECT_EQ(Output().find("s3cret"), std::string::npos);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(RecoveryClientTest, ReplayInQuickfastText) {
  {
    LoopbackTcpServer server(Replay());
    RecoveryClient client(Config(server.port(), "quickfast"), OutFile(), false, logger_);
    client.Request("100", "102", true);
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest, kLogout, "closed"}));
  const std::string refresh =
      "TemplateID=1  Type: MDIncRefresh MessageType[35]=X ApplVerID[1128]=9 SenderCompID[49]=TIDE "
      "MsgSeqNum[34]=100 SendingTime[52]=20261214101500200\n"
      "MDEntries: NoMDEntries[268]=1\n"
      "  [0] MDUpdateAction[279]=0 MDEntryType[269]=0 MDEntryPx[270]=123.45 MDEntrySize[271]=10 "
      "MDEntryTime[273]=101500\n";
  const std::string expected =
      Soh("8=FIXT.1.1|9=26|35=A|553=alice|554=***|10=062|") +
      "TemplateID=2  Type: Logon MessageType[35]=A ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=1 "
      "SendingTime[52]=20261214101500123 HeartBtInt[108]=30 DefaultApplVerID[1137]=9\n" +
      Soh(kRequest) + refresh + refresh +
      "TemplateID=3  Type: Logout MessageType[35]=5 ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=103 "
      "SendingTime[52]=20261214101501000 Text[58]=done\n" +
      Soh(kLogout);
  EXPECT_EQ(Output(), expected);
}

// Without decoding, the output is exactly the server's bytes, length prefixes
// included; the client sends no Logout and ends when the server closes.
TEST_F(RecoveryClientTest, RawRoadCopiesTheServersBytes) {
  const std::string logon = LogonReply();
  const std::string rest = Refresh() + LogoutReply();
  {
    LoopbackTcpServer server([&](TcpPeer& peer) {
      Record(ReadFix(peer));
      peer.Write(logon);
      Record(ReadFix(peer));
      peer.Write(rest.substr(0, 7));
      std::this_thread::sleep_for(20ms);
      peer.Write(rest.substr(7));
    });
    RecoveryClient client(Config(server.port(), "json"), OutFile(), false, logger_);
    client.Request("100", "102", false);
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest}));
  EXPECT_EQ(Output(), logon + rest);
}

// An answer that is no Logon ends the exchange after printing it: no request.
TEST_F(RecoveryClientTest, RefusedLogonSendsNothingMore) {
  {
    LoopbackTcpServer server([&](TcpPeer& peer) {
      Record(ReadFix(peer));
      peer.Write(LogoutReply());
      const auto rest = peer.ReadUntilClose(5s);
      Record(std::string(rest.begin(), rest.end()));
    });
    RecoveryClient client(Config(server.port(), "json"), OutFile(), false, logger_);
    client.Request("100", "102", true);
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, ""}));
  const std::string output = Output();
  EXPECT_EQ(output.substr(output.find("\n")),
            std::string("\n{\"response\": {\"msg\": ") + kLogoutJson + "}}]");
  EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
}

TEST_F(RecoveryClientTest, SilentServerRunsIntoTheDeadline) {
  auto config = Config(0, "json");
  config.deadlines.io = 200ms;
  LoopbackTcpServer server([&](TcpPeer& peer) {
    Record(ReadFix(peer));
    peer.PeerClosed(5s);
  });
  config.port = server.port();
  RecoveryClient client(config, OutFile(), false, logger_);
  const auto start = std::chrono::steady_clock::now();
  try {
    client.Request("100", "102", true);
    FAIL() << "no error";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("read", 0), 0u) << e.what();
    EXPECT_EQ(e.code(), boost::asio::error::timed_out);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Once logged on, a stop request ends the wait for the next reply at once;
// the replies printed so far stay, and the client's Logout ends the session.
TEST_F(RecoveryClientTest, StopRequestEndsTheRepliesWithTheClientsLogout) {
  std::stop_source stop;
  {
    LoopbackTcpServer server([&](TcpPeer& peer) {
      Record(ReadFix(peer));
      peer.Write(LogonReply());
      Record(ReadFix(peer));
      peer.Write(Refresh());
      Record(ReadFix(peer));
      Record(peer.PeerClosed(5s) ? "closed" : "open");
    });
    auto config = Config(server.port(), "json");
    config.deadlines.io = 30s;
    RecoveryClient client(config, OutFile(), false, logger_);
    client.SetStopToken(stop);
    std::thread stopper([&] {
      testsupport::WaitFor([&] { return Output().find(kRefreshJson) != std::string::npos; });
      Record("stop");
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    client.Request("100", "102", true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest, "stop", kLogout, "closed"}));
  const std::string output = Output();
  EXPECT_NE(output.find(kRefreshJson), std::string::npos) << output;
  const std::string logout =
      "{\"request\": {\"BeginString\": \"FIXT.1.1\", \"BodyLength\": 5, \"MessageType\": \"5\", \"CheckSum\": 246}}]";
  EXPECT_EQ(output.substr(output.size() - std::min(output.size(), logout.size())), logout) << output;
  EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
}

// Before the Logon is answered there is no session to end: a stop request,
// also one made before the request began, ends the exchange at once, with no
// Logout.
TEST_F(RecoveryClientTest, StopWhileConnectingOrLoggingOnEndsAtOnce) {
  for (bool stopFirst : {true, false}) {
    std::stop_source stop;
    {
      LoopbackTcpServer server([&](TcpPeer& peer) {
        Record(ReadFix(peer));
        const auto rest = peer.ReadUntilClose(5s);
        Record("after the Logon: \"" + std::string(rest.begin(), rest.end()) + "\"");
      });
      auto config = Config(server.port(), "json");
      config.deadlines.io = 30s;
      RecoveryClient client(config, OutFile(), false, logger_);
      client.SetStopToken(stop);
      if (stopFirst) stop.request_stop();
      // Otherwise once the Logon has arrived, while the client waits for its answer.
      std::thread stopper([&] {
        if (stopFirst) return;
        testsupport::WaitFor([&] { return Received().size() >= 1; });
        stop.request_stop();
      });
      const auto start = std::chrono::steady_clock::now();
      client.Request("100", "102", true);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << stopFirst;
      stopper.join();
      if (stopFirst) {
        EXPECT_EQ(server.accepted(), 0) << "a stopped client connects nowhere";
      } else {
        testsupport::WaitFor([&] { return Received().size() >= 2; });
      }
    }
    const std::vector<std::string> expected =
        stopFirst ? std::vector<std::string>{} : std::vector<std::string>{kLogon, "after the Logon: \"\""};
    EXPECT_EQ(Received(), expected);
    const std::string output = Output();
    EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
    EXPECT_EQ(output.find("\"MessageType\": \"5\""), std::string::npos) << output;
    received_.clear();
  }
}

// The server resets the connection (SO_LINGER 0) just as the stop comes: the
// client may then find the connection gone while it sends its Logout. Once
// the stop was requested that ends the exchange as quietly as any stop; the
// reply printed before stays and the output is whole. The same reset with no
// stop request is the read error it always was. The race goes either way, so
// the stopped case runs a few times.
TEST_F(RecoveryClientTest, ResetAsTheStopComesEndsQuietly) {
  for (int run = 0; run < 12; ++run) {
    const bool stopToo = run > 0;
    std::stop_source stop;
    std::string error;
    {
      LoopbackTcpServer server([&](TcpPeer& peer) {
        ReadFix(peer);
        peer.Write(LogonReply());
        ReadFix(peer);
        peer.Write(Refresh());
        testsupport::WaitFor([&] { return Output().find(kRefreshJson) != std::string::npos; });
        if (stopToo) stop.request_stop();
        peer.Reset();
      });
      auto config = Config(server.port(), "json");
      config.deadlines.io = 30s;
      RecoveryClient client(config, OutFile(), false, logger_);
      client.SetStopToken(stop);
      try {
        client.Request("100", "102", true);
      } catch (const boost::system::system_error& e) {
        error = e.what();
        if (!stopToo) {
          EXPECT_EQ(error.rfind("read", 0), 0u) << error;
          EXPECT_EQ(e.code(), boost::asio::error::connection_reset) << error;
        }
      }
    }
    EXPECT_EQ(error.empty(), stopToo) << "run " << run << ": " << error;
    const std::string output = Output();
    EXPECT_NE(output.find(kRefreshJson), std::string::npos) << output;
    EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
  }
}

// The server's Logout is known by the message's own type, in every format: a
// text that merely shows "[35]=5" (the quickfast form of a Logout) or
// "MessageType": "5" ends nothing, and the replies after it are all read.
TEST_F(RecoveryClientTest, TextShowingALogoutTypeEndsNothing) {
  const std::string templates = (dir_ / "news.xml").string();
  testsupport::WriteFile(templates, R"(<templates>
    <template name="Logon" id="2"><string name="MessageType" id="35"><constant value="A"/></string>
      <uInt32 name="MsgSeqNum" id="34"/></template>
    <template name="News" id="10"><string name="MessageType" id="35"><constant value="B"/></string>
      <uInt32 name="MsgSeqNum" id="34"/><string name="Text" id="58"/></template>
    <template name="Heartbeat" id="5"><string name="MessageType" id="35"><constant value="0"/></string>
      <uInt32 name="MsgSeqNum" id="34"/></template>
    <template name="Logout" id="3"><string name="MessageType" id="35"><constant value="5"/></string>
      <uInt32 name="MsgSeqNum" id="34"/></template>
  </templates>)");
  fasttest::Encoder encoder(fasttest::parseTemplates(testsupport::ReadFile(templates)));
  auto unit = [&](QuickFAST::template_id_t id, fasttest::Fields fields) {
    return fasttest::withLengthHeader(encoder.encode(id, fields));
  };
  for (const char* format : {"quickfast", "json"}) {
    for (const char* text : {"note [35]=5 here", "note \"MessageType\": \"5\" here"}) {
      {
        LoopbackTcpServer server([&](TcpPeer& peer) {
          Record(ReadFix(peer));
          peer.Write(unit(2, {{"MsgSeqNum", 1u}}));
          Record(ReadFix(peer));
          peer.Write(unit(10, {{"MsgSeqNum", 100u}, {"Text", text}}));
          for (unsigned seq : {101u, 102u, 103u}) peer.Write(unit(5, {{"MsgSeqNum", seq}}));
          peer.Write(unit(3, {{"MsgSeqNum", 104u}}));
          Record(ReadFix(peer));
          Record(peer.PeerClosed(5s) ? "closed" : "open");
        });
        auto config = Config(server.port(), format);
        config.templates_path = templates;
        RecoveryClient client(config, OutFile(), false, logger_);
        client.Request("100", "102", true);
      }
      EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest, kLogout, "closed"})) << format << ", " << text;
      const std::string output = Output();
      const bool json = std::string(format) == "json";
      std::size_t heartbeats = 0;
      const std::string heartbeat =
          json ? "\"MessageType\": \"0\", \"MsgSeqNum\": 10" : "MessageType[35]=0 MsgSeqNum[34]=10";
      for (auto pos = output.find(heartbeat); pos != std::string::npos; pos = output.find(heartbeat, pos + 1)) {
        ++heartbeats;
      }
      EXPECT_EQ(heartbeats, 3u) << format << ", " << text << ":\n" << output;
      const std::string serverLogout =
          json ? "\"MessageType\": \"5\", \"MsgSeqNum\": 104" : "MessageType[35]=5 MsgSeqNum[34]=104";
      EXPECT_NE(output.find(serverLogout), std::string::npos) << format << ", " << text << ":\n" << output;
      if (json) {
        EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
      }
      received_.clear();
    }
  }
}

// Templates that put the message type below the top level: in a header group,
// or in a message an envelope nests through a dynamic template reference. The
// Logon answer and the server's Logout are known there too, in both formats;
// a type "5X", one in a sequence entry, or none at all ends nothing, and an
// answer without a type is no Logon.
TEST_F(RecoveryClientTest, TypeBelowTheTopLevelIsRecognised) {
  const std::string templates = (dir_ / "headers.xml").string();
  testsupport::WriteFile(templates, R"(<templates>
    <template name="Logon" id="2"><group name="Header"><string name="MessageType" id="35"/>
      <uInt32 name="MsgSeqNum" id="34"/></group><uInt32 name="HeartBtInt" id="108"/></template>
    <template name="Message" id="5"><group name="Header"><string name="MessageType" id="35"/>
      <uInt32 name="MsgSeqNum" id="34"/></group>
      <sequence name="Lines"><string name="LineType" id="35"/></sequence></template>
    <template name="Logout" id="3"><group name="Header"><string name="MessageType" id="35"><constant value="5"/></string>
      <uInt32 name="MsgSeqNum" id="34"/></group></template>
    <template name="Bare" id="6"><uInt32 name="MsgSeqNum" id="34"/>
      <sequence name="Lines"><string name="LineType" id="35"/></sequence></template>
    <template name="Envelope" id="20"><uInt32 name="EnvelopeSeq"/><templateRef/></template>
  </templates>)");
  fasttest::Encoder encoder(fasttest::parseTemplates(testsupport::ReadFile(templates)));
  auto unit = [&](QuickFAST::template_id_t id, fasttest::Fields fields) {
    return fasttest::withLengthHeader(encoder.encode(id, fields));
  };
  auto header = [](const char* type, unsigned seq) {
    return fasttest::NamedValue{"Header", fasttest::Fields{{"MessageType", type}, {"MsgSeqNum", seq}}};
  };
  const std::string logon = unit(2, {header("A", 1), {"HeartBtInt", 30u}});
  const fasttest::Entries logoutLine{{{"LineType", "5"}}};
  // Replies that end nothing: a heartbeat, a type "5X", a message of type B
  // with a Logout type in a sequence entry, and a nested message with no type
  // but the one in its entries.
  const std::string replies =
      unit(5, {header("0", 100), {"Lines", fasttest::Entries{}}}) +
      unit(5, {header("5X", 101), {"Lines", fasttest::Entries{}}}) +
      unit(5, {header("B", 102), {"Lines", logoutLine}}) +
      unit(20, {{"EnvelopeSeq", 1u}, {"templateRef", fasttest::Nested{6, {{"MsgSeqNum", 103u}, {"Lines", logoutLine}}}}});
  const struct {
    const char* what;
    std::string answer;
    std::string logout;  // empty: the answer is no Logon
  } cases[] = {
      {"Logout with its type in a header group", logon, unit(3, {{"Header", fasttest::Fields{{"MsgSeqNum", 104u}}}})},
      {"Logout nested by a dynamic templateRef", logon,
       unit(20, {{"EnvelopeSeq", 2u},
                 {"templateRef", fasttest::Nested{3, {{"Header", fasttest::Fields{{"MsgSeqNum", 104u}}}}}}})},
      {"an answer whose only type is in a sequence entry",
       unit(6, {{"MsgSeqNum", 1u}, {"Lines", fasttest::Entries{{{"LineType", "A"}}}}}), ""},
      {"an answer whose type is 5X", unit(2, {header("AX", 1), {"HeartBtInt", 30u}}), ""},
  };
  for (const char* format : {"quickfast", "json"}) {
    for (const auto& c : cases) {
      const bool accepted = !c.logout.empty();
      {
        LoopbackTcpServer server([&](TcpPeer& peer) {
          Record(ReadFix(peer));
          peer.Write(c.answer);
          if (!accepted) {
            const auto rest = peer.ReadUntilClose(5s);
            Record(std::string(rest.begin(), rest.end()));
            return;
          }
          Record(ReadFix(peer));
          peer.Write(replies + c.logout);
          Record(ReadFix(peer));
          Record(peer.PeerClosed(5s) ? "closed" : "open");
        });
        auto config = Config(server.port(), format);
        config.templates_path = templates;
        RecoveryClient client(config, OutFile(), false, logger_);
        EXPECT_NO_THROW(client.Request("100", "102", true)) << format << ", " << c.what;
      }
      const std::vector<std::string> expected =
          accepted ? std::vector<std::string>{kLogon, kRequest, kLogout, "closed"} : std::vector<std::string>{kLogon, ""};
      EXPECT_EQ(Received(), expected) << format << ", " << c.what;
      const std::string output = Output();
      if (accepted) {
        // Every reply was read and printed, the server's Logout last.
        const bool json = std::string(format) == "json";
        for (const char* seq : {"100", "101", "102", "103", "104"}) {
          const std::string shown = (json ? "\"MsgSeqNum\": " : "MsgSeqNum[34]=") + std::string(seq);
          EXPECT_NE(output.find(shown), std::string::npos) << format << ", " << c.what << ": " << seq << "\n" << output;
        }
      }
      if (std::string(format) == "json") {
        EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
      }
      received_.clear();
    }
  }
  EXPECT_EQ(log_.str(), "");
}

// A length above the cap is refused before anything is allocated or read.
TEST_F(RecoveryClientTest, ReplyLongerThanTheCapIsAnError) {
  {
    LoopbackTcpServer server([&](TcpPeer& peer) {
      Record(ReadFix(peer));
      peer.Write(LogonReply());
      Record(ReadFix(peer));
      peer.Write(std::string("\x01\x00\x10\x00", 4) + "more");
      Record(peer.PeerClosed(5s) ? "closed" : "open");
    });
    RecoveryClient client(Config(server.port(), "json"), OutFile(), false, logger_);
    try {
      client.Request("100", "102", true);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "FIX recovery reply of 1048577 bytes is longer than the limit of 1048576 bytes");
    }
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{kLogon, kRequest, "closed"}));
  EXPECT_TRUE(testsupport::IsValidJson(Output())) << Output();
}

// The Logon answer is framed like every reply: a cut one is an error too.
TEST_F(RecoveryClientTest, CloseInTheMiddleOfAReplyIsAReadError) {
  const std::string refresh = Refresh();
  for (bool duringLogon : {true, false}) {
    {
      LoopbackTcpServer server([&](TcpPeer& peer) {
        ReadFix(peer);
        if (!duringLogon) {
          peer.Write(LogonReply());
          ReadFix(peer);
        }
        peer.Write(refresh.substr(0, refresh.size() - 3));
      });
      RecoveryClient client(Config(server.port(), "json"), OutFile(), false, logger_);
      try {
        client.Request("100", "102", true);
        FAIL() << "no error";
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("read", 0), 0u) << e.what();
        EXPECT_EQ(e.code(), boost::asio::error::eof);
      }
    }
    EXPECT_TRUE(testsupport::IsValidJson(Output())) << Output();
    EXPECT_EQ(Output().find("MDIncRefresh"), std::string::npos);
  }
}

// An empty reply unit prints as an empty array and reading goes on; every
// printed message carries its time stamp first.
TEST_F(RecoveryClientTest, EmptyUnitsAndTimeStamps) {
  // Time stamps asked for, or the format "ts-json", which is JSON with them.
  for (const auto& [format, withTimestamp] : {std::pair("json", true), std::pair("ts-json", false)}) {
    {
      LoopbackTcpServer server([&](TcpPeer& peer) {
        ReadFix(peer);
        peer.Write(LogonReply());
        ReadFix(peer);
        peer.Write(std::string(4, '\0') + LogoutReply());
        ReadFix(peer);
      });
      RecoveryClient client(Config(server.port(), format), OutFile(), withTimestamp, logger_);
      client.Request("100", "102", true);
    }
    const std::string output = Output();
    EXPECT_TRUE(testsupport::IsValidJson(output)) << output;
    EXPECT_NE(output.find(", \"msg\": []}}"), std::string::npos) << output;
    // Logon, its answer, the request, the empty unit, the server's Logout, ours.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos <= output.size();) {
      const auto end = std::min(output.find('\n', pos), output.size());
      lines.push_back(output.substr(pos, end - pos));
      pos = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << format << ": " << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string line = lines[i].substr(i == 0 ? 1 : 0);
      const bool stamped =
          line.rfind("{\"request\": {\"ts\": ", 0) == 0 || line.rfind("{\"response\": {\"ts\": ", 0) == 0;
      EXPECT_TRUE(stamped) << format << ": " << line;
    }
  }
}

// A moved client keeps printing to the file it was given, and the one it was
// moved from writes nothing anywhere.
TEST_F(RecoveryClientTest, MovedClientKeepsItsOutput) {
  {
    LoopbackTcpServer server(Replay());
    auto first = std::make_unique<RecoveryClient>(Config(server.port(), "json"), OutFile(), false, logger_);
    RecoveryClient second(std::move(*first));
    first.reset();
    second.Request("100", "102", true);
  }
  EXPECT_TRUE(testsupport::IsValidJson(Output())) << Output();
  EXPECT_NE(Output().find(kLogoutJson), std::string::npos);
}

// With "json" the output is a JSON array in every outcome: "[]" when the
// client fails before its first message or is never asked. A raw exchange's
// output holds only what the server sent: nothing when it failed.
TEST_F(RecoveryClientTest, JsonOutputIsAnArrayWhateverFails) {
  const auto refusedPort = static_cast<int32_t>(testsupport::FreeTcpPort());
  struct Case {
    const char* what;
    std::function<void(RecoveryClient::Config&)> settings;
    bool isDecode;
    bool request;
    const char* error;  // how the error begins; empty for none
    const char* output;
  } cases[] = {
      {"connection refused", [&](auto& c) { c.port = refusedPort; }, true, true, "connect", "[]"},
      {"bad address", [](auto& c) { c.port = -1; }, true, true, "resolve", "[]"},
      {"never asked", [](auto&) {}, true, false, "", "[]"},
      {"no templates", [&](auto& c) { c.templates_path = (dir_ / "missing.xml").string(); }, true, false,
       "[ERR S1]", "[]"},
      {"raw, connection refused", [&](auto& c) { c.port = refusedPort; }, false, true, "connect", ""},
  };
  for (const auto& c : cases) {
    auto config = Config(0, "json");
    c.settings(config);
    std::string error;
    try {
      RecoveryClient client(config, OutFile(), false, logger_);
      if (c.request) client.Request("100", "102", c.isDecode);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.what << ": " << error;
    EXPECT_EQ(error.empty(), *c.error == 0) << c.what;
    EXPECT_EQ(Output(), c.output) << c.what;
  }
  // The command-line form prints to standard output.
  FeedhoundConfig config;
  config.multicast_config_.templates_path_ = fasttest::templatesPath();
  config.output_file_format_ = "json";
  config.tcp_recovery_config_.address_ = "127.0.0.1";
  testing::internal::CaptureStdout();
  EXPECT_THROW(RecoveryClient(config, logger_), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[]");
}

TEST_F(RecoveryClientTest, SettingsThatCannotWork) {
  auto config = Config(1, "json");
  config.templates_path = (dir_ / "missing.xml").string();
  try {
    RecoveryClient client(config, OutFile(), false, logger_);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[ERR S1] Can't read XML templates.");
  }
  // A format that prints nothing could never see the server's Logon answer.
  config = Config(1, "xml");
  EXPECT_THROW(RecoveryClient(config, OutFile(), false, logger_), std::invalid_argument);
  // A delimiter inside a value would cut the Logon's fields apart.
  config = Config(testsupport::FreeTcpPort(), "json");
  LoopbackTcpServer server([&](TcpPeer& peer) { Record(ReadFix(peer, 500ms)); });
  config.port = server.port();
  config.user_name = Soh("alice|554=x");
  RecoveryClient client(config, OutFile(), false, logger_);
  EXPECT_THROW(client.Request("1", "2", true), std::invalid_argument);
}

TEST_F(RecoveryClientTest, CommandLineFormTakesHostAndPort) {
  FeedhoundConfig config;
  config.multicast_config_.templates_path_ = fasttest::templatesPath();
  config.output_file_format_ = "quickfast";
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70x0", ""}) {
    config.tcp_recovery_config_.address_ = bad;
    try {
      RecoveryClient client(config, logger_);
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Bad IP address, port!");
    }
  }
  LoopbackTcpServer server(Replay());
  config.tcp_recovery_config_.address_ = server.address();
  testing::internal::CaptureStdout();
  {
    RecoveryClient client(config, logger_, {"alice", "s3cret"});
    client.Request("100", "102", true);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(Soh("8=FIXT.1.1|9=26|35=A|553=alice|554=***|10=062|"), 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 27), Soh(kLogout));
}

}  // namespace
