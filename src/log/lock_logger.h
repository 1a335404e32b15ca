#pragma once
// A stream paired with a mutex so that several threads can write whole lines to
// it, and a logger on top that routes each line by its type: Info to its own
// stream, Error to standard error (and to its stream too when asked).
//
// Writing one line:
//   { std::scoped_lock lock(logger); logger << Log::Error << "text" << std::endl; }
// The operators never lock; the caller holds the lock for the whole line.
//
// Standard error is unbuffered: every piece written there is a write of its
// own, and with both streams on one file (2>&1) a line another thread writes
// to standard output could land between two pieces. So the logger gathers
// each line and writes it in one piece when it ends, and other code writes
// its standard-error lines with ErrorLine.
//
// Once main has queued the program's streams (standard output, standard
// error, the log file: log/queued_streams.h), that one piece is handed to the
// stream's line queue and never waited for, so the lock is held only while a
// line is gathered: no thread that logs waits for a stream that has stalled.

#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace Log {

// Writes `line` and a line end to standard error in one piece, then flushes.
inline void ErrorLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cerr.flush();
}

enum Type : int { Info = 0, Error = 1 };

template <typename T>
class LockWriter {
 public:
  using cout_t = T;
  using std_endl_t = T& (*)(T&);

  explicit LockWriter(T& writer) : writer_(writer) {}
  LockWriter(const LockWriter&) = delete;
  LockWriter& operator=(const LockWriter&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

  template <typename V>
  LockWriter& operator<<(V&& value) {
    writer_ << std::forward<V>(value);
    return *this;
  }
  LockWriter& operator<<(std_endl_t manip) {
    manip(writer_);
    return *this;
  }

 protected:
  T& writer_;
  std::mutex mutex_;
};

template <typename T>
class LockLogger : public LockWriter<T> {
 public:
  using typename LockWriter<T>::std_endl_t;

  LockLogger(T& writer, bool repeatError) : LockWriter<T>(writer), repeatError_(repeatError) {}

  void SetRepeatErrorFlag(bool repeat) { repeatError_ = repeat; }

  LockLogger& operator<<(Type&& type) {
    type_ = type;
    return *this;
  }
  LockLogger& operator<<(const Type& type) {
    type_ = type;
    return *this;
  }
  // A piece that ends its line (a text ending in a line end) sends the line
  // on, as std::endl does, but without the flush.
  template <typename V>
  LockLogger& operator<<(V&& value) {
    line_ << std::forward<V>(value);
    const std::string_view gathered = line_.view();
    if (!gathered.empty() && gathered.back() == '\n') Send(false);
    return *this;
  }
  // Ends (std::endl) or flushes the line.
  LockLogger& operator<<(std_endl_t manip) {
    manip(line_);
    Send(true);
    return *this;
  }

 private:
  // What was gathered goes out in one piece: to standard error for an Error
  // line (and to the logger's stream too when asked), else to the logger's stream.
  void Send(bool flush) {
    const std::string gathered = line_.str();
    line_.str(std::string());
    if (type_ == Error) {
      std::cerr.write(gathered.data(), static_cast<std::streamsize>(gathered.size()));
      std::cerr.flush();
      if (!repeatError_) return;
    }
    this->writer_.write(gathered.data(), static_cast<std::streamsize>(gathered.size()));
    if (flush) this->writer_.flush();
  }

  Type type_ = Info;
  bool repeatError_;
  std::ostringstream line_;  // the line being written, until its end
};

// The program's logger type.
using Logger = LockLogger<std::ostream>;

}  // namespace Log
