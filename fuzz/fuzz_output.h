#pragma once
// Shared by the recorded-file harnesses: each input is written to a file of
// this process (the decoders read files), decoded into memory, and the decoded
// output must be valid JSON whatever the input was.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "log/lock_logger.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/msg_formatter_json.h"
#include "support/json_check.h"

namespace fuzzing {

// The file is removed when the process ends.
class InputFileName {
 public:
  explicit InputFileName(const char* suffix)
      : name_("/tmp/tidewatch_fuzz_" + std::to_string(::getpid()) + suffix) {}
  ~InputFileName() { std::remove(name_.c_str()); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

inline const std::string& InputFile(const char* suffix) {
  static const InputFileName name(suffix);
  return name.str();
}

inline void WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A counter with no thread and a formatter writing to memory.
struct Sink {
  std::ostringstream log;
  Log::LockWriter<std::ostream> writer{log};
  std::shared_ptr<MessageCounter> counter = std::make_shared<MessageCounter>(writer, 1000);
  std::ostringstream text;
  std::shared_ptr<messages::MsgFormatterJSON> formatter = std::make_shared<messages::MsgFormatterJSON>(text);

  // Closes the array and insists on valid JSON.
  void Check() {
    formatter->Close();
    const std::string out = text.str();
    if (!out.empty() && !testsupport::IsValidJson(out)) {
      std::fprintf(stderr, "invalid JSON output: %s\n", testsupport::JsonError(out)->c_str());
      std::abort();
    }
  }
};

}  // namespace fuzzing
