#include "output_names.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "log/queued_streams.h"
#include "utils/file_identity.h"

std::string CurrentTime(bool dump_dir_without_seconds) {
  std::string text = boost::posix_time::to_iso_extended_string(boost::posix_time::microsec_clock::local_time());
  std::replace(text.begin(), text.end(), ':', '_');
  text.resize(std::min<std::size_t>(text.size(), dump_dir_without_seconds ? 16 : 19));
  return text;
}

std::string CreateDumpDirectory(const FeedhoundConfig& config, const DataFeed& feed) {
  namespace fs = boost::filesystem;
  const std::string path = config.GetDumpPath() + "/" + feed.name_;
  fs::path dir(path);
  // An empty feed name leaves a trailing "/": the time directory is the feed's.
  if (dir.filename() == ".") dir = dir.parent_path();
  const auto alreadyExists = [&path] { return std::runtime_error("Directory already exists: " + path); };
  if (fs::symlink_status(dir).type() != fs::file_not_found) throw alreadyExists();
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
  // One mkdir decides: a second run in the same second loses here.
  if (!fs::create_directory(dir)) throw alreadyExists();
  return path;
}

std::string RecordedFileOutputName(const FeedhoundConfig& config) {
  if (!config.sensor_flags_.file_pcap_dump) return config.dump_file_ + ".txt";
  return (config.output_file_.empty() ? config.dump_file_ : config.output_file_) + ".json";
}

namespace {

constexpr const char* kOneFile = "; refusing to write both into one file.";

// Where writing to `path` lands, as an absolute path: a last link followed
// (also one to a file not made yet, which opening would create), then the
// parent directory resolved with its links followed, and the file name. The
// name is kept as written when the parent cannot be resolved (its opening
// fails then anyway).
std::filesystem::path WrittenPath(std::filesystem::path path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  const fs::path name = absolute.filename();
  // "dir/", "dir/." and "dir/..": no file name of its own to keep.
  const bool plainName = !name.empty() && name != "." && name != "..";
  const fs::path resolved = fs::weakly_canonical(plainName ? absolute.parent_path() : absolute, ec);
  if (ec) return absolute.lexically_normal();
  return plainName ? resolved / name : resolved;
}

}  // namespace

bool NamesOneFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;  // also hard links
  if (fs::exists(a, ec) && fs::exists(b, ec)) return false;
  return WrittenPath(a) == WrittenPath(b);
}

void CheckFilesDistinct(const FeedhoundConfig& config, const std::string& logFile) {
  const bool fromFile = config.sensor_flags_.from_file;
  const bool live = !fromFile && (config.mode_ == SENSOR_MODES::decode || config.mode_ == SENSOR_MODES::dump);
  const std::string input = fromFile ? config.dump_file_ : live ? config.multicast_config_.config_path_ : "";
  const std::string output = fromFile ? RecordedFileOutputName(config) : "";
  const auto oneFile = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && NamesOneFile(a, b);
  };
  if (oneFile(logFile, input)) {
    throw std::invalid_argument("The log file " + logFile + " is the input file " + input +
                                "; refusing to overwrite it.");
  }
  if (oneFile(logFile, output)) {
    throw std::invalid_argument("The log file " + logFile + " is the output file " + output + kOneFile);
  }
  if (oneFile(output, input)) {
    throw std::invalid_argument("The output file " + output + " is the input file " + input +
                                "; refusing to overwrite it.");
  }
}

namespace {

// Whether `file` is the open file `fd`, neither of them shared by design.
bool IsOpenFile(const std::optional<utils::FileIdentity>& file, int fd) {
  if (!file || file->characterDevice) return false;
  const auto open = utils::IdentityOf(fd);
  return open && *open == *file;
}

}  // namespace

void CheckOutputIsNoLogStream(const std::string& output) {
  const auto file = utils::IdentityOf(output);
  if (const Log::LineQueue* log = Log::LogFileQueue(); log != nullptr && IsOpenFile(file, log->Fd())) {
    const std::string refusal = "The log file " + log->Name() + " is the output file " + output + kOneFile;
    // Not even the refusal may land in the output: it goes to standard error only.
    Log::AbandonLogFile();
    throw std::invalid_argument(refusal);
  }
  if (IsOpenFile(file, 1)) throw std::invalid_argument("Standard output is the output file " + output + kOneFile);
  if (IsOpenFile(file, 2)) throw std::invalid_argument("Standard error is the output file " + output + kOneFile);
}

void CheckLogFileIsNotStandardOutput(const std::string& logFile) {
  if (IsOpenFile(utils::IdentityOf(logFile), 1)) {
    throw std::invalid_argument("The log file " + logFile + " is standard output, where the JSON goes" + kOneFile);
  }
}

std::string GetDumpFileName(const std::string& directory, const Connection& connection) {
  return directory + "/" + connection.GetName();
}

void CheckFeedsDistinct(const FeedhoundConfig& config, const DataFeeds& feeds) {
  std::set<std::string> names;
  for (const DataFeed& feed : feeds) {
    if (!names.insert(feed.name_).second) {
      throw std::invalid_argument("Configuration file " + config.multicast_config_.config_path_ +
                                  " gives the feed \"" + feed.name_ +
                                  "\" twice: two MarketDataGroup elements would write one directory");
    }
  }
}

void CheckOutputsDistinct(const FeedhoundConfig& config, const DataFeed& feed) {
  const FeedhoundFlags& flags = config.sensor_flags_;
  // The extensions the handlers add (Feedhound::CreateMessageHandler, MessageDumper).
  const std::string extension = config.mode_ != SENSOR_MODES::dump ? ".txt" : flags.with_gzip ? ".gz" : ".dump";
  std::set<std::string> files;
  const auto claim = [&](const std::string& file) {
    if (!files.insert(file).second) {
      throw std::invalid_argument("Configuration file " + config.multicast_config_.config_path_ +
                                  " gives one output file two writers: " + feed.name_ + "/" + file);
    }
  };
  if (flags.add_recovery) {
    if (const auto replay = feed.HistoricalReplay()) claim(replay->GetName() + ".txt");
  }
  for (const Connection& connection : feed.connections_) {
    if (connection.HasUDPProtocol()) claim(connection.GetName() + extension);
  }
}
