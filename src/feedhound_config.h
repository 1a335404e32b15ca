#pragma once
// The configuration of one run: filled once from the command line, then copied
// into the scheduler and every sensor. Plain values; the command line checks them.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

#include "receivers/receiver_type.h"
#include "recovery/restorer_config.h"

// Decoded output formats of the VELTA decoders.
struct VELTA_FORMAT {
  static inline const std::string json = "json";
  static inline const std::string tsjson = "ts-json";
  static bool validateFormat(const std::string& format);
};

// Output formats of the FAST components.
struct FAST_FORMAT {
  static inline const std::string quickfast = "quickfast";
  static inline const std::string json = "json";
  static inline const std::string tsjson = "ts-json";
  static bool validateFormat(const std::string& format);
};

// The run's switches; each is true when its option was given.
struct FeedhoundFlags {
  bool with_timestamp = false;           // "ts" on each decoded packet
  bool with_time_diff = false;           // "ts_diff": receive time minus sending time
  bool with_timestamp_preamble = false;  // 8-byte receive time ahead of each recorded datagram
  bool with_gzip = false;                // gzip the raw dumps
  bool from_file = false;                // decode a recorded file instead of the multicast feeds
  bool file_bin_dump = false;            // the recorded file is a raw dump
  bool file_pcap_dump = false;           // the recorded file is a pcap capture
  bool add_recovery = false;             // periodic recovery worker per feed
  bool stat_collector = false;           // gap monitoring statistics (no mode sets it)
  bool check_order = false;              // gap monitoring order checks (no mode sets it)
  bool analyse_gaps = false;             // gap monitoring (no mode sets it)
};

struct MulticastReceiverConfig {
  std::string listen_address_ = "0.0.0.0";  // interface on which every receiver joins its group
  std::string bind_address_ = "0.0.0.0";    // address every receiver socket binds to
  std::string src_address_;                 // source-specific membership for all; empty: per connection
  int32_t receiveBufSize_ = 65536;          // SO_RCVBUF of every receiver socket
  std::string feed_;                        // selected feed; empty selects all
  std::string config_path_ = "./configuration.xml";
  std::string templates_path_ = "./templates.xml";
};

struct TcpRecoveryConfig {
  std::string address_;           // host:port of the recovery server
  bool isMsgDecode_ = false;      // no option sets it
  std::string beginSeqNo_ = "0";  // first sequence number, as typed (checked as unsigned 32-bit)
  std::string endSeqNo_ = "0";    // last sequence number, as typed (checked as unsigned 32-bit)
};

struct FeedhoundConfig {
  SENSOR_MODES mode_ = SENSOR_MODES::unknow;
  std::string dump_file_;                      // recorded file to decode (--file)
  std::string initial_dump_path_ = "./dump";   // root of each run's output directory
  bool dump_dir_without_seconds_ = false;      // name the run directory to the minute
  std::string output_file_;                    // output stem of the pcap decoder (--out)
  std::string output_file_format_ = FAST_FORMAT::json;
  int64_t delay_ = 1000;                       // statistics period, milliseconds
  std::string log_file_;                       // empty: log to standard output
  bool add_log_creation_time_ = true;          // insert the creation time into the log file name
  std::string sRestartTime_ = "no_restart";    // daily restart time as typed
  boost::posix_time::time_duration restartTime_{0, 0, 0};  // since local midnight
  FeedhoundFlags sensor_flags_;
  MulticastReceiverConfig multicast_config_;
  TcpRecoveryConfig tcp_recovery_config_;
  recovery::RestorerConfig restorer_config_;

  // initial_dump_path_ + "/" + the local time now (to the second or minute).
  std::string GetDumpPath() const;
};
