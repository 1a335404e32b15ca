#pragma once
// How much a pipe that we alone write takes whole in one write now, so that
// a non-blocking writer can hand it large pieces of whole lines and still
// never have a write cut inside a line.
//
// A pipe holds its bytes in a ring of page-sized slots; a write fills free
// slots a page each (its first bytes may go into the last slot if they fit)
// and, when the slots run out, takes only part of what it was given. The
// bytes the reader has not read yet (FIONREAD) do not say how many slots they
// hold: every write may leave a slot partly filled. So the slots are counted
// from our own writes: the unread bytes are the last ones we wrote, and a
// write of n bytes fills at most ceil(n / page) slots.
//
// Where nothing is known (not a pipe, another system, more unread bytes than
// we wrote lately) the room is PIPE_BUF: a write that small is taken whole or
// not at all. Another process writing the same pipe at the same time would
// make the count wrong, so only a pipe that is ours alone (an output FIFO we
// opened) is written this way.

#include <cstddef>
#include <deque>

namespace utils {

class PipeRoom {
 public:
  // A write of at most this much is taken whole or not at all (PIPE_BUF).
  static const std::size_t kAtomic;

  // `fd` is the pipe written; it is only looked at.
  explicit PipeRoom(int fd);

  // The largest write the pipe is sure to take whole now (its free slots),
  // never less than kAtomic.
  std::size_t Room();
  // A write took `bytes`.
  void Took(std::size_t bytes);

 private:
  std::size_t Pages(std::size_t bytes) const { return (bytes + page_ - 1) / page_; }

  int fd_;
  bool pipe_ = false;  // a pipe whose slots are counted
  std::size_t page_ = 4096;
  std::deque<std::size_t> writes_;  // our latest writes' sizes, oldest first
  std::size_t writesBytes_ = 0;     // their sum
  std::size_t writesPages_ = 0;     // the slots they fill at most
};

}  // namespace utils
