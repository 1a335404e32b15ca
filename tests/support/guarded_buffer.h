#pragma once
// Bytes placed flush against an inaccessible page, so that reading even one
// byte past them faults at once, also from code built without sanitizers
// (such as a system library).
//
//   testsupport::GuardedBuffer buffer(text + std::string(xml::kPadding, '\0'));
//   Parse(buffer.data());  // a read past the padding ends the process

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

namespace testsupport {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::string_view bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes.size() + page - 1) / page;
    length_ = (pages + 1) * page;
    void* map = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(map);
    ::mprotect(base_ + pages * page, page, PROT_NONE);
    data_ = base_ + pages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBuffer() { ::munmap(base_, length_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  const char* data() const { return data_; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace testsupport
