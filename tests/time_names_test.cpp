/*
 * Tests the time helpers and the output-name helpers: nanosecond differences, clock readings and
 * the datetime stamp, log file names with a creation time put before the extension of the last
 * path component, connection-based dump file names, and CreateDumpDirectory. The DumpDirectory
 * fixture points the dump root at a fresh temporary directory removed after each test and asks for
 * names without seconds, so that two quick calls for the same feed produce the same name. The dump
 * tests then check that a second creation of that name throws, also under concurrent callers and
 * when a plain file holds the name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <fstream>
#include <regex>
#include <thread>

#include "output_names.h"
#include "utils/utils.h"

namespace {

TEST(Clocks, DifferencesAndUnits) {
  // The result is the second argument minus the first: 4 - 10 = -6.
  EXPECT_EQ(utils::calcTimeDiffNs(10, 4), -6);
  EXPECT_EQ(utils::calcTimeDiffNs(4, 10), 6);
  const int64_t ns = utils::timestamp_ns();
  EXPECT_GT(ns, int64_t{1'600'000'000} * 1'000'000'000);  // after 2020
  const int64_t a = utils::timestamp_mcs();
  const int64_t b = utils::timestamp_mcs();
  // Two successive readings must never go backwards.
  EXPECT_LE(a, b);
  // The time part has no separators: a T followed by six digits.
  EXPECT_TRUE(std::regex_match(utils::CurrentDatetime(), std::regex(R"(\d{4}-\d\d-\d\dT\d{6})")));
}

TEST(LogFileName, CreationTimeGoesIntoTheLastComponentOnly) {
  const std::string t = "2026-12-13T213045";
  // The stamp is joined with an underscore before the last extension, a name without one gets
  // .log, and dots in directory names such as run.1 are not taken as an extension.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"sensor.log", "sensor_2026-12-13T213045.log"},
      {"sensor", "sensor_2026-12-13T213045.log"},
      {"logs/run.1/sensor.log", "logs/run.1/sensor_2026-12-13T213045.log"},
      {"logs/run.1/sensor", "logs/run.1/sensor_2026-12-13T213045.log"},
      {"./sensor", "./sensor_2026-12-13T213045.log"},
      {"a.b.txt", "a.b_2026-12-13T213045.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(utils::MakeLogFileName(c.name, t), c.expected) << c.name;
  // Without a time argument the current time is used, so only the shape can be checked.
  EXPECT_TRUE(std::regex_match(utils::MakeLogFileName("x.log"), std::regex(R"(x_\d{4}-\d\d-\d\dT\d{6}\.log)")));
}

TEST(OutputNames, CurrentTimeToTheSecondOrMinute) {
  // Time fields are separated by underscores here, and true leaves out the seconds.
  EXPECT_TRUE(std::regex_match(CurrentTime(false), std::regex(R"(\d{4}-\d\d-\d\dT\d\d_\d\d_\d\d)")));
  EXPECT_TRUE(std::regex_match(CurrentTime(true), std::regex(R"(\d{4}-\d\d-\d\dT\d\d_\d\d)")));
}

TEST(OutputNames, FileStemOfAConnection) {
  Connection c;
  c.type_ = "Incremental";
  c.feed_ = "F";
  c.address_ = "G";
  c.port_ = 9000;
  // The name joins type, feed, address and port with underscores, and GetDumpFileName appends it
  // to the directory after a slash.
  EXPECT_EQ(c.GetName(), "Incremental_F_G_9000");
  EXPECT_EQ(GetDumpFileName("d/t/FEED", c), "d/t/FEED/Incremental_F_G_9000");
}

class DumpDirectory : public testing::Test {
 protected:
  void SetUp() override {
    // unique_path replaces each % with a random hex digit, so concurrent runs get separate roots.
    root_ = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tidewatch-dirs-%%%%-%%%%");
    config_.initial_dump_path_ = (root_ / "dump").string();
    config_.dump_dir_without_seconds_ = true;  // one minute: the second call surely lands in the same directory
  }
  void TearDown() override { boost::filesystem::remove_all(root_); }

  boost::filesystem::path root_;
  FeedhoundConfig config_;
};

TEST_F(DumpDirectory, CreatedOnceThenRefused) {
  DataFeed feed;
  feed.name_ = "F_M_5";
  std::string first;
  std::string second;
  // Retry once if the minute turned between the two calls.
  for (int attempt = 0; attempt < 2; ++attempt) {
    first = CreateDumpDirectory(config_, feed);
    EXPECT_TRUE(boost::filesystem::is_directory(first));
    try {
      second = CreateDumpDirectory(config_, feed);
    } catch (const std::runtime_error& e) {
      // The refusal names exactly the path the first call returned.
      EXPECT_EQ(std::string(e.what()), "Directory already exists: " + first);
      return;
    }
  }
  // Reached only when the second call succeeded in both attempts.
  FAIL() << "second directory was created: " << second;
}

TEST_F(DumpDirectory, ParallelCreatorsNeverShareOne) {
  DataFeed feed;
  feed.name_ = "SAME";
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      try {
        CreateDumpDirectory(config_, feed);
        ++created;
      } catch (const std::runtime_error&) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  // All eight run within one minute except at a minute's turn, when at most two win.
  EXPECT_GE(created.load(), 1);
  EXPECT_LE(created.load(), 2);
  // Each of the eight threads ends in exactly one of the two counters.
  EXPECT_EQ(created + refused, 8);
}

TEST_F(DumpDirectory, ExistingFileIsRefusedToo) {
  DataFeed feed;
  feed.name_ = "FILE";
  const std::string dir = CreateDumpDirectory(config_, feed);
  // The directory is replaced by a plain file of the same name, to show that any existing entry,
  // not only a directory, blocks creation.
  boost::filesystem::remove(dir);
  { std::ofstream(dir) << "x"; }
  try {
    // Same minute as the file just written, or a fresh minute where it succeeds.
    const std::string again = CreateDumpDirectory(config_, feed);
    // If the minute has turned, the new name differs from the file's, so creation succeeds.
    EXPECT_NE(again, dir);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Directory already exists: " + dir);
  }
}

}  // namespace
