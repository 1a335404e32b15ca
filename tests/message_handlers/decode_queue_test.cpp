// The ring between a live connection's network thread and its decoder:
// order, receive times, ends of bursts, the wrap of the ring, the bound and
// its report, and a complete output at Close.

#include "message_handlers/decode_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what the queue hands on; can be held, like a decoder stuck on a
// busy core.
class Recorder : public IMessageHandler {
 public:
  struct Seen {
    std::string bytes;
    int64_t receivedNs;
  };

  void OnMessage(const char*, size_t) override { ADD_FAILURE() << "the queue hands datagrams on with their time"; }
  void OnReceived(const char* data, size_t size, int64_t receivedNs) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !held; });
    seen.push_back({std::string(data, size), receivedNs});
    changed.notify_all();
  }
  void Flush() override {
    std::scoped_lock lock(mutex);
    flushedAfter.push_back(seen.size());
    changed.notify_all();
  }
  void Close() override {
    std::scoped_lock lock(mutex);
    closedAfter = seen.size();
  }

  void Hold(bool hold) {
    std::scoped_lock lock(mutex);
    held = hold;
    changed.notify_all();
  }
  // Waits (bounded) until `count` datagrams and a flush after them arrived.
  bool WaitFlushedAt(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return !flushedAfter.empty() && flushedAfter.back() == count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::vector<Seen> seen;
  std::vector<std::size_t> flushedAfter;
  std::size_t closedAfter = SIZE_MAX;
};

std::string Datagram(std::size_t size, int i) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(i * 31 + static_cast<int>(k));
  return bytes;
}

// Bursts of datagrams of every size from 0 to 64 KiB go round the ring
// several times and arrive whole, in order, with the times they were given,
// each burst followed by its flush.
TEST(DecodeQueue, HandsOnEveryDatagramInOrderRoundTheRing) {
  std::ostringstream log;
  Log::Logger logger(log, true);  // Error lines also into `log`
  auto owned = std::make_unique<Recorder>();
  Recorder& recorder = *owned;
  std::vector<std::string> sent;
  DecodeQueue queue(std::move(owned), "feed/conn.txt", logger);  // owns the recorder
  {
    std::size_t total = 0;
    const std::size_t sizes[] = {0, 1, 7, 8, 9, 300, 1500, 4093, 65535, 65527};
    for (int burst = 0; total < 3 * DecodeQueue::kRingBytes; ++burst) {
      for (int i = 0; i < 60; ++i) {
        const int n = burst * 60 + i;
        sent.push_back(Datagram(sizes[n % std::size(sizes)] + static_cast<std::size_t>(burst % 3), n));
        queue.OnReceived(sent.back().data(), sent.back().size(), 1000 + n);
        total += sent.back().size();
      }
      queue.Flush();
      ASSERT_TRUE(recorder.WaitFlushedAt(sent.size())) << "burst " << burst;
    }
    EXPECT_EQ(queue.NotDecoded(), 0u);
  }
  queue.Close();
  ASSERT_EQ(recorder.seen.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(recorder.seen[i].bytes == sent[i]) << "datagram " << i;
    ASSERT_EQ(recorder.seen[i].receivedNs, static_cast<int64_t>(1000 + i));
  }
  EXPECT_EQ(recorder.closedAfter, sent.size());
  EXPECT_EQ(log.str(), "");
}

// A decoder that stops: the network side goes on without waiting, refuses
// what no longer fits, and says how many in one line when the run of refusals
// ends; Close then decodes all that was taken before closing the decoder.
TEST(DecodeQueue, FullRingRefusesCountsAndReports) {
  std::ostringstream log;
  Log::Logger logger(log, false);
  testing::internal::CaptureStderr();
  auto owned = std::make_unique<Recorder>();
  Recorder& recorder = *owned;
  recorder.Hold(true);
  DecodeQueue queue(std::move(owned), "feed/conn.txt", logger);
  const std::string datagram = Datagram(1000, 1);
  const std::size_t fits = DecodeQueue::kRingBytes / 1016;  // each takes its size and a 16-byte header
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < fits + 500; ++i) queue.OnReceived(datagram.data(), datagram.size(), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // never waited for the decoder
  // The one the reader may already have taken out of the ring frees no room: it is still being decoded.
  EXPECT_GE(queue.NotDecoded(), 499u);
  EXPECT_LE(queue.NotDecoded(), 500u);
  const uint64_t refused = queue.NotDecoded();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "") << "the run has not ended yet";
  testing::internal::CaptureStderr();

  recorder.Hold(false);
  {
    // Room again: the next datagram ends the run of refusals.
    std::unique_lock lock(recorder.mutex);
    ASSERT_TRUE(recorder.changed.wait_for(lock, std::chrono::seconds(10), [&] { return recorder.seen.size() > 10; }));
  }
  queue.OnReceived(datagram.data(), datagram.size(), 6);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "DecodeQueue ERROR feed/conn.txt: " + std::to_string(refused) +
                     " datagrams not decoded, the decoder fell behind\n");
  queue.Close();
  EXPECT_EQ(recorder.seen.size(), fits + 500 - refused + 1);
  EXPECT_EQ(recorder.closedAfter, recorder.seen.size());
  EXPECT_EQ(recorder.seen.back().receivedNs, 6);
}

}  // namespace
