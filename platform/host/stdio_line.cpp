// The line on standard input and output, as a BBS that runs doors on a pty or pipes
// hands it over.
#include <termios.h>
#include <unistd.h>

#include "platform/host/lines.h"

StdioLine::StdioLine() : StdioLine(STDIN_FILENO, STDOUT_FILENO) {}

StdioLine::StdioLine(int inFd, int outFd) : inFd_(inFd) { Attach(inFd, outFd, false); }

StdioLine::~StdioLine() { RestoreTerminal(); }

void StdioLine::Activate() {
  if (Active()) return;
  // Only now: a local call never opens the port and leaves the terminal as it was.
  if (Connected() && isatty(inFd_) && tcgetattr(inFd_, &saved_) == 0) {
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminalChanged_ = tcsetattr(inFd_, TCSANOW, &raw) == 0;
  }
  DescriptorLine::Activate();
}

void StdioLine::Shutdown() {
  DescriptorLine::Shutdown();
  RestoreTerminal();
}

void StdioLine::RestoreTerminal() {
  if (!terminalChanged_) return;
  tcsetattr(inFd_, TCSANOW, &saved_);
  terminalChanged_ = false;
}
