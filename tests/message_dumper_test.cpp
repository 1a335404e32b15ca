#include "message_handlers/message_dumper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "message_handlers/message_counter.h"
#include "support/gunzip.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;

// The inflated bytes of a gzip stream that must be complete.
std::string Inflated(const std::string& compressed) {
  const Gunzipped g = Gunzip(compressed);
  EXPECT_TRUE(g.complete) << "the gzip stream is not complete";
  return g.bytes;
}

class MessageDumperTest : public ::testing::Test {
 protected:
  std::string Record(bool gzip, const std::vector<std::string>& datagrams) {
    {
      MessageDumper dumper((dir_ / "conn").string(), counter_, gzip, logger_);
      for (const auto& d : datagrams) dumper.OnMessage(d.data(), d.size());
    }
    return ReadFile(dir_ / (gzip ? "conn.gz" : "conn.dump"));
  }

  TempDir dir_;
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
  std::shared_ptr<MessageCounter> counter_ = std::make_shared<MessageCounter>(logger_, 1000);
};

// Plain: the datagrams back to back; gzip: one complete stream of the same
// bytes, also when they are far larger than the compressor's buffer.
TEST_F(MessageDumperTest, PlainIsTheDatagramsBackToBackAndGzipInflatesToThem) {
  std::vector<std::string> datagrams = {"first", std::string("\0\x01\x02", 3), ""};
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 % 251);
  datagrams.push_back(big);
  std::string all;
  for (const auto& d : datagrams) all += d;

  EXPECT_EQ(Record(false, datagrams), all);
  EXPECT_EQ(counter_->Count(), 4u);
  const std::string gz = Record(true, datagrams);
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "modification time 0";
  EXPECT_EQ(Inflated(gz), all);
  EXPECT_EQ(counter_->Count(), 8u);
}

TEST_F(MessageDumperTest, NothingRecordedLeavesAnEmptyPlainFileAndAnEmptyGzipStream) {
  EXPECT_EQ(Record(false, {}), "");
  EXPECT_EQ(Inflated(Record(true, {})), "");
}

TEST_F(MessageDumperTest, AFileThatCannotBeCreatedIsAnError) {
  for (bool gzip : {false, true}) {
    const std::string stem = (dir_ / "missing" / "conn").string();
    try {
      MessageDumper dumper(stem, counter_, gzip, logger_);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Can't open file:" + stem + (gzip ? ".gz" : ".dump"));
    }
  }
}

// A full disk: the failure is logged once, not per datagram.
TEST_F(MessageDumperTest, AWriteFailureIsLoggedOnce) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    const auto link = dir_ / (gzip ? "full.gz" : "full.dump");
    std::filesystem::create_symlink("/dev/full", link);
    testing::internal::CaptureStderr();
    {
      MessageDumper dumper((dir_ / "full").string(), counter_, gzip, logger_);
      std::string block(100000, 'x');
      for (char& c : block) c = static_cast<char>(std::rand());
      for (int i = 0; i < 5; ++i) dumper.OnMessage(block.data(), block.size());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "MessageDumper ERROR can't write file: " + (dir_ / "full").string() + (gzip ? ".gz" : ".dump") +
                       "\n");
    std::filesystem::remove(link);
  }
}

}  // namespace
