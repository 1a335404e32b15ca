/*
 * Unit tests for the sensor configuration record. They cover the values a freshly built config
 * holds, the mode-name table, exact matching of format names and the timestamped dump path. Each
 * test builds its own FeedhoundConfig, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <regex>

#include "feedhound_config.h"

namespace {

TEST(FeedhoundConfig, FreshValues) {
  FeedhoundConfig config;
  EXPECT_EQ(config.mode_, SENSOR_MODES::unknow);
  EXPECT_EQ(ModeName(config.mode_), "unknow");
  EXPECT_EQ(config.output_file_format_, "json");
  EXPECT_TRUE(config.add_log_creation_time_);
  // Having no restart is a zero duration paired with the text no_restart.
  EXPECT_EQ(config.restartTime_.total_microseconds(), 0);
  EXPECT_EQ(config.sRestartTime_, "no_restart");
  EXPECT_EQ(config.delay_, 1000);
  EXPECT_EQ(config.initial_dump_path_, "./dump");
  EXPECT_EQ(config.multicast_config_.receiveBufSize_, 65536);
  EXPECT_EQ(config.multicast_config_.config_path_, "./configuration.xml");
  EXPECT_EQ(config.multicast_config_.templates_path_, "./templates.xml");
  EXPECT_EQ(config.tcp_recovery_config_.beginSeqNo_, "0");
  EXPECT_EQ(config.restorer_config_.period, 0);
  EXPECT_EQ(config.restorer_config_.repeat, 0);
  EXPECT_FALSE(config.restorer_config_.recovery_check);
  EXPECT_FALSE(config.sensor_flags_.from_file);
}

TEST(FeedhoundConfig, ModeTableFollowsTheEnumeration) {
  EXPECT_EQ(ModeName(SENSOR_MODES::decode), "decode");
  EXPECT_EQ(ModeName(SENSOR_MODES::dump), "dump");
  EXPECT_EQ(ModeName(SENSOR_MODES::analyse), "analyse");
  EXPECT_EQ(ModeName(SENSOR_MODES::tcp_recovery), "tcp_recovery");
}

TEST(FeedhoundConfig, VeltaFormatNamesAreWholeAndCaseSensitive) {
  EXPECT_TRUE(VELTA_FORMAT::validateFormat("json"));
  EXPECT_TRUE(VELTA_FORMAT::validateFormat("ts-json"));
  // Validation is a whole, case-sensitive match, so empty, upper-case, run-together, padded and
  // other-format names all fail.
  for (const char* bad : {"", "JSON", "tsjson", "json ", "quickfast"}) {
    EXPECT_FALSE(VELTA_FORMAT::validateFormat(bad)) << bad;
  }
  EXPECT_TRUE(FAST_FORMAT::validateFormat("quickfast"));
}

TEST(FeedhoundConfig, DumpPathEndsWithTheTime) {
  FeedhoundConfig config;
  config.initial_dump_path_ = "";
  // regex_match must cover the whole string. With an empty base the path is exactly a slash and a
  // stamp: date, T, then hours, minutes and seconds joined by underscores.
  EXPECT_TRUE(std::regex_match(config.GetDumpPath(), std::regex(R"(/\d{4}-\d\d-\d\dT\d\d_\d\d_\d\d)")))
      << config.GetDumpPath();
  config.initial_dump_path_ = "out";
  // Without seconds the stamp ends at the minutes and follows the base and a slash.
  config.dump_dir_without_seconds_ = true;
  EXPECT_TRUE(std::regex_match(config.GetDumpPath(), std::regex(R"(out/\d{4}-\d\d-\d\dT\d\d_\d\d)")))
      << config.GetDumpPath();
}

}  // namespace
