#include "message_handlers/decode_queue.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "utils/test_hook.h"
#include "utils/utils.h"

namespace {

constexpr std::size_t kAlign = 8;

constexpr uint64_t Aligned(uint64_t n) { return (n + kAlign - 1) & ~uint64_t{kAlign - 1}; }

// Test hook, not an option: TIDEWATCH_TEST_HOLD_DECODER_MS=N holds every
// decoding thread for N ms from its first datagram, as a decoder stuck on a
// busy core would be, so that the tests can show what the network thread does
// meanwhile (counting, the ring refusing). Read once, at the first queue.
std::chrono::milliseconds TestHold() {
  static const std::chrono::milliseconds hold =
      utils::TestHookMs("TIDEWATCH_TEST_HOLD_DECODER_MS").value_or(std::chrono::milliseconds(0));
  return hold;
}

}  // namespace

DecodeQueue::DecodeQueue(std::unique_ptr<IMessageHandler> decoder, std::string name,
                         Log::LockLogger<std::ostream>& logger)
    : decoder_(std::move(decoder)),
      name_(std::move(name)),
      logger_(logger),
      ring_(new char[kRingBytes]),
      thread_([this] { Run(); }) {}

DecodeQueue::~DecodeQueue() { Close(); }

void DecodeQueue::OnMessage(const char* data, size_t size) { OnReceived(data, size, utils::timestamp_ns()); }

void DecodeQueue::OnReceived(const char* data, size_t size, int64_t receivedNs) {
  if (closed_) return;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  const uint64_t need = Aligned(sizeof(Record) + size);
  const uint64_t offset = head % kRingBytes;
  // A record never wraps: when it does not fit before the end of the ring, a
  // wrap mark sends the reader back to the start.
  const uint64_t skip = kRingBytes - offset < need ? kRingBytes - offset : 0;
  if (size > UINT32_MAX - 1 || head - tail + skip + need > kRingBytes) {
    ++notDecoded_;
    ++runNotDecoded_;
    return;
  }
  if (runNotDecoded_ != 0) EndNotDecodedRun();
  uint64_t at = head;
  if (skip != 0) {
    const Record wrap{0, kWrap, 0};
    if (skip >= sizeof(Record)) std::memcpy(ring_.get() + offset, &wrap, sizeof wrap);
    at += skip;
  }
  char* slot = ring_.get() + at % kRingBytes;
  const Record record{receivedNs, static_cast<uint32_t>(size), 0};
  std::memcpy(slot, &record, sizeof record);
  if (size != 0) std::memcpy(slot + sizeof record, data, size);
  head_.store(at + need, std::memory_order_seq_cst);
}

void DecodeQueue::Flush() {
  if (closed_) return;
  // Passed on once everything received before it is decoded.
  flushTo_.store(head_.load(std::memory_order_relaxed), std::memory_order_seq_cst);
  Wake();
}

void DecodeQueue::Wake() {
  // Only a sleeping reader needs the system call (seq_cst on both sides: the
  // reader announces its sleep before it looks at the positions last).
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  std::scoped_lock lock(mutex_);
  wake_.notify_one();
}

void DecodeQueue::Close() {
  if (closed_) return;
  closed_ = true;
  EndNotDecodedRun();
  {
    std::scoped_lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  decoder_->Close();
}

void DecodeQueue::SetHeaderAnalyzer(HeaderAnalyzer&& headerAnalyzer) {
  decoder_->SetHeaderAnalyzer(std::move(headerAnalyzer));
}

void DecodeQueue::Run() {
  uint64_t tail = 0;
  uint64_t flushedTo = 0;
  bool held = TestHold().count() == 0;
  for (;;) {
    const uint64_t head = head_.load(std::memory_order_acquire);
    if (!held && tail != head) {
      held = true;
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, TestHold(), [this] { return stop_; });
    }
    while (tail != head) {
      const char* slot = ring_.get() + tail % kRingBytes;
      const uint64_t toEnd = kRingBytes - tail % kRingBytes;
      Record record{0, kWrap, 0};
      if (toEnd >= sizeof(Record)) std::memcpy(&record, slot, sizeof record);
      if (record.size == kWrap) {
        tail += toEnd;
      } else {
        decoder_->OnReceived(slot + sizeof record, record.size, record.receivedNs);
        tail += Aligned(sizeof(Record) + record.size);
      }
      tail_.store(tail, std::memory_order_release);
    }
    // The end of a burst goes on to the decoder once its datagrams are decoded.
    const uint64_t flushTo = flushTo_.load(std::memory_order_acquire);
    if (flushTo != flushedTo && flushTo <= tail) {
      flushedTo = flushTo;
      decoder_->Flush();
    }
    std::unique_lock lock(mutex_);
    sleeping_.store(true, std::memory_order_seq_cst);
    const auto more = [&] {
      return head_.load(std::memory_order_seq_cst) != tail || flushTo_.load(std::memory_order_seq_cst) != flushedTo;
    };
    // The receiver ends every turn at its socket, at most 129 datagrams, with
    // a Flush, which wakes the reader; the timeout is only a safety net.
    wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || more(); });
    sleeping_.store(false, std::memory_order_relaxed);
    if (stop_ && !more()) return;
  }
}

void DecodeQueue::EndNotDecodedRun() {
  if (runNotDecoded_ == 0) return;
  const uint64_t count = runNotDecoded_;
  runNotDecoded_ = 0;
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "DecodeQueue ERROR " << name_ << ": " << count
            << (count == 1 ? " datagram" : " datagrams") << " not decoded, the decoder fell behind" << std::endl;
  } catch (...) {
    // Logging must not throw out of a handler or a destructor.
  }
}
