// Configuration files and addresses the program must refuse, through the real
// binary: status 1, one error naming what was refused, and nothing made,
// bound or connected on the way.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace {

using testsupport::RunProgram;
using testsupport::TidewatchBinary;

std::string Config(const std::string& type, const std::string& protocol, const std::string& port,
                   const std::string& ip = "239.1.2.3", const std::string& srcIp = "") {
  // The src-ip element is written only when srcIp is given, so only the cases that test a bad
  // src-ip carry it.
  const std::string source = srcIp.empty() ? "" : "<src-ip>" + srcIp + "</src-ip>";
  return "<configuration><MarketDataGroup feedType=\"F\"><connections><connection><type>" + type +
         "</type><feed>A</feed><protocol>" + protocol + "</protocol>" + source + "<ip>" + ip + "</ip><port>" + port +
         "</port></connection></connections></MarketDataGroup></configuration>";
}

// The last line of standard error (the error the entry point caught).
std::string LastLine(const std::string& err) {
  // The end skips one trailing newline. For "a\nb\n" (size 4), end is 3.
  const std::size_t end = err.empty() || err.back() != '\n' ? err.size() : err.size() - 1;
  // The search starts before end, so the trailing newline is never found. For "a\nb\n" it finds
  // the newline at 1, and the result is substr(2, 1), which is "b".
  const std::size_t begin = err.rfind('\n', end == 0 ? 0 : end - 1);
  // With no earlier newline, the line starts at 0. For "x\n", end is 1 and the result is "x".
  return err.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

// Fifty thousand nested elements go far past the 256 levels the message names. The test checks
// three things: the loader's detailed reason appears somewhere in standard error, the caught
// exception is the last line, and no dump directory is created.
TEST(RefusedInput, AConfigurationNestedTooDeepEndsWithStatusOne) {
  testsupport::TempDir dir;
  std::string deep = "<configuration>";
  // Only opening tags are added here; the matching closing tags follow, so the file is well formed
  // apart from its depth.
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  testsupport::WriteFile(dir / "deep.xml", deep + "</configuration>");
  const std::string path = (dir / "deep.xml").string();
  const auto r = RunProgram({TidewatchBinary(), "decode", "--config", path, "--dump_path", (dir / "out").string()});
  EXPECT_EQ(r.status, 1);
  // Only the presence of the detailed message is checked, because other output may come before or
  // after it on standard error.
  EXPECT_NE(r.err.find("Could not load file: " + path + " Error: Elements nested deeper than 256 levels\n"),
            std::string::npos)
      << r.err;
  // The last line holds only the shorter message the entry point caught, without the parser's
  // reason.
  EXPECT_EQ(LastLine(r.err), "std::exception: Could not load file: " + path);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Each case puts a port that is out of range or not a number on the only connection. The cases
// cover both modes, a Snapshot connection, and a TCP connection run with --recovery.
TEST(RefusedInput, AUsedConnectionsPortMustBe1To65535) {
  struct Case {
    std::string mode, type, protocol, port, flag;
  } cases[] = {
      {"decode", "Incremental", "UDP/IP", "70000", ""},
      {"decode", "Incremental", "UDP/IP", "-1", ""},
      {"decode", "Snapshot", "UDP/IP", "abc", ""},
      {"decode", "Incremental", "UDP/IP", "0", ""},
      {"dump", "Incremental", "UDP/IP", "65536", ""},
      {"decode", "Historical Replay", "TCP/IP", "99999", "--recovery"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "c.xml", Config(c.type, c.protocol, c.port));
    const std::string path = (dir / "c.xml").string();
    // The arguments match a normal run; a case's flag is appended only when it has one.
    std::vector<std::string> args{TidewatchBinary(), c.mode, "--config", path, "--dump_path", (dir / "out").string()};
    if (!c.flag.empty()) args.push_back(c.flag);
    const auto r = RunProgram(args);
    EXPECT_EQ(r.status, 1) << c.port;
    // The connection name in this message is type, feed and ip joined by underscores, with no
    // port, unlike the address messages below.
    EXPECT_EQ(LastLine(r.err), "std::exception: Bad port in configuration file " + path + ": feed \"F\", connection \"" +
                                   c.type + "_A_239.1.2.3\", port \"" + c.port +
                                   "\": expected a whole number from 1 to 65535.")
        << r.err;
    // The refusal comes before the dump path is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.port;
  }
}

// Two MarketDataGroup elements naming one feed would make and write one
// directory: refused as soon as the file is read, before anything is made.
TEST(RefusedInput, AFeedGivenTwiceIsRefusedBeforeAnythingIsMade) {
  testsupport::TempDir dir;
  // One group with a valid port, so only the repeated feed can cause the refusal.
  const std::string group = Config("Incremental", "UDP/IP", "16001");
  // Cuts away the outer tags. The start is the 15 characters of "<configuration>", and the length
  // is the total minus both tags (31 characters), which leaves just the MarketDataGroup element.
  const std::string inner = group.substr(std::string("<configuration>").size(),
                                         group.size() - std::string("<configuration></configuration>").size());
  // Two identical groups, both naming feed type "F".
  testsupport::WriteFile(dir / "c.xml", "<configuration>" + inner + inner + "</configuration>");
  const std::string path = (dir / "c.xml").string();
  for (const char* mode : {"decode", "dump"}) {
    const auto r = RunProgram({TidewatchBinary(), mode, "--config", path, "--dump_path", (dir / "out").string()});
    EXPECT_EQ(r.status, 1) << mode;
    // The whole of standard error is compared, so the refusal must be the only thing printed.
    EXPECT_EQ(r.err, "std::exception: Configuration file " + path +
                         " gives the feed \"F\" twice: two MarketDataGroup elements would write one directory\n")
        << mode;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << mode;
  }
}

// Every address a receiver joins by is an IPv4 address (its group a
// multicast one), and the address it binds to is an address: one that is not
// is refused with its option, or its file, feed, connection and element, and
// the value, before any folder is made.
TEST(RefusedInput, AReceiversAddressMustBeWhatItTakesBeforeAnythingIsMade) {
  struct Case {
    std::string mode, ip, srcIp;
    std::vector<std::string> options;
    // The path is known only inside the loop, so the expected text holds {path} until it is
    // replaced there. Option errors start with "ERROR:", configuration errors with
    // "std::exception:".
    std::string error;  // {path} is the configuration file
  } cases[] = {
      {"decode", "239.1.2.3", "", {"--listen_address", "999.1.1.1"},
       "ERROR: --listen_address: Bad address \"999.1.1.1\": expected an IPv4 address such as 192.0.2.1."},
      {"dump", "239.1.2.3", "", {"--bind_address", "abc"},
       "ERROR: --bind_address: Bad address \"abc\": expected an IPv4 or IPv6 address such as 192.0.2.1 or "
       "2001:db8::1."},
      {"decode", "239.1.2.3", "", {"--bind_address", "1.2.3.4.5"},
       "ERROR: --bind_address: Bad address \"1.2.3.4.5\": expected an IPv4 or IPv6 address such as 192.0.2.1 or "
       "2001:db8::1."},
      {"dump", "239.1.2.3", "", {"--bind_address", "::", "--src_address", "::1"},
       "ERROR: --src_address: Bad address \"::1\": expected an IPv4 address such as 192.0.2.1."},
      {"decode", "239.1.2.3", "", {"--src_address", "xyz"},
       "ERROR: --src_address: Bad address \"xyz\": expected an IPv4 address such as 192.0.2.1."},
      {"dump", "239.1.2.3", "", {"--listen_address", "::1"},
       "ERROR: --listen_address: Bad address \"::1\": expected an IPv4 address such as 192.0.2.1."},
      {"decode", "abc", "", {},
       "std::exception: Bad address in configuration file {path}: feed \"F\", connection \"Incremental_A_abc_16001\", "
       "ip \"abc\": expected an IPv4 multicast group address, from 224.0.0.0 to 239.255.255.255."},
      {"dump", "10.1.2.3", "", {},
       "std::exception: Bad address in configuration file {path}: feed \"F\", connection "
       "\"Incremental_A_10.1.2.3_16001\", ip \"10.1.2.3\": expected an IPv4 multicast group address, from "
       "224.0.0.0 to 239.255.255.255."},
      {"decode", "ff02::1", "", {"--listen_address", "127.0.0.1"},
       "std::exception: Bad address in configuration file {path}: feed \"F\", connection "
       "\"Incremental_A_ff02::1_16001\", ip \"ff02::1\": expected an IPv4 multicast group address, from "
       "224.0.0.0 to 239.255.255.255."},
      {"dump", "239.1.2.3", "xyz", {},
       "std::exception: Bad address in configuration file {path}: feed \"F\", connection "
       "\"Incremental_A_239.1.2.3_16001\", src-ip \"xyz\": expected an IPv4 address such as 192.0.2.1."},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    // Every case uses the valid port 16001, so only the address is at fault, and each connection
    // name ends in _16001.
    testsupport::WriteFile(dir / "c.xml", Config("Incremental", "UDP/IP", "16001", c.ip, c.srcIp));
    const std::string path = (dir / "c.xml").string();
    std::vector<std::string> args{TidewatchBinary(), c.mode, "--config", path, "--dump_path", (dir / "out").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string shown = c.mode + " ip " + c.ip + " src-ip " + c.srcIp;
    const auto r = RunProgram(args);
    std::string error = c.error;
    // Six is the length of "{path}"; each message holds at most one placeholder.
    if (const auto at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, path);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // Standard error must be exactly the one error line, and standard output must be empty
    // (checked just above).
    EXPECT_EQ(r.err, error + "\n") << shown;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << shown;
  }
}

TEST(RefusedInput, TheRecoveryServerPortMustBe1To65535) {
  // A server on a free port P: P + 65536 names no port, and must not reach P.
  testsupport::LoopbackTcpServer server([](testsupport::TcpPeer&) {});
  // A port of P + 65536 cut to 16 bits would be P itself. For example, P = 40000 gives "105536".
  // Checking accepted() at the end shows no such value was wrapped onto the server.
  const std::string wrapped = std::to_string(server.port() + 65536);
  // The other values are the edges 0 and 65536 and a plainly large 99999.
  for (const std::string& port : {wrapped, std::string("99999"), std::string("0"), std::string("65536")}) {
    const std::string address = "127.0.0.1:" + port;
    // The begin and end values are valid, so only the port is at fault.
    const auto r = RunProgram({TidewatchBinary(), "tcp_recovery", "-a", address, "--begin", "1", "--end", "2"});
    EXPECT_EQ(r.status, 1) << address;
    EXPECT_EQ(r.out, "") << address;
    EXPECT_EQ(r.err, "std::exception: Bad port \"" + port + "\" in recovery server address \"" + address +
                         "\": expected a whole number from 1 to 65535.\n");
  }
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
