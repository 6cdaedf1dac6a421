// The runtime library's program services over the host: the command line, the
// exit-handler chain, the end of the process, and the signals that end it.
#include "platform/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/serial_line.h"
#include "platform/settings.h"

namespace {

// Descriptors a BBS hands over are looked for up to here; a handle above it is refused.
constexpr int kInheritedScan = 65536;

class SignalSource : public HostSource {
 public:
  void Pump() override;
  int PollFds(pollfd* out, int max) override;
  void Polled(const pollfd* fds, int count) override;
  int64_t DueNs() override;
  bool CarriesOnlySignals() const override { return true; }
};

struct RuntimeState {
  int argc = 0;
  char** argv = nullptr;
  ExitHandler exitHandler = nullptr;
  int exitCode = 0;
  bool ending = false;
  bool shutDown = false;  // the sources' Shutdown has run
  bool throwOnHalt = false;
  // A signal handler only notes the signal and wakes the machine through the pipe; the
  // program ends at the next safe point, where the whole chain can run as at any other end.
  volatile sig_atomic_t pendingEnd = 0;
  volatile sig_atomic_t pendingHangup = 0;
  volatile sig_atomic_t endSignal = 0;  // the first signal that asked for the end
  int signalPipe[2] = {-1, -1};  // read end, write end; both non-blocking
  bool pipeReady = false;        // the last poll found a byte in the pipe
  SignalSource signals;
  // The descriptors open when the program started: the only ones a BBS can have handed
  // over. Every descriptor the door opens itself takes a number outside this set.
  std::bitset<kInheritedScan> inherited;
  bool inheritedKnown = false;
};

RuntimeState state;

void OnSignal(int number) {
  int savedErrno = errno;
  if (number == SIGHUP) state.pendingHangup = 1;
  if (state.endSignal == 0) state.endSignal = number;
  state.pendingEnd = 1;
  const char wake = 0;
  // A full pipe already wakes the poll: the byte is only a wake-up, so a failed write loses nothing.
  [[maybe_unused]] ssize_t written = write(state.signalPipe[1], &wake, 1);
  errno = savedErrno;
}

void DrainSignalPipe() {
  char bytes[64];
  if (state.signalPipe[0] < 0) return;
  while (read(state.signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

int SignalSource::PollFds(pollfd* out, int max) {
  if (max < 1 || state.signalPipe[0] < 0) return 0;
  out[0] = pollfd{state.signalPipe[0], POLLIN, 0};
  return 1;
}

// A signal held while interrupts are off keeps the machine awake: its pipe byte is gone,
// and nothing else may come to end a sleep before the critical section closes.
int64_t SignalSource::DueNs() { return state.pendingEnd && !InterruptsEnabled() && !state.ending ? 1 : 0; }

void SignalSource::Polled(const pollfd* fds, int count) {
  state.pipeReady = count > 0 && fds[0].revents != 0;
}

void SignalSource::Pump() {
  // Every byte in the pipe follows a noted signal, so with none noted and no word from the
  // poll a read would find nothing. A byte that a handler writes just after a drain is
  // found by the next poll.
  if (state.pendingEnd || state.pipeReady) DrainSignalPipe();
  state.pipeReady = false;
  // The chain's handlers expect interrupts on (a driver drains its ring by them): a
  // signal that comes while they are off waits for a safe point with them on.
  if (!state.pendingEnd || !InterruptsEnabled()) return;
  const bool hangup = state.pendingHangup != 0;
  state.pendingEnd = 0;
  state.pendingHangup = 0;
  // A hangup counts while the chain runs too: its drain then ends as at a lost carrier.
  if (hangup) HostLinesHangup();
  if (state.ending) return;
  Halt(kExitNormal);
}

// Everything but the command line, the test setting and the signal plumbing, which stay
// for the process's life.
void ResetState() {
  state.exitHandler = nullptr;
  state.exitCode = 0;
  state.ending = false;
  state.shutDown = false;
  state.pendingEnd = 0;
  state.pendingHangup = 0;
  state.endSignal = 0;
  DrainSignalPipe();
}

void OpenSignalPipe() {
  if (state.signalPipe[0] >= 0) return;
  if (pipe2(state.signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe a signal still ends the program, at the first pump after it.
    state.signalPipe[0] = state.signalPipe[1] = -1;
  }
}

void CatchSignals() {
  OpenSignalPipe();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a host call that blocks returns EINTR, so that no wait outlives a signal.
  action.sa_flags = 0;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
  // A caller's socket that closes must not kill the door: the lines see EPIPE instead.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  MachineAddSource(&state.signals);
}

void RunExitChain() {
  while (ExitHandler handler = state.exitHandler) {
    state.exitHandler = nullptr;
    handler();
  }
}

[[noreturn]] void EndProcess(int code) {
  if (state.throwOnHalt) throw HaltSignal{code};
  std::fflush(nullptr);
  _exit(code);
}

// A BBS may start the door with standard input, output or error closed. The next
// descriptor opened would take the number, and the signal pipe on 0 would become the
// caller's line: each closed one is taken by /dev/null before anything is opened.
void FillStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void NoteInheritedDescriptors() {
  rlimit files{};
  int limit = kInheritedScan;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < static_cast<rlim_t>(limit)) {
    limit = static_cast<int>(files.rlim_cur);
  }
  state.inherited.reset();
  for (int fd = 0; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) state.inherited.set(static_cast<size_t>(fd));
  }
  state.inheritedKnown = true;
}

}  // namespace

void RuntimeStartup(int argc, char** argv) {
  FillStandardDescriptors();
  // Before the signal pipe or any line is opened.
  if (!state.inheritedKnown) NoteInheritedDescriptors();
  ResetState();
  state.argc = argc;
  state.argv = argv;
  // The settings file may name the log.
  SettingsStartup();
  LogStartup(ParamCount() > 0);
  MachineReset();
  // Signals first, so that one arriving while the lines are wired still ends the program
  // through the chain.
  CatchSignals();
  HostStartup();
}

int ParamCount() { return state.argc > 0 ? state.argc - 1 : 0; }

Text ParamStr(int i) {
  if (i < 0 || i >= state.argc || state.argv == nullptr || state.argv[i] == nullptr) return Text();
  return Text(std::string_view(state.argv[i]));
}

bool RuntimeInherited(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
  if (!state.inheritedKnown) return true;
  return fd < kInheritedScan && state.inherited.test(static_cast<size_t>(fd));
}

ExitHandler GetExitHandler() { return state.exitHandler; }
void SetExitHandler(ExitHandler handler) { state.exitHandler = handler; }
int ExitCode() { return state.exitCode; }
bool RuntimeEnding() { return state.ending; }
bool RuntimeEndRequested() { return state.pendingEnd != 0 || state.ending; }
const char* RuntimeEndSignalName() {
  switch (state.endSignal) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return nullptr;
  }
}

void Halt(int code) {
  // A second Halt from inside the chain carries on with what is left of it and keeps the
  // first code, so that every handler runs once and the first reason for ending stands.
  if (!state.ending) {
    state.ending = true;
    state.exitCode = code;
  }
  RunExitChain();
  if (!state.shutDown) {
    state.shutDown = true;
    MachineShutdown();
    ConWriteNoticesToLog();
  }
  EndProcess(state.exitCode);
}

void RunError(int code, const char* place) {
  Text report("Runtime error ");
  report += DecimalText(code);
  report += " at ";
  report += place;
  report += ".";
  ConNoticeLn(report);
  Halt(code);
}

void RuntimeThrowOnHalt(bool on) { state.throwOnHalt = on; }

void RuntimeResetForTests() { ResetState(); }
