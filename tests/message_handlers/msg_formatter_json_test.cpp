/*
 * Tests MsgFormatterJSON, which writes a JSON array with one line per item: an optional object of
 * extra data, then the item's own elements. Lines are joined by ",\n". "[" comes with the first
 * line written and "]" on Close or destruction, so a file with nothing written stays empty. Extra
 * data given to format() is held until the next item and is replaced by a later format(). A line
 * whose printer throws is dropped along with that data. Lines are flushed one by one by default,
 * or gathered until Flush or Close with SetFlushEachItem(false). A write failure is reported once
 * and sets a shared WriteFailureFlag.
 */
#include "message_handlers/msg_formatter_json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/json_check.h"
#include "support/loopback.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Reaches the line writer with a printer that fails half-way.
class TestFormatter : public messages::MsgFormatterJSON {
 public:
  using MsgFormatterJSON::MsgFormatterJSON;
  // Appends half an object and then throws, so the tests can check that the half-written text
  // never reaches the file.
  void FailingItem() {
    WriteLine([](utils::TextBuffer& text) {
      text.append("{\"half\": ");
      throw std::runtime_error("print failed");
    });
  }
};

// push_front puts ts ahead of ip_src, so each extra-data object prints ts first.
receivers::MsgExDataBuffer ExData(uint64_t ts, const std::string& ip) {
  receivers::MsgExDataBuffer b;
  b.push_back("ip_src", ip);
  b.push_front("ts", ts);
  return b;
}

// Fails the test unless the text parses as JSON, and returns the text unchanged.
std::string Expect(const std::string& text) {
  EXPECT_EQ(testsupport::JsonError(text), std::nullopt) << text;
  return text;
}

// Each case writes through a fresh formatter to its own file and compares the whole file after the
// formatter is destroyed.
TEST(MsgFormatterJsonTest, FileShapes) {
  struct Case {
    std::string name;
    std::function<void(TestFormatter&)> write;
    std::string file;
  } cases[] = {
      {"nothing written", [](TestFormatter&) {}, ""},
      {"one item", [](TestFormatter& f) { f.WriteElements("{\"a\": 1}, {\"b\": 2}"); }, "[{\"a\": 1}, {\"b\": 2}]"},
      {"two items",
       [](TestFormatter& f) {
         f.WriteElements("{\"a\": 1}");
         f.WriteElements("{\"b\": 2}");
       },
       "[{\"a\": 1},\n{\"b\": 2}]"},
      {"extra data on every line",
       [](TestFormatter& f) {
         // format() empties the buffer it is given, so b can be refilled for the next line.
         auto b = ExData(5, "10.1.2.3");
         f.format(b);
         EXPECT_EQ(b.size(), 0u);
         f.WriteElements("{\"a\": 1}");
         b = ExData(6, "10.1.2.4");
         f.format(b);
         f.WriteElements("{\"b\": 2}");
       },
       "[{\"ts\": 5, \"ip_src\": \"10.1.2.3\"}, {\"a\": 1},\n{\"ts\": 6, \"ip_src\": \"10.1.2.4\"}, {\"b\": 2}]"},
      {"empty extra data writes nothing",
       [](TestFormatter& f) {
         receivers::MsgExDataBuffer empty;
         f.format(empty);
         f.WriteElements("{\"a\": 1}");
         f.format(empty);
       },
       "[{\"a\": 1}]"},
      {"texts are escaped",
       [](TestFormatter& f) {
         receivers::MsgExDataBuffer b;
         b.push_back("k", std::string("a\"b\\c\x01", 6));
         f.format(b);
         f.WriteElements("{}");
       },
       "[{\"k\": \"a\\\"b\\\\c\\u0001\"}, {}]"},
      {"extra data without its item is dropped",
       [](TestFormatter& f) {
         // The second format() replaces the first data, and the last one has no item after it, so
         // only ts 2 is printed.
         auto b = ExData(1, "1.1.1.1");
         f.format(b);
         b = ExData(2, "2.2.2.2");
         f.format(b);
         f.WriteElements("{}");
         b = ExData(3, "3.3.3.3");
         f.format(b);
       },
       "[{\"ts\": 2, \"ip_src\": \"2.2.2.2\"}, {}]"},
      {"an item that fails leaves nothing, its extra data neither",
       [](TestFormatter& f) {
         // Each failure drops its half line and the data held for it. The next item still opens
         // the array, or starts its own line, correctly.
         auto b = ExData(1, "1.1.1.1");
         f.format(b);
         EXPECT_THROW(f.FailingItem(), std::runtime_error);
         f.WriteElements("{\"a\": 1}");
         b = ExData(2, "2.2.2.2");
         f.format(b);
         EXPECT_THROW(f.FailingItem(), std::runtime_error);
         f.WriteElements("{\"b\": 2}");
       },
       "[{\"a\": 1},\n{\"b\": 2}]"},
      {"a failing first item leaves the file empty",
       [](TestFormatter& f) { EXPECT_THROW(f.FailingItem(), std::runtime_error); }, ""},
  };
  // The inner block destroys f before the read, which writes the closing bracket.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "out.json";
    {
      TestFormatter f(file.string());
      c.write(f);
    }
    EXPECT_EQ(ReadFile(file), c.file);
    // An empty file is not valid JSON, so only non-empty results are parsed.
    if (!c.file.empty()) Expect(c.file);
  }
}

TEST(MsgFormatterJsonTest, LinesReachTheFileAtOnceAndTheArrayClosesOnDestruction) {
  TempDir dir;
  const auto file = dir / "out.json";
  auto f = std::make_unique<messages::MsgFormatterJSON>(file.string());
  // Construction creates the file before anything is written.
  EXPECT_TRUE(std::filesystem::exists(file));
  f->WriteElements("{\"a\": 1}");
  // Flushed per item, the line is in the file at once, still without "]".
  EXPECT_EQ(ReadFile(file), "[{\"a\": 1}");
  f.reset();
  EXPECT_EQ(ReadFile(file), "[{\"a\": 1}]");
}

// Live decoding gathers a burst's lines and flushes them once the burst is
// handled: nothing is in the file before, everything after.
TEST(MsgFormatterJsonTest, GatheredLinesReachTheFileOnFlush) {
  TempDir dir;
  const auto file = dir / "out.json";
  auto f = std::make_unique<messages::MsgFormatterJSON>(file.string());
  // Gathering keeps lines in memory until Flush or Close.
  f->SetFlushEachItem(false);
  f->WriteElements("{\"a\": 1}");
  f->WriteElements("{\"a\": 2}");
  EXPECT_EQ(ReadFile(file), "");
  f->Flush();
  EXPECT_EQ(ReadFile(file), "[{\"a\": 1},\n{\"a\": 2}");
  // Close appends "]" and returns true. A Flush after it writes nothing more.
  EXPECT_TRUE(f->Close());
  f->Flush();  // after the close it changes nothing
  EXPECT_EQ(ReadFile(file), "[{\"a\": 1},\n{\"a\": 2}]");
}

TEST(MsgFormatterJsonTest, StreamForm) {
  std::ostringstream out;
  {
    messages::MsgFormatterJSON f(out);
    f.WriteElements("{}");
  }
  EXPECT_EQ(out.str(), "[{}]");
}

TEST(MsgFormatterJsonTest, UnopenableFile) {
  try {
    // The directory does not exist, so construction throws invalid_argument naming the path.
    messages::MsgFormatterJSON f("/nonexistent-dir/out.json");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Can't open file:/nonexistent-dir/out.json");
  }
}

TEST(MsgFormatterJsonTest, FailedWriteIsReportedOnce) {
  std::ostringstream logText;
  Log::Logger logger(logText, true);
  testing::internal::CaptureStderr();
  bool closed = true;
  const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
  {
    // /dev/full accepts the open but fails every write with ENOSPC.
    messages::MsgFormatterJSON f("/dev/full");
    f.SetErrorLogger(&logger);
    f.SetWriteFailureFlag(writeFailure);
    // Five failed writes still give one line on stderr, and the same line in the logger.
    for (int i = 0; i < 5; ++i) f.WriteElements("{\"a\": 1}");
    EXPECT_TRUE(f.Failed());
    closed = f.Close();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(writeFailure->IsSet());
  EXPECT_EQ(err, "Can't write file: /dev/full: No space left on device\n");
  EXPECT_EQ(logText.str(), err);
}

TEST(MsgFormatterJsonTest, UnflushedItemsStillFailAtClose) {
  testing::internal::CaptureStderr();
  const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
  messages::MsgFormatterJSON f("/dev/full");
  f.SetWriteFailureFlag(writeFailure);
  // When gathered, the item is only in memory, so the failure first shows at Close.
  f.SetFlushEachItem(false);
  f.WriteElements("{\"a\": 1}");
  EXPECT_FALSE(writeFailure->IsSet());
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(writeFailure->IsSet());
  // A second Close still returns false but does not report again.
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't write file: /dev/full: No space left on device\n");
}

}  // namespace

namespace {

// Gathered into blocks or flushed one by one, the file is the same.
TEST(MsgFormatterJsonTest, GatheredItemsGiveTheSameFile) {
  TempDir dir;
  std::string files[2];
  // files is indexed by the bool: 0 holds the file flushed per item, 1 the gathered one.
  for (bool gather : {false, true}) {
    const auto file = dir / (gather ? "gathered.json" : "flushed.json");
    {
      messages::MsgFormatterJSON f(file.string());
      f.SetFlushEachItem(!gather);
      for (int i = 0; i < 20000; ++i) {
        auto b = ExData(static_cast<uint64_t>(i), "10.0.0.1");
        f.format(b);
        f.WriteElements("{\"n\": " + std::to_string(i) + "}");
      }
    }
    files[gather] = ReadFile(file);
  }
  // Over 256 KiB, so the comparison covers a large output and not just a few lines.
  EXPECT_GT(files[1].size(), 256u * 1024);
  EXPECT_EQ(files[0], files[1]);
  Expect(files[1]);
}

// A FIFO output whose reader holds it open and never reads: the writes wait
// for the reader until the deadline a stop sets, then the rest is given up and
// the close fails with one Error line that counts it. What the reader took
// (whole lines) and what was counted make the whole output, "]" included.
TEST(MsgFormatterJsonTest, AFifoOutputGivesUpAtItsDeadline) {
  TempDir dir;
  const auto fifo = dir / "o.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets this open return with no writer yet. The open reader then lets the formatter's
  // open for writing succeed, while nothing is read until the end.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::ostringstream whole;
  {
    // The same 100000 items written to a string give the full output that the FIFO run is measured
    // against.
    messages::MsgFormatterJSON f(whole);
    for (int i = 0; i < 100000; ++i) f.WriteElements("{\"n\": " + std::to_string(i) + "}");
  }
  // Far more than the pipe holds (grown to 256 KiB by the writer).
  ASSERT_GT(whole.str().size(), 4u * 256 * 1024);
  testing::internal::CaptureStderr();
  const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
  bool closed = true;
  const auto start = std::chrono::steady_clock::now();
  {
    messages::MsgFormatterJSON f(fifo.string());
    f.SetWriteFailureFlag(writeFailure);
    f.SetFlushEachItem(false);
    for (int i = 0; i < 100000; ++i) f.WriteElements("{\"n\": " + std::to_string(i) + "}");
    // The deadline is set only after every item is gathered, so Close writes what the pipe takes
    // and gives up the rest 300 ms later.
    f.GiveUpAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    closed = f.Close();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  std::string taken;
  char chunk[65536];
  // Nonblocking reads drain what the pipe holds. The loop ends at end of file, or when read would
  // block and returns -1.
  for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) taken.append(chunk, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(writeFailure->IsSet());
  EXPECT_LT(took, std::chrono::seconds(3));
  std::smatch line;
  ASSERT_TRUE(std::regex_match(err, line, std::regex("Can't write file: " + fifo.string() +
                                                     R"(: (\d+) bytes not written, the reader did not take them )"
                                                     R"(by the end of the stop\n)")))
      << err;
  ASSERT_FALSE(taken.empty());
  // The reader got whole lines only, a prefix of the full output. Their size plus the counted
  // unwritten bytes equals the full size, "]" included.
  EXPECT_EQ(taken.back(), '\n');
  EXPECT_EQ(whole.str().compare(0, taken.size(), taken), 0);
  EXPECT_EQ(taken.size() + std::stoull(line[1]), whole.str().size());
}

}  // namespace
