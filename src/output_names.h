#pragma once
// Names of what a sensor writes to disk: the dated run directory, each feed's
// directory in it, and each connection's file stem.

#include <string>

#include "feedhound_config.h"
#include "xml/data_feed.h"

// Local time now as YYYY-MM-DDTHH_MM_SS, or YYYY-MM-DDTHH_MM when
// `dump_dir_without_seconds` is true.
std::string CurrentTime(bool dump_dir_without_seconds);

// Makes the feed's output directory config.GetDumpPath() + "/" + feed.name_
// (and every missing directory above it) and returns its path. The feed's
// directory itself is created atomically, so two runs or two feeds can never
// share one: if anything is already there it throws std::runtime_error
// "Directory already exists: " + path. File-system failures throw
// boost::system::system_error.
std::string CreateDumpDirectory(const FeedhoundConfig& config, const DataFeed& feed);

// The JSON output of a recorded-file decode (--file): --out plus ".json" for a
// capture (the capture's path plus ".json" without --out), the dump's path
// plus ".txt" for a raw dump.
std::string RecordedFileOutputName(const FeedhoundConfig& config);

// Whether writing to `a` and writing to `b` would land in one file: the same
// file (device and inode) when both exist, else the same absolute path once
// normalised (the parent directory resolved with its links followed, then the
// file name; a last link followed too, also one to a file not made yet). So
// "./x.json", "x.json" and its absolute path are one file, made yet or not.
bool NamesOneFile(const std::string& a, const std::string& b);

// Refuses a run two of whose files would be one (NamesOneFile): the log file
// `logFile` (empty: none) and the input (the recorded file, or the
// configuration of a live run), the log file and a recorded-file decode's
// output, that output and its input. Opening the log file or the output
// empties it, and two writers interleave in one file, so this comes before
// anything is opened. std::invalid_argument naming both files.
void CheckFilesDistinct(const FeedhoundConfig& config, const std::string& logFile);

// Refuses a recorded-file decode whose output `output` is one of the files
// its log lines go to: the log file (when the run has one), standard output
// or standard error, by device and inode, so also where names cannot tell (a
// bind mount, a working directory too long to resolve, `> out.json`). Called
// before the output is opened (a standard stream the shell made the output)
// and again once it is open, before anything is written to it or to the log.
// A terminal or the null device is shared by design and never refused.
// std::invalid_argument naming both files.
void CheckOutputIsNoLogStream(const std::string& output);

// tcp_recovery prints its JSON on standard output: a log file that is
// standard output (however it is named) is refused before it is opened,
// which would empty it. std::invalid_argument naming both.
void CheckLogFileIsNotStandardOutput(const std::string& logFile);

// directory + "/" + connection.GetName(); each writer adds its own extension.
std::string GetDumpFileName(const std::string& directory, const Connection& connection);

// Refuses a configuration that names one feed twice (two MarketDataGroup
// elements of one name): both would make and write one directory, so the
// sensor is not built. std::invalid_argument naming the feed. Called right
// after the configuration is read, before anything is made on disk.
void CheckFeedsDistinct(const FeedhoundConfig& config, const DataFeeds& feeds);

// Refuses a feed two of whose outputs would be one file: the same "UDP/IP"
// connection twice, or one named like the feed's recovery file (decode with
// --recovery). Two writers on one file lose and double records without a
// word, so the sensor is not built: std::invalid_argument naming the file.
// Called before anything is made on disk.
void CheckOutputsDistinct(const FeedhoundConfig& config, const DataFeed& feed);
