#pragma once
// The input of a raw dump decode: a regular file, a FIFO or a device, read
// through a buffer of its own. Opening never waits for a FIFO's writer, and a
// read that has to wait (a FIFO whose writer is idle or has not come yet) is
// ended at once by Stop, from any thread. So a decode can always be stopped,
// whatever it reads from. Before a read waits, the reader is told (SetOnWait),
// so that what it made of the input so far can reach its output while the
// input is quiet.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace receivers {

class DumpInput {
 public:
  // Opens `name` for reading. std::invalid_argument "Can't open file: " + name
  // when it cannot be opened, or when it is not a regular file, FIFO or device
  // (a directory, a socket).
  explicit DumpInput(const std::string& name);
  ~DumpInput();
  DumpInput(DumpInput&& other) noexcept;
  DumpInput& operator=(DumpInput&&) = delete;
  DumpInput(const DumpInput&) = delete;
  DumpInput& operator=(const DumpInput&) = delete;

  // Reads up to n bytes into `to`, waiting for them as long as needed; fewer
  // only at the end of the input or once Stop was called. A failing read
  // throws std::runtime_error "Can't read file: " + name + the system's reason.
  size_t Read(char* to, size_t n);
  // Called on the reading thread each time a read is about to wait for more
  // input (a FIFO or device whose writer is idle or has not come yet), never
  // for a regular file, whose reads do not wait.
  void SetOnWait(std::function<void()> onWait) { onWait_ = std::move(onWait); }
  // Ends a read that waits and makes every later read return nothing.
  void Stop();
  bool Stopped() const { return stop_; }
  // The input has ended (not merely been stopped).
  bool AtEnd() const { return atEnd_; }
  const std::string& Name() const { return name_; }

 private:
  // Refills the buffer; false at the end of the input or on a stop.
  bool Fill();
  // Waits until the input can be read, calling onWait_ first when it has to;
  // false on a stop.
  bool WaitReadable();

  std::string name_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // Stop writes to [1]; a waiting read watches [0]
  bool mayWait_ = false;    // not a regular file: reads may have to wait
  std::vector<char> buf_;
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  bool atEnd_ = false;
  std::function<void()> onWait_;
  std::atomic<bool> stop_{false};
};

}  // namespace receivers
