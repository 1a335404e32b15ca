#pragma once
// A stream paired with a mutex so that several threads can write whole lines to
// it, and a logger on top that routes each line by its type: Info to its own
// stream, Error to standard error (and to its stream too when asked).
//
// Writing one line:
//   { std::scoped_lock lock(logger); logger << Log::Error << "text" << std::endl; }
// The operators never lock; the caller holds the lock for the whole line.

#include <iostream>
#include <mutex>
#include <ostream>
#include <utility>

namespace Log {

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
  template <typename V>
  LockLogger& operator<<(V&& value) {
    if (type_ == Error) {
      std::cerr << value;
      if (repeatError_) this->writer_ << value;
    } else {
      this->writer_ << std::forward<V>(value);
    }
    return *this;
  }
  LockLogger& operator<<(std_endl_t manip) {
    if (type_ == Error) {
      std::cerr << manip;
      if (repeatError_) manip(this->writer_);
    } else {
      manip(this->writer_);
    }
    return *this;
  }

 private:
  Type type_ = Info;
  bool repeatError_;
};

// The program's logger type.
using Logger = LockLogger<std::ostream>;

}  // namespace Log
