/*
 * Gives tests throwaway resources on one host: temporary directories, free ports, a FIFO writer, a
 * multicast sender kept on loopback, a scripted TCP server, and child processes with deadlines.
 * Each blocking wait is bounded by a steady_clock deadline fixed when the call starts, either
 * through poll in Readable or by re-checking a condition every few milliseconds as WaitFor does.
 * ChildProcess owns a TempDir holding its stdout and stderr files, read back with ReadFile.
 * LoopbackTcpServer hands each accepted socket, as a TcpPeer, to its script on one server thread.
 * UDP queue and drop counts come from parsing /proc/net/udp, and blocked signals from
 * /proc/<pid>/status.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Appends strerror(errno), so it must be called straight after the failing system call, before
// anything else can overwrite errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Port 0 asks bind to pick a port; both port and address are put in network byte order.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds port 0 so the kernel picks a port, reads the number back with getsockname, then closes the
// socket so the caller can bind that port itself.
std::uint16_t FreePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in a = Loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Waits until fd is readable or the deadline passes.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  // The remaining time is recomputed on each pass, so a poll cut short by EINTR and retried never
  // stretches the wait past the deadline. Any revents, including hang-up or error, returns true;
  // the caller's recv then reports the close or the error.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast rounds down to whole milliseconds: a deadline under 1 ms away gives poll a timeout
    // of 0, which is one check that does not block.
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// The name joins the pid, a process-wide counter and a random number. create_directory returns
// false when the name already exists, so the loop tries again with the next counter value; any
// other filesystem error throws out of the constructor.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("tidewatch-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd() % 100000));
    if (fs::create_directory(path_)) break;
  }
}

// The error_code overload keeps the destructor from throwing; a directory that cannot be removed
// is left behind silently.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened yields an empty string: copying an empty rdbuf inserts nothing,
// which only sets failbit on the string stream.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file; binary mode writes the bytes unchanged. Write errors are not
// reported.
void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

namespace {

// What the kernel's table of UDP sockets says of the sockets bound to `port`,
// summed: the bytes waiting in their receive queues and the datagrams dropped.
struct UdpPortState {
  std::uint64_t queued = 0;
  std::uint64_t drops = 0;
};
// Adds up every line whose local port matches, so all sockets on the port count together, whatever
// address each is bound to. Lines whose address or queue field has no colon, or that have no
// trailing field, are skipped.
UdpPortState ReadUdpPortState(std::uint16_t port) {
  // "sl local_address rem_address st tx_queue:rx_queue ... drops", the
  // addresses as hex "ADDR:PORT", the queues as hex.
  std::ifstream table("/proc/net/udp");
  std::string line;
  // The first line holds column names, not a socket.
  std::getline(table, line);  // the heading
  UdpPortState state;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, last, field;
    // The fifth token is "tx_queue:rx_queue"; only the part after the colon, the receive queue, is
    // summed.
    fields >> slot >> local >> remote >> st >> queues;
    while (fields >> field) last = field;
    const auto colon = local.find(':');
    const auto queuesColon = queues.find(':');
    if (colon == std::string::npos || queuesColon == std::string::npos || last.empty()) continue;
    // The port after the colon is hex: "0100007F:4E20" gives 0x4E20, which is 20000.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    state.queued += std::stoull(queues.substr(queuesColon + 1), nullptr, 16);
    // The drops count is decimal, unlike the hex queue and port fields.
    state.drops += std::stoull(last);
  }
  return state;
}

}  // namespace

std::uint64_t KernelDropsOnUdpPort(std::uint16_t port) { return ReadUdpPortState(port).drops; }

// Polls every 5 ms through WaitFor. With no socket bound to the port the sum is 0, so the wait
// succeeds at once.
bool WaitUntilTakenFromUdpPort(std::uint16_t port, std::chrono::milliseconds timeout) {
  return WaitFor([port] { return ReadUdpPortState(port).queued == 0; }, timeout);
}

std::uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }

std::string UniqueMulticastGroup() {
  static std::atomic<unsigned> counter{1};
  const unsigned n = (static_cast<unsigned>(::getpid()) * 7u + counter++) % (250u * 250u);
  return "239.255." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

// done is checked before the deadline is, so it runs at least once even with a zero timeout, and a
// true result is never lost to a late deadline check.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// mkfifo fails, and the constructor throws, when the path already exists.
PipeWriter::PipeWriter(std::filesystem::path path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) Fail("mkfifo");
}

// Open gives a reader at most one second to appear; if none does, Close finds nothing open and
// does nothing.
PipeWriter::~PipeWriter() {
  // A reader blocked in its open would never return: let it open, then see the end.
  if (!opened_) Open(1s);
  Close();
}

// Calling it again while the pipe is open returns true without reopening. The descriptor keeps
// O_NONBLOCK, so a write to a full pipe fails instead of blocking, which is how Line reports
// "full".
bool PipeWriter::Open(std::chrono::milliseconds timeout) {
  if (fd_ >= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Without a reader a write-only open that does not block fails at once.
  while ((fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    // ENXIO means no reader has the pipe open yet, so the open is retried every millisecond; any
    // other error, or the deadline, ends the wait.
    if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  // opened_ stays true after Close, so a closed writer is never reopened by the destructor.
  opened_ = true;
  return true;
}

// SIGPIPE is blocked only on this thread and only around the write, and the caller's signal mask
// is restored afterwards. A short write also returns false, and the unwritten rest is not retried.
bool PipeWriter::Line(const std::string& line) {
  if (fd_ < 0) return false;
  const std::string whole = line + "\n";
  // A reader that has gone makes the write fail, not end the test program.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const ssize_t written = ::write(fd_, whole.data(), whole.size());
  if (written < 0 && errno == EPIPE) {
    // A zero timeout makes sigtimedwait take the pending SIGPIPE without waiting, so restoring the
    // mask below cannot deliver it and end the process.
    const timespec now{};
    ::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written == static_cast<ssize_t>(whole.size());
}

// Write failures are ignored; the loop keeps writing until done holds. done is checked before each
// write, so a condition that already holds writes nothing.
bool PipeWriter::FeedUntil(const std::string& line, const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Line(line);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A reader sees end of file only once every writer has closed the pipe.
void PipeWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Only the choice of loopback as the outgoing interface is required and throws on failure.
// Loopback delivery, TTL and buffer size are set without checking the result.
MulticastSender::MulticastSender(const std::string& group, std::uint16_t port) : group_(group), port_(port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) Fail("socket");
  in_addr iface{};
  iface.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) Fail("IP_MULTICAST_IF");
  unsigned char loop = 1, ttl = 0;
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  // TTL 0 keeps every datagram on this host.
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // Requests a 4 << 20 = 4194304-byte send buffer so bursts from SendBatch fit; the kernel may cap
  // it.
  int sndbuf = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
}

MulticastSender::~MulticastSender() {
  if (fd_ >= 0) ::close(fd_);
}

// The destination is rebuilt from the group text on each call. A datagram sent only in part, or
// not at all, throws.
void MulticastSender::Send(const void* data, std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  ::inet_pton(AF_INET, group_.c_str(), &to.sin_addr);
  if (::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(size)) {
    Fail("sendto " + group_);
  }
}

// All headers share the one destination `to`, and each iovec points into the caller's strings,
// which outlive the call. An empty batch makes no system call.
void MulticastSender::SendBatch(const std::vector<std::string>& datagrams) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  ::inet_pton(AF_INET, group_.c_str(), &to.sin_addr);
  std::vector<iovec> iov(datagrams.size());
  std::vector<mmsghdr> messages(datagrams.size());
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    iov[i] = {const_cast<char*>(datagrams[i].data()), datagrams[i].size()};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  for (std::size_t sent = 0; sent < messages.size();) {
    // sendmmsg may send fewer messages than asked, so the next call starts at the first unsent
    // one.
    const int n = ::sendmmsg(fd_, messages.data() + sent, static_cast<unsigned>(messages.size() - sent), 0);
    if (n <= 0) Fail("sendmmsg " + group_);
    sent += static_cast<std::size_t>(n);
  }
}

// One deadline covers all reads. n of 0 returns an empty vector without polling. On a close or
// timeout, bytes already read are dropped.
std::optional<std::vector<std::uint8_t>> TcpPeer::ReadExact(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    if (!Readable(fd_, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// Returns what arrived whether the peer closed or the deadline passed; the two cases cannot be
// told apart from the result.
std::vector<std::uint8_t> TcpPeer::ReadUntilClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  while (Readable(fd_, deadline)) {
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// An empty terminator matches at once and returns an empty string without reading.
std::optional<std::string> TcpPeer::ReadUntil(std::string_view terminator, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  // One byte at a time, so nothing behind the terminator is taken.
  while (out.size() < terminator.size() ||
         std::string_view(out).substr(out.size() - terminator.size()) != terminator) {
    if (!Readable(fd_, deadline)) return std::nullopt;
    char c;
    if (::recv(fd_, &c, 1, 0) != 1) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of SIGPIPE. The loop
// continues after partial sends; a size of 0 returns true.
bool TcpPeer::Write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

// Data still arriving is read and dropped; a recv error such as a reset counts as closed, like an
// orderly end of stream.
bool TcpPeer::PeerClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t buf[256];
  while (Readable(fd_, deadline)) {
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return true;
  }
  return false;
}

void TcpPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpPeer::Reset() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes the close that follows discard unsent data and send a
  // reset.
  const linger now{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  Close();
}

LoopbackTcpServer::LoopbackTcpServer(Script script) : script_(std::move(script)) {
  // Close-on-exec: a child process started while the server runs must not
  // keep its port listening once the server has gone, so that a test can
  // have the port refuse connections by letting the server go.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Fail("socket");
  // SO_REUSEADDR lets the bind succeed even with old connections on the port still in TIME_WAIT.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("bind");
  if (::listen(listen_fd_, 8) != 0) Fail("listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) Fail("pipe");
  // The thread starts last, after the listening socket, port_ and the wake pipe are ready, because
  // Loop uses all of them at once.
  thread_ = std::thread([this] { Loop(); });
}

// The byte on the wake pipe ends Loop at its next poll. A script still running is not interrupted,
// so join waits for it to return. The descriptors are closed only after join, so Loop never polls
// a closed one.
LoopbackTcpServer::~LoopbackTcpServer() {
  char c = 'x';
  (void)!::write(wake_fds_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

// The wake pipe is checked before accept, so connections still queued at shutdown are not served.
// A poll error other than EINTR ends the thread.
void LoopbackTcpServer::Loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the script runs, so a test can see the connection while its script is still
    // working.
    ++accepted_;
    TcpPeer peer(fd);
    try {
      script_(peer);
    } catch (...) {
    }
    peer.Close();
  }
}

// io_, a member, exists before this body runs and holds the stdout and stderr files. Exit codes
// 125, 126 and 127 mark a failed setrlimit, chdir and execv. execv does not search PATH, so
// args[0] must be a path to the program.
ChildProcess::ChildProcess(std::vector<std::string> args, fs::path workdir, ChildSetup setup) {
  const fs::path out = io_ / "stdout", err = io_ / "stderr";
  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // Both files are made, so Stdout() and Stderr() read "" for a closed stream.
    const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : outFile, 1);
    ::dup2(setup.stderrFd >= 0 ? setup.stderrFd : errFile, 2);
    for (int fd : {outFile, errFile, null}) {
      // A descriptor already numbered 0, 1 or 2 sits in a standard slot and must stay open.
      if (fd > 2) ::close(fd);  // copied to 0, 1 and 2
    }
    // The closes come after the dup2 calls, so a stream marked kClosedStream ends up closed rather
    // than pointing at its file.
    if (setup.stdinClosed) ::close(0);
    if (setup.stdoutFd == kClosedStream) ::close(1);
    if (setup.stderrFd == kClosedStream) ::close(2);
    // The test program may block signals on its threads or ignore some; the
    // child starts clean (an ignored signal would stay ignored across exec).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (setup.fileSizeLimit) {
      // Soft and hard limits are both set, so the child cannot raise the soft one again.
      const rlimit limit{static_cast<rlim_t>(*setup.fileSizeLimit), static_cast<rlim_t>(*setup.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

// Kills and reaps only a child not yet reaped, so no zombie is left and a reused pid is never
// signalled.
ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

// Skipped once the status is known, since the pid may then belong to another process.
void ChildProcess::Signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

// Polls waitpid with WNOHANG every 5 ms and caches the status, so later calls return it without a
// system call. A zero timeout is one check. Death by SIGKILL gives 128 + 9 = 137.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

// Wait with a zero timeout is one non-blocking check; it also records the status if the child has
// just ended.
bool ChildProcess::Running() { return !Wait(0ms).has_value(); }

std::string ChildProcess::Stdout() const { return ReadFile(io_ / "stdout"); }
std::string ChildProcess::Stderr() const { return ReadFile(io_ / "stderr"); }

// On timeout the child is killed and reaped (up to 5 s more), and status is -1 however it ended;
// the output files are read only after the child is gone.
RunResult RunProgram(std::vector<std::string> args, std::chrono::milliseconds timeout, fs::path workdir) {
  ChildProcess child(std::move(args), std::move(workdir));
  RunResult r;
  auto st = child.Wait(timeout);
  if (!st) {
    child.Signal(SIGKILL);
    st = child.Wait(5s);
    r.status = -1;
  } else {
    r.status = *st;
  }
  r.out = child.Stdout();
  r.err = child.Stderr();
  return r;
}

// SigBlk is a hex mask where signal s is bit s - 1: SIGTERM (15) is bit 14 and SIGQUIT (3) is bit
// 2, together 0x4004. Both must be blocked. A process with no status file gives false.
bool StopSignalsBlocked(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      // Skips the 7 characters of "SigBlk:"; stoull skips the whitespace after them.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long stops = (1ull << (SIGTERM - 1)) | (1ull << (SIGQUIT - 1));
      return (mask & stops) == stops;
    }
  }
  return false;
}

}  // namespace testsupport
