/*
 * Tests for reading the XML feed configuration into DataFeeds and for the port check run over the
 * result. ParseConfig is driven through fixture files and through small files written per case,
 * with standard error captured. The tests pin how comment nodes, unreadable ports and the feed
 * filter become connections, and that results are appended to what the caller passes in. They also
 * check that load failures and hostile files give one error line, and that path-like names throw
 * invalid_argument. CheckUsedPorts then receives parsed feeds, to show which connections it checks
 * and what it accepts.
 */
#include "xml/data_feed.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "support/loopback.h"

namespace {

const std::string kFixtures = std::string(TIDEWATCH_SOURCE_DIR) + "/tests/fixtures/config/";

struct ParseResult {
  bool ok;
  DataFeeds feeds;
  std::string err;
};

// Runs ParseConfig with a logger on a throwaway stream and returns its result, the feeds and
// whatever went to standard error. ParseConfig is expected not to write to that logger at all.
ParseResult Parse(const std::string& path, const std::string& feed) {
  std::ostringstream out;
  Log::Logger logger(out, false);
  ParseResult r;
  testing::internal::CaptureStderr();
  r.ok = ParseConfig(path, feed, r.feeds, logger);
  r.err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.str(), "");
  return r;
}

TEST(ParseConfig, AllFeedsWithNamesAndConnections) {
  const ParseResult r = Parse(kFixtures + "feeds.xml", "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.feeds.size(), 3u);

  const DataFeed& f = r.feeds[0];
  EXPECT_EQ(f.name_, "F_M_5");
  ASSERT_EQ(f.connections_.size(), 5u);  // the comment is a connection of its own
  const Connection& inc = f.connections_[0];
  EXPECT_EQ(inc.GetName(), "Incremental_A_239.0.0.1_9000");
  EXPECT_EQ(inc.src_address_, "10.0.0.1");
  EXPECT_TRUE(inc.HasIncrementalType());
  EXPECT_TRUE(inc.HasUDPProtocol());

  const Connection& comment = f.connections_[1];
  EXPECT_EQ(comment.type_, "");
  EXPECT_EQ(comment.feed_, "");
  EXPECT_EQ(comment.protocol_, "");
  EXPECT_EQ(comment.src_address_, "0.0.0.0");
  EXPECT_EQ(comment.port_, 0);
  EXPECT_FALSE(comment.HasUDPProtocol());

  EXPECT_EQ(f.connections_[2].src_address_, "0.0.0.0");
  EXPECT_EQ(f.connections_[2].port_, 9001);  // leading blank and trailing letter
  EXPECT_EQ(f.connections_[3].port_, 0);     // begins with a letter
  // GetName joins type, feed, address and port with underscores. The port reads as 0 because its
  // text began with a letter.
  EXPECT_EQ(f.connections_[3].GetName(), "Historical Replay_H_10.0.0.9_0");
  ASSERT_TRUE(f.HistoricalReplay().has_value());
  EXPECT_EQ(f.HistoricalReplay()->feed_, "H");  // the first of two

  // An element of another name after a group is read as a group too.
  const DataFeed& other = r.feeds[1];
  // The feed name is feedType and marketID joined by an underscore, so an empty part leaves the
  // underscore at one end, as O_ here and _9 below.
  EXPECT_EQ(other.name_, "O_");
  ASSERT_EQ(other.connections_.size(), 1u);
  EXPECT_EQ(other.connections_[0].type_, "");  // first content is a comment
  EXPECT_EQ(other.connections_[0].src_address_, "0.0.0.0");
  EXPECT_EQ(other.connections_[0].port_, -7);
  EXPECT_FALSE(other.HistoricalReplay().has_value());

  EXPECT_EQ(r.feeds[2].name_, "_9");
  EXPECT_TRUE(r.feeds[2].connections_.empty());
}

TEST(ParseConfig, FeedFilterKeepsHistoricalReplay) {
  // Filtering by feed B keeps B's connections and both Historical Replay connections, even though
  // the first of those carries feed H.
  const ParseResult r = Parse(kFixtures + "feeds.xml", "B");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.feeds.size(), 3u);
  ASSERT_EQ(r.feeds[0].connections_.size(), 3u);
  EXPECT_EQ(r.feeds[0].connections_[0].feed_, "B");
  EXPECT_EQ(r.feeds[0].connections_[1].type_, "Historical Replay");
  EXPECT_EQ(r.feeds[0].connections_[2].type_, "Historical Replay");
  EXPECT_TRUE(r.feeds[1].connections_.empty());  // a group with nothing kept still counts

  // A feed that no connection has still leaves the first group its two Historical Replay
  // connections, and every group stays in the result.
  const ParseResult none = Parse(kFixtures + "feeds.xml", "Z");
  ASSERT_EQ(none.feeds.size(), 3u);
  EXPECT_EQ(none.feeds[0].connections_.size(), 2u);
}

TEST(ParseConfig, AppendsWithoutClearing) {
  std::ostringstream out;
  Log::Logger logger(out, false);
  // The vector starts with one empty feed and the three parsed feeds go after it, making four.
  DataFeeds feeds(1);
  ASSERT_TRUE(ParseConfig(kFixtures + "feeds.xml", "", feeds, logger));
  EXPECT_EQ(feeds.size(), 4u);
}

TEST(ParseConfig, UnloadableFileIsOneErrorLine) {
  for (const std::string& path : {kFixtures + "missing.xml", kFixtures + "broken.xml"}) {
    const ParseResult r = Parse(path, "");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.feeds.empty());
    // rfind from position 0 tests for a prefix. The loader's own error text after the prefix is
    // left open, but it must fit on one line.
    EXPECT_EQ(r.err.rfind("Could not load file: " + path + " Error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(ParseConfig, HostileFilesAreRefusedWithTheLoadError) {
  testsupport::TempDir dir;
  // 50,000 nested elements overflow the stack of a recursive parser; a UTF-8
  // lead byte at the very end made it read past its buffer.
  std::string deep = "<configuration>";
  // Fifty thousand open tags, which the loader refuses at its 256-level limit, as the expected
  // reason shows.
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  testsupport::WriteFile(dir / "deep.xml", deep + "</configuration>");
  testsupport::WriteFile(dir / "tail.xml", "\xef\xbb\xbf<configuration><a>&a\xf0os");
  const std::pair<std::string, std::string> cases[] = {
      {"deep.xml", "Elements nested deeper than 256 levels"},
      {"tail.xml", "Error reading Element value."},
  };
  for (const auto& [name, reason] : cases) {
    const std::string path = (dir / name).string();
    const ParseResult r = Parse(path, "");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.feeds.empty());
    // Here the whole of standard error is pinned, reason and trailing newline included, and no
    // feeds are left behind.
    EXPECT_EQ(r.err, "Could not load file: " + path + " Error: " + reason + "\n");
  }
}

// A configuration of one group with the given connections, parsed.
DataFeeds Feeds(const testsupport::TempDir& dir, const std::string& connections) {
  // Each call rewrites the same ports.xml inside dir, so a case sees only its own connections, in
  // a group whose feed name is F_M.
  testsupport::WriteFile(dir / "ports.xml", "<configuration><MarketDataGroup feedType=\"F\" marketID=\"M\"><connections>" +
                                                connections + "</connections></MarketDataGroup></configuration>");
  std::ostringstream out;
  Log::Logger logger(out, false);
  DataFeeds feeds;
  EXPECT_TRUE(ParseConfig((dir / "ports.xml").string(), "", feeds, logger));
  return feeds;
}

std::string Connection(const std::string& type, const std::string& protocol, const std::string& port) {
  return "<connection><type>" + type + "</type><feed>A</feed><protocol>" + protocol +
         "</protocol><ip>239.0.0.1</ip><port>" + port + "</port></connection>";
}

TEST(CheckUsedPorts, APortIsAWholeNumberFrom1To65535) {
  testsupport::TempDir dir;
  const std::string path = (dir / "ports.xml").string();
  struct Case {
    std::string port;
    int32_t read;  // what the reader makes of it, used or not
    bool valid;
  } cases[] = {
      {"1", 1, true},         {"65535", 65535, true},  {"9000", 9000, true},   {" 80 ", 80, true},
      {"0080", 80, true},     {"70000", 70000, false}, {"65536", 65536, false}, {"0", 0, false},
      {"-1", -1, false},      {"abc", 0, false},       {"", 0, false},          {"80x", 80, false},
      {"+80", 80, false},     {"8 0", 8, false},       {"4294967376", 80, false}, {"1e3", 1, false},
  };
  // CheckUsedPorts judges the text, not the number read. 4294967376 reads as 80 (4294967376 −
  // 4294967296 = 80) and 1e3 reads as 1, yet both are refused, while " 80 " and 0080 pass.
  for (const Case& c : cases) {
    const DataFeeds feeds = Feeds(dir, Connection("Incremental", "UDP/IP", c.port));
    ASSERT_EQ(feeds.at(0).connections_.size(), 1u);
    EXPECT_EQ(feeds[0].connections_[0].port_, c.read) << c.port;
    // An Incremental UDP connection is checked the same way with recovery off and on.
    for (const bool recovery : {false, true}) {
      try {
        CheckUsedPorts(path, feeds, recovery);
        EXPECT_TRUE(c.valid) << "accepted \"" << c.port << "\"";
      } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(c.valid) << e.what();
        std::string shown = c.port;
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();  // as the reader trims it
        while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
        // The message names the feed, then the connection by type, feed and address without its
        // port, then the port text as trimmed.
        EXPECT_EQ(e.what(), "Bad port in configuration file " + path +
                                ": feed \"F_M\", connection \"Incremental_A_239.0.0.1\", port \"" + shown +
                                "\": expected a whole number from 1 to 65535.");
      }
    }
  }
}

TEST(CheckUsedPorts, OnlyConnectionsThatAreUsedAreChecked) {
  testsupport::TempDir dir;
  const std::string path = (dir / "ports.xml").string();
  // Other protocols and comments keep their port; the first "Historical
  // Replay" connection is used with recovery only, and a second one never.
  const DataFeeds unused = Feeds(dir, Connection("Snapshot", "TCP/IP", "abc") + "<!-- a comment -->" +
                                          Connection("Historical Replay", "TCP/IP", "9001") +
                                          Connection("Historical Replay", "TCP/IP", "0"));
  // Neither call throws: with recovery off none of these connections is checked, and with it on
  // only the first Historical Replay's 9001 is.
  EXPECT_NO_THROW(CheckUsedPorts(path, unused, false));
  EXPECT_NO_THROW(CheckUsedPorts(path, unused, true));

  const DataFeeds replay = Feeds(dir, Connection("Historical Replay", "TCP/IP", "99999"));
  EXPECT_NO_THROW(CheckUsedPorts(path, replay, false));
  // 99999 is accepted while the replay connection is unused, and refused once recovery makes it
  // used.
  EXPECT_THROW(CheckUsedPorts(path, replay, true), std::invalid_argument);
}

// Writes files of one group and one connection, with the given attributes and child elements,
// under unique names in the temporary directory.
class UnsafeNames : public testing::Test {
 protected:
  // path_ holds only the name from the last Write, so that is the file removed after the test.
  void TearDown() override { boost::filesystem::remove(path_); }
  std::string Write(const std::string& group, const std::string& connection) {
    path_ = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tidewatch-%%%%-%%%%.xml"))
                .string();
    std::ofstream(path_) << "<configuration><MarketDataGroup " << group << "><connections><connection>"
                         << connection << "</connection></connections></MarketDataGroup></configuration>";
    return path_;
  }
  std::string path_;
};

// Each expected text names the attribute or element and quotes its value as the message shows it.
// The backslash, and the newline from &#10;, appear in escaped form.
TEST_F(UnsafeNames, AreRefusedNamingTheValue) {
  struct Case {
    std::string group, connection, expected;
  } cases[] = {
      {R"(feedType="../../etc")", "", R"(feedType "../../etc")"},
      {R"(feedType="..")", "", R"(feedType "..")"},
      {R"(feedType="F" marketID="a\b")", "", R"(marketID "_a\\b")"},
      {R"(marketDepth="x&#10;y")", "", R"(marketDepth "_x\ny")"},
      {R"(feedType="F")", "<type>../x</type>", R"(connection type "../x")"},
      {R"(feedType="F")", "<feed>a/b</feed>", R"(connection feed "a/b")"},
      {R"(feedType="F")", "<ip>1.2.3.4/../..</ip>", R"(connection address "1.2.3.4/../..")"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.group, c.connection);
    std::ostringstream out;
    Log::Logger logger(out, false);
    DataFeeds feeds;
    try {
      ParseConfig(path, "", feeds, logger);
      // ParseConfig refuses these by throwing invalid_argument, so returning at all, true or
      // false, counts as a failure.
      ADD_FAILURE() << "accepted " << c.group << c.connection;
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("Unsafe name in configuration file " + path + ": " + c.expected), std::string::npos)
          << text;
    }
  }
}

TEST_F(UnsafeNames, OrdinaryNamesWithDotsAndBlanksPass) {
  // Dots alone are not unsafe, so ..x and a..b pass. The cases above refused .. on its own and any
  // slash, backslash or newline.
  const std::string path = Write(R"(feedType="F.1" marketID="..x")", "<type>Historical Replay</type><ip>a..b</ip>");
  std::ostringstream out;
  Log::Logger logger(out, false);
  DataFeeds feeds;
  ASSERT_TRUE(ParseConfig(path, "", feeds, logger));
  EXPECT_EQ(feeds.at(0).name_, "F.1_..x");
  // The empty feed gives two underscores in a row, and the missing port reads as 0.
  EXPECT_EQ(feeds.at(0).connections_.at(0).GetName(), "Historical Replay__a..b_0");
}

}  // namespace
