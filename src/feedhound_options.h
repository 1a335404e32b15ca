#pragma once
// The command line: `tidewatch <mode> [options]`. A first pass finds the mode
// word; a second parses the options of that mode only; then the mode's chain of
// setup steps copies the values into the configuration and refuses bad
// combinations. Help and error lines are printed here; the caller only learns
// whether the run may go on.

#include <boost/program_options.hpp>

#include "feedhound_config.h"

// True when the run may go on with `config` filled; false after help or an
// error line was printed. A first-pass parse error or a restart time that does
// not parse leaves as an exception.
bool ReadSensorConfig(FeedhoundConfig& config, int argc, char** argv);

// Runs the setup chain of config.mode_; true when every step accepted.
bool SetupSensorConfig(FeedhoundConfig& config, const boost::program_options::variables_map& vm);

// Setup steps: each copies its options into `config`, prints its own error
// line on standard error and returns false when it refuses.
bool SetupCfgGeneral(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgCommon(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgDecode(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgMulticastReceiver(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgMulticastRecovery(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgFormat(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupCfgTcpRecovery(FeedhoundConfig& config, const boost::program_options::variables_map& vm);
bool SetupSensorFlags(FeedhoundConfig& config, const boost::program_options::variables_map& vm);

// Option groups, each added to `desc` as one captioned group, except
// InitCommonOptions, which adds the common file options straight to `desc`.
void InitDecodeOptions(boost::program_options::options_description& desc);
void InitDumpOptions(boost::program_options::options_description& desc);
void InitTcpRecoveryOptions(boost::program_options::options_description& desc);
void InitMulticastReceiverOptions(boost::program_options::options_description& desc);
void InitAnalyseOptions(boost::program_options::options_description& desc);
void InitCommonOptions(boost::program_options::options_description& desc);
// Binds the recovery numbers to config.restorer_config_.
void InitRecoveryOptions(boost::program_options::options_description& desc, FeedhoundConfig& config);
