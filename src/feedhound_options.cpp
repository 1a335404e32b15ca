/*
 * Turns the command line into a FeedhoundConfig in two passes. The first pass picks out only the
 * mode word and keeps every other token. The mode then chooses which option groups are registered,
 * and the second pass parses the kept tokens against those groups alone. A fixed chain of setup
 * steps for each mode then copies values from the variables map into the config; a step that
 * refuses prints a line on standard error and stops the chain. The recovery numbers skip the
 * copying: they are bound straight to their config fields and written by po::notify.
 */
#include "feedhound_options.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "utils/ip_address.h"
#include "utils/seq_num.h"

namespace po = boost::program_options;

namespace {

// Help layout of the mode's description: the total line width, and the least room kept for the
// description column.
constexpr unsigned kLineLength = 80;
constexpr unsigned kMinDescriptionWidth = 40;

// Used as the caption of the common options group, so this text heads every help screen that is
// printed.
const char* const kUsage =
    "tidewatch version 8.0.0.3703\n"
    "\n"
    "Usage examples:\n"
    " 1. Multicast decoder   : tidewatch decode \n"
    " 2. Dump decoder        : tidewatch decode --file <file name> --bin_dump \n"
    " 3. Pcap dump decoder   : tidewatch decode --file <file name> --pcap_dump \n"
    " 4. TCP Recovery client : tidewatch tcp_recovery -a <ip>:<port> --begin 1 --end 100 \n"
    "\n"
    "Common options";

// Prints the line on standard error and returns false, so a check can refuse with a single return
// statement.
bool Refuse(const std::string& line) {
  std::cerr << line << std::endl;
  return false;
}

// A sequence number as typed for the recovery request must be what the
// request carries: an unsigned 32-bit number, nothing else.
bool CheckSeqNum(const char* option, const std::string& text) {
  // Only whether the parse succeeds matters here; the parsed value is discarded and the field
  // keeps the text as typed.
  try {
    utils::ParseSeqNum(text);
    return true;
  } catch (const std::invalid_argument& e) {
    // The parser's own message follows the option name, so the output reads "ERROR: --begin: "
    // followed by the exception text.
    return Refuse(std::string("ERROR: ") + option + ": " + e.what());
  }
}

// An address the run cannot take is refused before anything is made, naming
// the option. The multicast joins take IPv4 addresses only (`ipv4Only`); the
// address a socket binds to may be IPv4 or IPv6, its family follows it.
bool CheckAddress(const char* option, const std::string& text, bool ipv4Only) {
  // With ipv4Only the IPv4 parser decides, otherwise the parser that also takes IPv6 does; only
  // whether a value came back matters.
  if (ipv4Only ? utils::ParseIPv4(text).has_value() : utils::ParseAddress(text).has_value()) return true;
  // The refusal quotes the text and appends the rule text of whichever parser was used.
  return Refuse(std::string("ERROR: ") + option + ": Bad address \"" + text + "\": " +
                (ipv4Only ? utils::kIPv4Rule : utils::kAddressRule) + ".");
}

}  // namespace

// Adds the options straight into `desc` with no caption of its own, so they are listed inside each
// calling group. Every option except the switch has a default, so vm["..."] lookups for them
// always find a value after storing.
void InitCommonOptions(po::options_description& desc) {
  desc.add_options()
      ("dump_path", po::value<std::string>()->default_value("./dump"), "dump directory")
      ("dump_dir_without_seconds",
       "create dump directory names without seconds: yyyy-mm-ddThh_mi, default name format: yyyy-mm-ddThh_mi_ss")
      ("delay", po::value<int64_t>()->default_value(1000), "delay of stats output in ms., default value: 1000 ms.")
      ("restart_time", po::value<std::string>()->default_value("no_restart"),
       "time of restart for logs rotation, format: hh:mm:ss.sss, default value is \"no_restart\", \"no_restart\" "
       "means disable this feature");
}

// The defaults mirror MulticastReceiverConfig's initial values. src_address and feed have no
// default, so they appear in the map only when typed.
void InitMulticastReceiverOptions(po::options_description& desc) {
  po::options_description group("Multicast receiver options");
  group.add_options()
      ("listen_address", po::value<std::string>()->default_value("0.0.0.0"), "listen address of network interface")
      ("bind_address", po::value<std::string>()->default_value("0.0.0.0"), "bind address of network interface")
      ("src_address", po::value<std::string>(), "source multicast group address")
      ("config,c", po::value<std::string>()->default_value("./configuration.xml"),
       "config file path, default value: ./configuration.xml")
      ("receive_buf_size", po::value<int32_t>()->default_value(65536),
       "internal receive buffer size of a UDP socket (SO_RCVBUF), default value: 65536")
      ("feed", po::value<std::string>(), "select feed from config, default behavior is selecting all feeds");
  // Added as a nested captioned group inside whichever group called this function.
  desc.add(group);
}

// Registers decode mode's options (file input, its type switches, output and format), then nests
// the receiver and common groups.
void InitDecodeOptions(po::options_description& desc) {
  po::options_description group("Dump decoder options");
  group.add_options()
      ("with_time_diff",
       "calculate difference between SendingTime and system time of dump decoded message. Add field \"ts_diff\" in "
       "decoded file.")
      ("with_timestamp", "add timestamp (nanosecond) to decoded message. Add field \"ts\" in decoded file.")
      ("with_timestamp_preamble",
       "decode timestamp (microsecond) and decoded message. Add field \"ts\" in decoded file. May used only with "
       "--file and --bin_dump option. Dump file must be prepared with \"--with_timestamp_preamble\" option.")
      ("file,f", po::value<std::string>(), "decode message from file")
      ("bin_dump,b", "row file decoder")
      ("pcap_dump,p", "pcap file decoder")
      ("out,o", po::value<std::string>(), "pcap output decoded file")
      ("format", po::value<std::string>()->default_value("json"),
       "pcap decoded output file format, default value: json.\n"
       "\n"
       " The format args:\n"
       "\n"
       "json : Return decoded PCAP file in JSON format.\n"
       "\n"
       "ts-json : Return decoded PCAP file in JSON format with timestamp(nanosec)/ip src/ip dist/port src/port "
       "dist.\n");
  InitMulticastReceiverOptions(group);
  InitCommonOptions(group);
  desc.add(group);
}

// Dump mode registers no --file option, so in this mode vm.count("file") is zero and every address
// is checked as one to join.
void InitDumpOptions(po::options_description& desc) {
  po::options_description group("Dump raw messages options");
  group.add_options()
      ("with_timestamp_preamble", "dump timestamp (microsecond) and raw message")
      ("with_gzip,z", "gzip dump message");
  InitMulticastReceiverOptions(group);
  InitCommonOptions(group);
  desc.add(group);
}

// Registers the common options before the receiver group; this order only changes how they are
// listed in the help.
void InitAnalyseOptions(po::options_description& desc) {
  po::options_description group("Analyse dump options");
  group.add_options()
      ("check_order", "enable packet order checking and duplicate checking in gap monitoring mode")
      ("gaps,g", "multicast receiver, gap monitoring mode")
      ("stat_collector,s", "multicast receiver, stats collector")
      ("file,f", po::value<std::string>(), "raw analysed file");
  InitCommonOptions(group);
  InitMulticastReceiverOptions(group);
  desc.add(group);
}

// Each number is bound to its field of config.restorer_config_, so po::notify writes the typed
// value or the default there. SetupCfgMulticastRecovery later checks those fields, not the map.
void InitRecoveryOptions(po::options_description& desc, FeedhoundConfig& config) {
  recovery::RestorerConfig& restorer = config.restorer_config_;
  po::options_description group("Send periodicly TCP Recovery");
  // --repeat defaults to the largest int64_t, which passes the later non-negative check.
  group.add_options()
      ("recovery,r", "dump messages with sending periodic recovery requests (only with 'decode' command)")
      ("period", po::value<int64_t>(&restorer.period)->default_value(100), "period of recovery requests in msgs")
      ("count", po::value<int64_t>(&restorer.count)->default_value(100), "recovery count messages")
      ("offset", po::value<int64_t>(&restorer.offset)->default_value(0), "offset of messages seq nums in recovery")
      ("repeat", po::value<int64_t>(&restorer.repeat)->default_value(std::numeric_limits<int64_t>::max()),
       "count recovery requests before exit")
      ("recovery_check", "check TCP recovery messages in Incremental dump file");
  desc.add(group);
}

// Sequence numbers are read as strings so that SetupCfgTcpRecovery can check them itself and
// report the parser's message; both default to "0".
void InitTcpRecoveryOptions(po::options_description& desc) {
  po::options_description group("TCP Recovery sender options");
  group.add_options()
      ("address,a", po::value<std::string>(), "TCP Recovery server address.")
      ("begin", po::value<std::string>()->default_value("0"),
       "message sequence number of first message in range to be resent")
      ("end", po::value<std::string>()->default_value("0"),
       "message sequence number of last message in range to be resent");
  desc.add(group);
}

bool SetupCfgGeneral(FeedhoundConfig& config, const po::variables_map& vm) {
  // Stays empty when the option is not given, which means logging goes to standard output.
  if (vm.count("log_file")) config.log_file_ = vm["log_file"].as<std::string>();
  // Set from the switch alone, so the field ends false unless --add_log_creation_time is typed,
  // whatever its initial value.
  config.add_log_creation_time_ = vm.count("add_log_creation_time") > 0;
  return true;
}

bool SetupCfgCommon(FeedhoundConfig& config, const po::variables_map& vm) {
  // Always present because of the default; "no_restart" leaves restartTime_ at its zero initial
  // value.
  config.sRestartTime_ = vm["restart_time"].as<std::string>();
  if (config.sRestartTime_ != "no_restart") {
    // A text that does not parse throws; the entry point reports it.
    config.restartTime_ = boost::posix_time::duration_from_string(config.sRestartTime_);
    // A time of day: anything else would be accepted and never come.
    if (config.restartTime_.is_negative() || config.restartTime_ >= boost::posix_time::hours(24)) {
      // For example, "23:59:59" passes, "24:00:00" equals 24 hours and is refused, and "-01:00:00"
      // is negative and refused.
      return Refuse("ERROR: --restart_time " + config.sRestartTime_ +
                    " is not a time of day: expected one from 00:00:00 to 23:59:59.");
    }
  }
  // For example, --delay 99 is refused and 100 is accepted; the default of 1000 passes.
  config.delay_ = vm["delay"].as<int64_t>();
  // The statistics thread writes one line per period: a shorter one floods
  // the log (and a log file's disk) and says nothing more.
  if (config.delay_ < 100) return Refuse("ERROR: --delay must be at least 100 ms.");
  // dump_file_ is set here, before SetupSensorFlags runs; that step refuses an empty path when
  // reading from a file.
  if (vm.count("file")) config.dump_file_ = vm["file"].as<std::string>();
  config.initial_dump_path_ = vm["dump_path"].as<std::string>();
  // Can only be switched on; a run without the switch keeps the initial false.
  if (vm.count("dump_dir_without_seconds")) config.dump_dir_without_seconds_ = true;
  return true;
}

bool SetupCfgDecode(FeedhoundConfig& config, const po::variables_map& vm) {
  // An --out typed as an empty string is refused; when the option is absent, output_file_ keeps
  // its empty initial value.
  if (vm.count("out")) {
    config.output_file_ = vm["out"].as<std::string>();
    if (config.output_file_.empty()) return Refuse("ERROR: No path with --out does not make sense.");
  }
  return true;
}

bool SetupCfgMulticastReceiver(FeedhoundConfig& config, const po::variables_map& vm) {
  MulticastReceiverConfig& multicast = config.multicast_config_;
  // Options that have defaults are read unconditionally; options without defaults are read only
  // when present.
  multicast.config_path_ = vm["config"].as<std::string>();
  if (vm.count("templates")) multicast.templates_path_ = vm["templates"].as<std::string>();
  multicast.listen_address_ = vm["listen_address"].as<std::string>();
  multicast.bind_address_ = vm["bind_address"].as<std::string>();
  if (vm.count("src_address")) multicast.src_address_ = vm["src_address"].as<std::string>();
  multicast.receiveBufSize_ = vm["receive_buf_size"].as<int32_t>();
  if (vm.count("feed")) multicast.feed_ = vm["feed"].as<std::string>();
  // Every receiver of a live run joins its group on the listen address, from
  // the source address when one is given; a decode of a file joins nothing,
  // so there each only has to be an address. An empty source address leaves
  // each connection its own.
  const bool joins = vm.count("file") == 0;
  // The checks run in order and stop at the first bad address, so only one error line is printed.
  // For example, a live run with --listen_address ::1 is refused by the IPv4 parser, while the
  // same address with --file only has to parse as an address.
  return CheckAddress("--listen_address", multicast.listen_address_, joins) &&
         CheckAddress("--bind_address", multicast.bind_address_, false) &&
         (multicast.src_address_.empty() || CheckAddress("--src_address", multicast.src_address_, joins));
}

bool SetupCfgMulticastRecovery(FeedhoundConfig& config, const po::variables_map& vm) {
  recovery::RestorerConfig& restorer = config.restorer_config_;
  // A switch, true only when given.
  restorer.recovery_check = vm.count("recovery_check") > 0;
  // The worker steps and counts with these numbers; zero or negative steps
  // would request the same range without end or ranges that cannot exist.
  if (restorer.period < 1) return Refuse("ERROR: --period must be at least 1.");
  if (restorer.count < 1) return Refuse("ERROR: --count must be at least 1.");
  if (restorer.offset < 0) return Refuse("ERROR: --offset must not be negative.");
  if (restorer.repeat < 0) return Refuse("ERROR: --repeat must not be negative.");
  return true;
}

bool SetupCfgFormat(FeedhoundConfig& config, const po::variables_map& vm) {
  // In decode mode --format has a default, so it is always copied. tcp_recovery registers no
  // --format, so the count is zero there and output_file_format_ keeps its initial "json".
  if (vm.count("format")) config.output_file_format_ = vm["format"].as<std::string>();
  return true;
}

bool SetupCfgTcpRecovery(FeedhoundConfig& config, const po::variables_map& vm) {
  TcpRecoveryConfig& tcp = config.tcp_recovery_config_;
  // Without --address the field stays empty and is refused on the next line, as is an address
  // typed as an empty string.
  if (vm.count("address")) tcp.address_ = vm["address"].as<std::string>();
  if (tcp.address_.empty()) return Refuse("ERROR: No address with --address does not make sense.");
  // Both options have defaults, so both are always present; the text is stored before it is
  // checked.
  tcp.beginSeqNo_ = vm["begin"].as<std::string>();
  tcp.endSeqNo_ = vm["end"].as<std::string>();
  // --begin is checked first; a bad --begin stops the step before --end is examined.
  return CheckSeqNum("--begin", tcp.beginSeqNo_) && CheckSeqNum("--end", tcp.endSeqNo_);
}

// Runs last in every chain because it depends on values that earlier steps set: dump_file_ from
// SetupCfgCommon and output_file_format_ from SetupCfgFormat.
bool SetupSensorFlags(FeedhoundConfig& config, const po::variables_map& vm) {
  FeedhoundFlags& flags = config.sensor_flags_;
  // True when the name is in the map; for a switch, that means it was typed.
  const auto given = [&vm](const char* name) { return vm.count(name) > 0; };
  switch (config.mode_) {
    case SENSOR_MODES::dump:
      // Dump mode registers --recovery through InitRecoveryOptions, so the option can be given
      // there and has to be refused here.
      if (given("recovery")) {
        return Refuse("ERROR: Option --recovery not supported with 'dump' command. Use 'decode' command.");
      }
      flags.with_timestamp_preamble = given("with_timestamp_preamble");
      flags.with_gzip = given("with_gzip");
      flags.add_recovery = false;
      break;
    case SENSOR_MODES::decode:
      flags.from_file = given("file");
      flags.with_timestamp = given("with_timestamp");
      flags.with_timestamp_preamble = given("with_timestamp_preamble");
      flags.with_time_diff = given("with_time_diff");
      flags.add_recovery = given("recovery");
      // A file needs exactly one type switch: "--file x -p -b" and "--file x" alone are both
      // refused. Without --file the two switches are not read and their flags stay false.
      if (flags.from_file) {
        flags.file_pcap_dump = given("pcap_dump");
        flags.file_bin_dump = given("bin_dump");
        if (flags.file_pcap_dump && flags.file_bin_dump) {
          return Refuse("ERROR: Only one of --pcap_dump/--bin_dump can be used.");
        }
        if (!flags.file_pcap_dump && !flags.file_bin_dump) {
          return Refuse("ERROR: There is no dump file type. Select one of --pcap_dump/--bin_dump.");
        }
      }
      break;
    case SENSOR_MODES::analyse:
      flags.from_file = given("file");
      flags.analyse_gaps = given("gaps");
      flags.stat_collector = given("stat_collector");
      flags.check_order = given("check_order");
      break;
    default:
      break;
  }
  // Only decode and tcp_recovery check the format, and only against VELTA_FORMAT, so "json" and
  // "ts-json" pass and any other text is refused.
  if ((config.mode_ == SENSOR_MODES::decode || config.mode_ == SENSOR_MODES::tcp_recovery) &&
      !VELTA_FORMAT::validateFormat(config.output_file_format_)) {
    std::cerr << "Unknown format is not supported: " << config.output_file_format_ << std::endl;
    std::cerr << "See 'tidewatch --help'." << std::endl;
    return false;
  }
  // Reached with --file "": from_file is true, but the path copied by SetupCfgCommon is empty.
  if (flags.from_file && config.dump_file_.empty()) {
    return Refuse("ERROR: No path with --file does not make sense.");
  }
  return true;
}

// Builds the chain for the mode and runs its steps in order, stopping at the first refusal; the
// config is then left partly filled.
bool SetupSensorConfig(FeedhoundConfig& config, const po::variables_map& vm) {
  using Step = bool (*)(FeedhoundConfig&, const po::variables_map&);
  std::vector<Step> chain;
  switch (config.mode_) {
    case SENSOR_MODES::decode:
      chain = {SetupCfgGeneral,           SetupCfgCommon, SetupCfgDecode,  SetupCfgMulticastReceiver,
               SetupCfgMulticastRecovery, SetupCfgFormat, SetupSensorFlags};
      break;
    case SENSOR_MODES::dump:
    case SENSOR_MODES::analyse:
      chain = {SetupCfgGeneral, SetupCfgCommon, SetupCfgMulticastReceiver, SetupCfgMulticastRecovery,
               SetupSensorFlags};
      break;
    case SENSOR_MODES::tcp_recovery:
      chain = {SetupCfgGeneral, SetupCfgTcpRecovery, SetupCfgFormat, SetupSensorFlags};
      break;
    // An unknown mode gets no chain and no message.
    case SENSOR_MODES::unknow:
      return false;
  }
  for (Step step : chain) {
    if (!step(config, vm)) return false;
  }
  return true;
}

bool ReadSensorConfig(FeedhoundConfig& config, int argc, char** argv) {
  po::options_description common(kUsage);
  common.add_options()
      ("help,h", "produce help message")
      ("log_file", po::value<std::string>(),
       "File for logging statistics on processed messages. Used std::cout if not specified.")
      ("add_log_creation_time", "Add creation time to the log file name. Default value: true");

  po::options_description general("General options");
  general.add_options()
      ("mode", po::value<std::string>(),
       "These are common Sensor modes used in various situations:\n"
       "  decode         Decode messages.\n"
       "  dump           Dump row messages.\n"
       "  tcp_recovery   TCP Recovery client.\n")
      ("args", po::value<std::vector<std::string>>(), "Mode arguments");
  po::positional_options_description positional;
  // The first positional token becomes the mode, and every later one goes to args.
  positional.add("mode", 1).add("args", -1);

  // First pass: only the mode word; every other token is kept for the second.
  po::variables_map vm;
  // allow_unregistered keeps unknown options instead of throwing, so mode-specific options survive
  // the first pass.
  const po::parsed_options first =
      po::command_line_parser(argc, argv).options(general).positional(positional).allow_unregistered().run();
  po::store(first, vm);

  std::string modeWord = ModeName(SENSOR_MODES::unknow);
  if (vm.count("mode")) modeWord = vm["mode"].as<std::string>();

  po::options_description modeDesc(kLineLength, kMinDescriptionWidth);
  modeDesc.add(common);
  // Stays unknow unless the word matches a mode below.
  config.mode_ = SENSOR_MODES::unknow;
  // Only decode, dump and tcp_recovery can be selected here; the recovery group is added to decode
  // and dump only.
  if (modeWord == ModeName(SENSOR_MODES::decode)) {
    InitDecodeOptions(modeDesc);
    InitRecoveryOptions(modeDesc, config);
    config.mode_ = SENSOR_MODES::decode;
  } else if (modeWord == ModeName(SENSOR_MODES::dump)) {
    InitDumpOptions(modeDesc);
    InitRecoveryOptions(modeDesc, config);
    config.mode_ = SENSOR_MODES::dump;
  } else if (modeWord == ModeName(SENSOR_MODES::tcp_recovery)) {
    InitTcpRecoveryOptions(modeDesc);
    config.mode_ = SENSOR_MODES::tcp_recovery;
  } else if (modeWord.empty()) {
    common.add(general);
    std::cout << common << std::endl;
    return false;
  } else {
    // Any other word is reported on standard error, followed by the same help.
    common.add(general);
    std::cerr << "ERROR: Unsupported mode: " << modeWord << std::endl;
    std::cerr << "Available modes: decode, dump, tcp_recovery" << std::endl;
    std::cerr << common << std::endl;
    return false;
  }

  // Second pass: the mode's own options, in command-line order, without the mode word.
  std::vector<std::string> remaining = po::collect_unrecognized(first.options, po::include_positional);
  // Drops the first kept token, which is the mode word only when the mode word leads the command
  // line.
  if (!remaining.empty()) remaining.erase(remaining.begin());
  // No positional options here: a stray word after the mode word is refused.
  const po::positional_options_description noPositional;
  bool failed = false;
  try {
    // Only the chosen mode's description is used, so an option that belongs to another mode is an
    // error here.
    po::store(po::command_line_parser(remaining).options(modeDesc).positional(noPositional).run(), vm);
    // Writes the bound recovery fields; without this call config.restorer_config_ would not
    // receive the typed values or defaults.
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cout << "Current mode: " << modeWord << std::endl;
    std::cout << "ERROR: " << e.what() << std::endl;
    failed = true;
  }
  // --help stops the run even when everything parsed, after printing the mode's help.
  if (vm.count("help") || remaining.empty() || failed) {
    std::cout << modeDesc << std::endl;
    return false;
  }
  return SetupSensorConfig(config, vm);
}
