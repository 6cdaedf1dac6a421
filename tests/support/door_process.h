#pragma once
// Runs build/tessiv as a BBS would: in a scratch directory laid out from data/, with its
// caller's line on a pty or a socket held by the test, and the sysop's console on a second
// pty. Both screens are rebuilt by libvterm as bytes arrive.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"

enum class CallerLine {
  kNone,        // a local call: the console is the door's standard I/O (a pty)
  kStdioPty,    // COM1 on standard I/O, a pty; the console on a second pty
  kSocketPair,  // COM1 on fd:3, one end of a socket pair
  kTelnet,      // COM1 on tcp: (telnet) on 127.0.0.1; the console is standard I/O (a pty)
  // The caller's telnet connection on 127.0.0.1, handed to the door as descriptor
  // kHandedSocketFd with no TESSIV_COM1, as a BBS does with DOOR32.SYS; the console on a pty.
  kHandedSocket,
  // A bridge port the test opens on 127.0.0.1 for the door to connect to, raw bytes, as a
  // BBS's socket doors get it: "{srvPort}" in the arguments and the environment is replaced
  // by its number. The console on a pty.
  kBridge,
};

constexpr int kHandedSocketFd = 5;

struct DoorOptions {
  CallerLine line = CallerLine::kNone;
  std::string dropFileName = "DOOR.SYS";
  std::string dropFile;                // contents; empty: no drop file is written
  // The drop file's name may hold directories, which are made. True: the argument is its
  // absolute path, as a BBS passes it (else the name as it stands, when no arguments).
  bool absoluteDropPath = false;
  std::vector<std::string> arguments;  // default: the drop file's name
  bool noArguments = false;
  std::vector<std::string> environment;  // extra NAME=VALUE, in place of the runner's own NAME
  bool closeStandardIo = false;          // the door starts with descriptors 0-2 closed
  // Standard error is the terminal of standard I/O too (Log() is then empty): the
  // caller's pty with kStdioPty, as a BBS that runs doors on it gives it all three, or the
  // console's with kNone, as a shell does.
  bool stderrOnStandardIo = false;
  bool copyData = true;                  // lay out data/ in the scratch directory
  bool emulateScreens = true;            // false: keep the bytes only (benchmarks)
  // The caller's terminal: what it shows, its height, and whether it answers the door's
  // cursor position requests, as BBS and xterm-family terminals do.
  VtScreen::Input callerTerminal = VtScreen::Input::kCp437;
  int callerRows = 24;
  bool callerAnswers = true;
  // Called with the scratch directory once data/ and the drop file are in it, before the
  // door starts: files and modes as a case needs them.
  std::function<void(const std::string& dir)> prepare;
  // Another user than the test's, as a BBS's own user runs a door someone else installed:
  // the door starts through setpriv with this user and group id (-1: the test's own). The
  // scratch directory is then readable by all (prepare may change that), and the console
  // terminal is handed to that user.
  int runAsUser = -1;
  // Another node's door folder to run in (give the drop file by its absolute path); empty:
  // the door's own scratch directory.
  std::string folder;
};

// CPU seconds a process has run, at nanosecond resolution.
double ProcessCpuSeconds(pid_t pid);

// A DOOR.SYS of 52 lines: local (COM0:) or remote on COM1 at 38400.
std::string MakeDoorSys(bool remote, const std::string& alias = "Test Caller", bool ansi = true);
// A drop file (CR LF lines) with its line (from 1) replaced by text.
std::string WithLine(const std::string& dropFile, int line, const std::string& text);
// A CHAIN.TXT of 32 lines.
std::string MakeChainTxt(bool remote, const std::string& alias = "Test Caller", bool ansi = true);
// A DOOR32.SYS of 11 lines: comm type 0 (local), 1 (COM port handle) or 2 (socket handle).
std::string MakeDoor32Sys(int commType, int handle, const std::string& alias = "Test Caller");
// A DORINFO1.DEF of 13 lines on COMn (0: local) for a caller named first and last.
std::string MakeDorinfoDef(int com, const std::string& first, const std::string& last);

class DoorProcess {
 public:
  explicit DoorProcess(const DoorOptions& options);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Reads what both sides received for up to ms milliseconds, or until pred holds.
  // Returns whether pred held (pred null: just pumps for ms).
  bool WaitFor(const std::function<bool()>& pred, int ms = 5000);
  bool WaitForCaller(const std::string& utf8, int ms = 5000);
  bool WaitForSysop(const std::string& utf8, int ms = 5000);

  // Pumps until neither side has received anything for quietMs (at most ms in all).
  void Settle(int quietMs = 150, int ms = 5000);

  void TypeCaller(const std::string& bytes);
  void TypeSysop(const std::string& bytes);  // bytes as a terminal sends them (F10 = ESC[21~)
  // Sends a long input while both screens go on being read, so that neither side blocks
  // the other; false when the door stopped taking it (it ended, or ms passed).
  bool FeedCaller(const std::string& bytes, int ms = 20000);
  // Off: the caller's end is no longer read (a caller that stops reading); the sysop's
  // console still is.
  void SetCallerReading(bool on) { readCaller_ = on; }
  // Off: the sysop's console is no longer read (a terminal that stops reading).
  void SetSysopReading(bool on) { readSysop_ = on; }
  // The console pty: resized as a sysop's window is; closed as a window that goes away.
  void ResizeSysop(int rows, int columns);
  void CloseSysop();
  // The test's end of the caller's line (socket options, queue sizes); -1 after HangUp.
  int CallerFd() const { return callerFd_; }
  // Hangs up the caller's line (closes the test's end).
  void HangUp();
  void Signal(int signal);

  // Waits for the door to end; returns its exit code, or -1 on timeout (then kills it, and
  // StandingAt() says where it stood).
  int WaitExit(int ms = 5000);
  // Where the running door is: its state, the kernel function it waits in, its CPU seconds.
  std::string Where() const;
  const std::string& StandingAt() const { return standingAt_; }
  bool Running();

  VtScreen& caller() { return *caller_; }
  VtScreen& sysop() { return *sysop_; }
  const std::string& callerBytes() const { return callerBytes_; }
  const std::string& sysopBytes() const { return sysopBytes_; }
  // Whatever the door wrote to standard error (or standard output when that is not the line).
  std::string Log() const;
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  // The times the door gave up the CPU of its own accord, each sleep that ended; -1 when
  // its status cannot be read.
  long VoluntarySwitches() const;
  // The door's open descriptors right now (from /proc).
  int OpenDescriptorCount() const;
  // CPU seconds (user + system) the door has used so far, from /proc.
  double CpuSeconds() const;
  // Resident memory now (VmRSS) and, after the door ended, its peak (ru_maxrss), in KiB.
  long ResidentKb() const;
  long PeakResidentKb() const { return peakRssKb_; }
  // kTelnet: the telnet commands the door sent (IAC sequences, as received).
  const std::string& telnetCommands() const { return telnetCommands_; }
  // The caller's pty (kStdioPty): the slave's terminal modes, to check they were restored.
  int CallerPtySlave() const { return callerSlave_; }

 private:
  void Pump(int timeoutMs);
  void ConnectTelnet(int port);
  void AcceptBridge(int listener);
  // Takes the telnet commands out of what the caller received.
  std::string StripTelnet(std::string_view bytes);

  std::string dir_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  std::string standingAt_;
  long peakRssKb_ = 0;
  int callerFd_ = -1;    // test's end of the caller's line
  int callerSlave_ = -1;
  int consoleFd_ = -1;   // test's end of the console pty
  std::unique_ptr<VtScreen> caller_;
  std::unique_ptr<VtScreen> sysop_;
  std::string callerBytes_;
  std::string sysopBytes_;
  std::string telnetCommands_;
  std::string telnetPending_;  // an IAC sequence cut between two reads
  bool telnet_ = false;
  bool emulateScreens_ = true;
  bool readCaller_ = true;
  bool readSysop_ = true;
  bool callerAnswers_ = true;
};
