#include "tests/support/door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>

#include "tests/support/sys_check.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCallerFdInChild = 3;
constexpr int kBridgeWaitMs = 5000;  // for the door to connect to its bridge port
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;

// A socket listening on a port of 127.0.0.1 that the system chose. The door is handed the
// socket itself: a port number picked here and bound by the door later could be taken by
// someone else in between.
int LoopbackListener(int* port) {
  int s = SysCheck(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SysCheck(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind to a loopback port");
  SysCheck(listen(s, 1), "listen");
  socklen_t len = sizeof addr;
  SysCheck(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
  *port = ntohs(addr.sin_port);
  return s;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Both ends of a TCP connection on 127.0.0.1, as a BBS holds its caller's.
void ConnectedLoopbackPair(int* caller, int* door) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  *caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*caller < 0 || connect(*caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  *door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (*door < 0) std::abort();
  close(listener);
}

void OpenPty(int* master, int* slave, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  SysCheck(openpty(master, slave, nullptr, nullptr, &size), "openpty");
  SetCloseOnExec(*master);
  SetCloseOnExec(*slave);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The text with every "{srvPort}" replaced by the port.
std::string WithPort(std::string text, int port) {
  static const std::string kPortField = "{srvPort}";
  for (size_t at; (at = text.find(kPortField)) != std::string::npos;) {
    text.replace(at, kPortField.size(), std::to_string(port));
  }
  return text;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string MakeDoorSys(bool remote, const std::string& alias, bool ansi) {
  return JoinLines({
      remote ? "COM1:" : "COM0:", remote ? "38400" : "0", "8", "1", "38400", "Y", "Y", "Y", "Y",
      "Test Realname", "Springfield, OR", "555-0100", "555-0101", "SECRET", "100", "12",
      "12/01/26", "3600", "60", ansi ? "GR" : "NG", "24", "Y", "1", "1", "12/31/99", "7", "X",
      "3", "4", "0", "9999", "01/15/80", "C:\\BBS\\DATA", "C:\\BBS\\GEN", "The Sysop", alias,
      "00:00", "Y", "N", "Y", "7", "0", "12/01/26", "12:00", "11:00", "9999", "0", "120", "340",
      "Comment", "0", "0"});
}

std::string WithLine(const std::string& dropFile, int line, const std::string& text) {
  std::string out;
  int n = 1;
  for (size_t start = 0; start < dropFile.size(); ++n) {
    size_t end = dropFile.find("\r\n", start);
    if (end == std::string::npos) end = dropFile.size();
    out += (n == line ? text : dropFile.substr(start, end - start)) + "\r\n";
    start = end + 2;
  }
  return out;
}

std::string MakeChainTxt(bool remote, const std::string& alias, bool ansi) {
  return JoinLines({"7", alias, "Test Realname", "", "30", "M", "0.00", "12/01/26", "80", "25",
                    "100", "0", "0", ansi ? "1" : "0", remote ? "1" : "0", "3600.0",
                    "C:\\BBS\\GFILES", "C:\\BBS\\DATA", "C:\\BBS\\LOG", remote ? "38400" : "KB",
                    "1", "Tessiv Test BBS", "The Sysop", "0", "0", "120", "3", "340", "4", "8N1",
                    "38400", "1"});
}

std::string MakeDoor32Sys(int commType, int handle, const std::string& alias) {
  return JoinLines({std::to_string(commType), std::to_string(handle), "38400", "Tessiv Test BBS 1.0", "7",
                    "Test Realname", alias, "100", "60", "1", "1"});
}

std::string MakeDorinfoDef(int com, const std::string& first, const std::string& last) {
  return JoinLines({"Tessiv Test BBS", "The", "Sysop", "COM" + std::to_string(com),
                    com == 0 ? "0 BAUD,N,8,1" : "38400 BAUD,N,8,1", "0", first, last, "Springfield, OR", "1",
                    "100", "60", "-1"});
}

DoorProcess::DoorProcess(const DoorOptions& options)
    : caller_(std::make_unique<VtScreen>(options.callerTerminal, 80, options.callerRows)),
      sysop_(std::make_unique<VtScreen>(VtScreen::Input::kUtf8)) {
  char pattern[] = "/tmp/tessiv-test-XXXXXX";
  dir_ = SysCheck(mkdtemp(pattern), "mkdtemp");
  if (options.copyData) {
    for (const auto& entry : fs::directory_iterator(TESSIV_DATA_DIR)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
    }
  }
  const std::string dropPath = dir_ + "/" + options.dropFileName;
  if (!options.dropFile.empty()) {
    fs::create_directories(fs::path(dropPath).parent_path());
    std::ofstream(dropPath, std::ios::binary) << options.dropFile;
  }

  if (options.runAsUser >= 0) chmod(dir_.c_str(), 0755);
  if (options.prepare) options.prepare(dir_);

  int consoleSlave = -1;
  OpenPty(&consoleFd_, &consoleSlave, 25);
  std::string consolePath = ttyname(consoleSlave);
  if (options.runAsUser >= 0) {
    // Without it the door only has no view: nothing a case checks.
    [[maybe_unused]] const int handed = fchown(consoleSlave, static_cast<uid_t>(options.runAsUser), static_cast<gid_t>(-1));
  }

  int childCaller = -1;
  if (options.line == CallerLine::kStdioPty) {
    OpenPty(&callerFd_, &callerSlave_, options.callerRows);
    childCaller = callerSlave_;
  } else if (options.line == CallerLine::kSocketPair) {
    int pair[2];
    SysCheck(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), "socketpair");
    callerFd_ = pair[0];
    childCaller = pair[1];
  } else if (options.line == CallerLine::kHandedSocket) {
    ConnectedLoopbackPair(&callerFd_, &childCaller);
  }
  int telnetPort = 0;
  if (options.line == CallerLine::kTelnet) childCaller = LoopbackListener(&telnetPort);
  int bridgePort = 0;
  const int bridge = options.line == CallerLine::kBridge ? LoopbackListener(&bridgePort) : -1;
  const bool socketInChild = options.line == CallerLine::kSocketPair || options.line == CallerLine::kHandedSocket;
  const bool handsDescriptor = socketInChild || options.line == CallerLine::kTelnet;
  const int socketFdInChild = options.line == CallerLine::kHandedSocket ? kHandedSocketFd : kCallerFdInChild;

  std::vector<std::string> args;
  if (options.runAsUser >= 0) {
    const std::string id = std::to_string(options.runAsUser);
    args = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  args.push_back(TESSIV_BINARY);
  if (!options.noArguments) {
    if (options.arguments.empty()) {
      args.push_back(options.absoluteDropPath ? dropPath : options.dropFileName);
    } else {
      for (const std::string& argument : options.arguments) args.push_back(WithPort(argument, bridgePort));
    }
  }
  std::vector<std::string> env = {"TERM=xterm", "LINES=25", "COLUMNS=80", "LANG=C.UTF-8",
                                  "PATH=/usr/bin:/bin"};
  const bool consoleOnStdio = options.line == CallerLine::kNone || options.line == CallerLine::kTelnet;
  // The telnet caller's listening socket is on fd:3 too: the door takes it as tcp: does.
  if (options.line == CallerLine::kSocketPair || options.line == CallerLine::kTelnet) {
    env.push_back("TESSIV_COM1=fd:3");
  }
  if (!consoleOnStdio) env.push_back("TESSIV_CONSOLE=" + consolePath);
  // The test's own settings come first, so that they win over the defaults above.
  std::vector<std::string> own;
  for (const std::string& setting : options.environment) own.push_back(WithPort(setting, bridgePort));
  env.insert(env.begin(), own.begin(), own.end());

  std::string logPath = dir_ + "/door.log";
  // Built before the fork: tests start doors from several threads, and a child that
  // allocated could wait for ever on an allocator lock another thread held at the fork.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = SysCheck(fork(), "fork");
  if (pid_ == 0) {
    setsid();
    // Close-on-exec: the door inherits only what is dup2'ed into place below, as from a BBS.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int stdioFd = consoleOnStdio                          ? consoleSlave
                  : options.line == CallerLine::kStdioPty ? childCaller
                                                          : devNull;
    dup2(stdioFd, 0);
    dup2(socketInChild ? log : stdioFd, 1);
    dup2(options.stderrOnStandardIo ? stdioFd : log, 2);
    // Whatever the test runner itself inherited stays out of the door, which must see
    // only what a BBS hands it.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (handsDescriptor) {
      dup2(childCaller, socketFdInChild);
      fcntl(socketFdInChild, F_SETFD, 0);  // inherited even when dup2 found it there already
    }
    if (stdioFd != devNull) ioctl(0, TIOCSCTTY, 0);
    if (chdir(options.folder.empty() ? dir_.c_str() : options.folder.c_str()) != 0) _exit(127);
    if (options.closeStandardIo) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The console's slave stays open here as well, so the master never reads EIO while the
  // door opens it by name.
  (void)consoleSlave;
  if (handsDescriptor) close(childCaller);
  emulateScreens_ = options.emulateScreens;
  callerAnswers_ = options.callerAnswers;
  telnet_ = options.line == CallerLine::kTelnet || options.line == CallerLine::kHandedSocket;
  if (options.line == CallerLine::kTelnet) ConnectTelnet(telnetPort);
  if (bridge >= 0) AcceptBridge(bridge);
}

void DoorProcess::AcceptBridge(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (poll(&ready, 1, kBridgeWaitMs) == 1) callerFd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

void DoorProcess::ConnectTelnet(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int64_t deadline = NowMs() + 5000;
  while (NowMs() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      callerFd_ = s;
      return;
    }
    close(s);
    Pump(20);
  }
}

std::string DoorProcess::StripTelnet(std::string_view bytes) {
  std::string in = telnetPending_ + std::string(bytes);
  telnetPending_.clear();
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b != kIac) {
      out += in[i++];
      continue;
    }
    if (i + 1 >= in.size()) break;
    auto cmd = static_cast<unsigned char>(in[i + 1]);
    size_t end = i + 2;
    if (cmd == kIac) {
      out += static_cast<char>(kIac);
    } else if (cmd >= kWill) {
      end = i + 3;
    } else if (cmd == kSb) {
      size_t se = in.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)}, i + 2);
      end = se == std::string::npos ? in.size() + 1 : se + 2;
    }
    if (end > in.size()) break;
    if (cmd != kIac) telnetCommands_.append(in, i, end - i);
    i = end;
  }
  telnetPending_ = in.substr(i);
  return out;
}

DoorProcess::~DoorProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (callerFd_ >= 0) close(callerFd_);
  if (callerSlave_ >= 0) close(callerSlave_);
  if (consoleFd_ >= 0) close(consoleFd_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void DoorProcess::Pump(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  if (callerFd_ >= 0 && readCaller_) fds[n++] = {callerFd_, POLLIN, 0};
  if (consoleFd_ >= 0 && readSysop_) fds[n++] = {consoleFd_, POLLIN, 0};
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return;
  char buffer[65536];
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got <= 0) continue;
    std::string_view bytes(buffer, static_cast<size_t>(got));
    if (fds[i].fd == callerFd_) {
      std::string plain = telnet_ ? StripTelnet(bytes) : std::string(bytes);
      callerBytes_.append(plain);
      if (emulateScreens_) caller_->Feed(plain);
      std::string answers = caller_->TakeAnswers();
      if (callerAnswers_ && !answers.empty()) WriteAll(callerFd_, answers);
    } else {
      sysopBytes_.append(bytes);
      if (emulateScreens_) sysop_->Feed(bytes);
    }
  }
}

bool DoorProcess::WaitFor(const std::function<bool()>& pred, int ms) {
  int64_t deadline = NowMs() + ms;
  for (;;) {
    if (pred && pred()) return true;
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(std::min<int64_t>(left, 20)));
  }
}

bool DoorProcess::WaitForCaller(const std::string& utf8, int ms) {
  return WaitFor([&] { return caller_->Contains(utf8); }, ms);
}

bool DoorProcess::WaitForSysop(const std::string& utf8, int ms) {
  return WaitFor([&] { return sysop_->Contains(utf8); }, ms);
}

void DoorProcess::Settle(int quietMs, int ms) {
  int64_t deadline = NowMs() + ms;
  size_t seen = callerBytes_.size() + sysopBytes_.size();
  int64_t quietSince = NowMs();
  while (NowMs() < deadline && NowMs() - quietSince < quietMs) {
    Pump(10);
    size_t now = callerBytes_.size() + sysopBytes_.size();
    if (now != seen) {
      seen = now;
      quietSince = NowMs();
    }
  }
}

void DoorProcess::TypeCaller(const std::string& bytes) { WriteAll(callerFd_, bytes); }

void DoorProcess::TypeSysop(const std::string& bytes) { WriteAll(consoleFd_, bytes); }

bool DoorProcess::FeedCaller(const std::string& bytes, int ms) {
  if (callerFd_ < 0) return false;
  const int flags = fcntl(callerFd_, F_GETFL);
  fcntl(callerFd_, F_SETFL, flags | O_NONBLOCK);
  int64_t deadline = NowMs() + ms;
  size_t done = 0;
  while (done < bytes.size() && NowMs() < deadline && Running()) {
    ssize_t n = write(callerFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    }
    Pump(0);
    if (n <= 0) {
      pollfd out{callerFd_, POLLOUT, 0};
      poll(&out, 1, 10);
    }
  }
  fcntl(callerFd_, F_SETFL, flags);
  return done == bytes.size();
}

void DoorProcess::Signal(int signal) { kill(pid_, signal); }

void DoorProcess::ResizeSysop(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(consoleFd_, TIOCSWINSZ, &size);
}

void DoorProcess::CloseSysop() {
  if (consoleFd_ >= 0) close(consoleFd_);
  consoleFd_ = -1;
}

void DoorProcess::HangUp() {
  if (callerFd_ >= 0) close(callerFd_);
  callerFd_ = -1;
}

bool DoorProcess::Running() {
  if (pid_ <= 0 || exitStatus_ >= 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
    peakRssKb_ = usage.ru_maxrss;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int DoorProcess::WaitExit(int ms) {
  int64_t deadline = NowMs() + ms;
  while (Running()) {
    if (NowMs() >= deadline) {
      standingAt_ = Where();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exitStatus_ = -1;
      pid_ = -1;
      return -1;
    }
    Pump(10);
  }
  Pump(0);
  return exitStatus_;
}

std::string DoorProcess::Where() const {
  const std::string proc = "/proc/" + std::to_string(pid_);
  std::string stat;
  std::getline(std::ifstream(proc + "/stat"), stat);
  const size_t afterName = stat.rfind(')');
  const char state = afterName != std::string::npos && afterName + 2 < stat.size() ? stat[afterName + 2] : '?';
  std::string wchan;
  std::getline(std::ifstream(proc + "/wchan"), wchan);
  char cpu[32];
  std::snprintf(cpu, sizeof cpu, "%.2f", CpuSeconds());
  return std::string("state ") + state + ", waiting in " + (wchan.empty() ? "-" : wchan) + ", " + cpu + " s of CPU";
}

std::string DoorProcess::Log() const {
  std::ifstream in(dir_ + "/door.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double DoorProcess::CpuSeconds() const { return ProcessCpuSeconds(pid_); }

double ProcessCpuSeconds(pid_t pid) {
  // The scheduler's own sum, in milliseconds with microseconds: finer than the clock ticks
  // of /proc/PID/stat, which an idle door would hardly ever reach.
  std::ifstream in("/proc/" + std::to_string(pid) + "/sched");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("se.sum_exec_runtime", 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1e3;
  }
  return 0;
}

long DoorProcess::ResidentKb() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int DoorProcess::OpenDescriptorCount() const {
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

long DoorProcess::VoluntarySwitches() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}
