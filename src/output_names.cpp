#include "output_names.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <set>
#include <stdexcept>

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
