#pragma once
// The one loopback test harness: temporary directories, free ports, a multicast
// sender that stays on 127.0.0.1, a scripted TCP server on 127.0.0.1, and the
// tidewatch binary run as a child process with a deadline. Everything it makes
// it also cleans up, so tests can run in parallel under CTest.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// A port the system just handed out for UDP or TCP on 127.0.0.1.
std::uint16_t FreeUdpPort();
// Datagrams the kernel dropped, its receive buffer full, on the UDP sockets
// bound to `port` (the drops column of /proc/net/udp): what a program could
// not have received, so no count of its own can include them.
std::uint64_t KernelDropsOnUdpPort(std::uint16_t port);
// Waits until no datagram waits in the receive queue of any UDP socket bound
// to `port`: every program listening there has taken what was sent so far
// (or the kernel dropped it). How a test knows a busy program has its
// datagrams before it stops it, where a sleep would only guess.
bool WaitUntilTakenFromUdpPort(std::uint16_t port, std::chrono::milliseconds timeout = 10s);
std::uint16_t FreeTcpPort();
// A multicast group no other test process picks: 239.255.x.y from the pid and a counter.
std::string UniqueMulticastGroup();

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);

// The writing end of a named pipe it makes, for a reader under test that
// opens the pipe as a file: the reader then waits for every line, as on a
// file that takes long to read, and sees its end only when the writer closes.
class PipeWriter {
 public:
  explicit PipeWriter(std::filesystem::path path);
  // Closes the pipe; a reader still waiting to open it is let go first.
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Waits until the reader has opened the pipe.
  bool Open(std::chrono::milliseconds timeout = 5s);
  // Writes `line` and a line end; false when the pipe is not open or full.
  bool Line(const std::string& line);
  // Writes `line` every few milliseconds until `done` holds (true) or
  // `timeout` passes (false); the pipe stays open either way.
  bool FeedUntil(const std::string& line, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = 5s);
  void Close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool opened_ = false;
};

// Sends datagrams to a group through the loopback interface only.
class MulticastSender {
 public:
  MulticastSender(const std::string& group, std::uint16_t port);
  ~MulticastSender();
  MulticastSender(const MulticastSender&) = delete;
  MulticastSender& operator=(const MulticastSender&) = delete;
  void Send(const void* data, std::size_t size);
  void Send(const std::vector<std::uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }
  void Send(const std::string& bytes) { Send(bytes.data(), bytes.size()); }
  // Several datagrams in one system call where the system offers one (for
  // load generators); each element is one datagram.
  void SendBatch(const std::vector<std::string>& datagrams);

 private:
  int fd_ = -1;
  std::string group_;
  std::uint16_t port_;
};

// One accepted connection of a LoopbackTcpServer, seen from the server side.
class TcpPeer {
 public:
  explicit TcpPeer(int fd) : fd_(fd) {}
  // Exactly n bytes, or nothing when the peer closed or `timeout` passed first.
  std::optional<std::vector<std::uint8_t>> ReadExact(std::size_t n, std::chrono::milliseconds timeout = 5s);
  // Whatever arrives until the peer closes or `timeout` passes.
  std::vector<std::uint8_t> ReadUntilClose(std::chrono::milliseconds timeout = 5s);
  // The bytes up to and including the first `terminator` (a line end, a
  // protocol's trailer), or nothing when the peer closed or `timeout` passed first.
  std::optional<std::string> ReadUntil(std::string_view terminator, std::chrono::milliseconds timeout = 5s);
  bool Write(const void* data, std::size_t size);
  bool Write(const std::vector<std::uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // Whether the peer closed its side within `timeout`.
  bool PeerClosed(std::chrono::milliseconds timeout = 5s);
  void Close();
  // Ends the connection with a reset (SO_LINGER 0) instead of an orderly close.
  void Reset();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Listens on 127.0.0.1 and runs `script` on its own thread for each accepted
// connection, one after the other, closing the connection after the script.
class LoopbackTcpServer {
 public:
  using Script = std::function<void(TcpPeer&)>;
  explicit LoopbackTcpServer(Script script);
  ~LoopbackTcpServer();
  LoopbackTcpServer(const LoopbackTcpServer&) = delete;
  LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  void Loop();
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  Script script_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// What a child gets instead of the usual: its standard output or error on a
// descriptor of the test's (a pipe nobody reads, one whose reader is gone) or
// closed (kClosedStream, as `>&-` does), its standard input closed, and a
// file-size limit (RLIMIT_FSIZE, bytes).
inline constexpr int kClosedStream = -2;
struct ChildSetup {
  int stdoutFd = -1;  // -1: a file the test reads with Stdout()
  int stderrFd = -1;  // -1: a file the test reads with Stderr()
  std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
  bool stdinClosed = false;  // else /dev/null
};

// The tidewatch binary (or another program) as a child process whose standard
// output and error go to files. It starts clean: no signal blocked, SIGPIPE
// and SIGXFSZ at their default actions. The destructor kills a child still
// running.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args,
                        std::filesystem::path workdir = std::filesystem::current_path(), ChildSetup setup = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int sig);
  // The exit status, or nothing when the child did not end within `timeout`
  // (a child killed by a signal gives 128 + the signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);
  bool Running();
  int Pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  TempDir io_;
};

// Runs `args` to its end (at most `timeout`) and collects everything.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult RunProgram(std::vector<std::string> args, std::chrono::milliseconds timeout = 20s,
              std::filesystem::path workdir = std::filesystem::current_path());

// Whether the program `pid` has blocked its stop signals, so that SIGTERM is
// a stop request from now on, not the end the default action makes.
bool StopSignalsBlocked(int pid);

#ifdef TIDEWATCH_BINARY
inline std::string TidewatchBinary() { return TIDEWATCH_BINARY; }
#endif

}  // namespace testsupport
