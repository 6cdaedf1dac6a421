// The door's log over the host: whole lines appended with one write each.
#include "platform/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/settings.h"

namespace {

constexpr const char* kDefaultLogName = "TESSIV.LOG";
constexpr const char* kStderrLogName = "-";
constexpr char kOldCopySuffix[] = ".OLD";
constexpr off_t kMaxLogBytes = 1 << 20;
constexpr int kMaxPath = 512;
// A line's text is cut to this; a log line is for reading, not for keeping data.
constexpr int kMaxLineText = 400;
constexpr int kMaxLine = kMaxLineText + 64;
constexpr mode_t kLogMode = 0644;
// The log's file, "-" for standard error; unset: kDefaultLogName.
constexpr SettingKey kLogSetting{"TESSIV_LOG"};
constexpr SettingKey kLogSettings[] = {kLogSetting};
const SettingTable logSettingTable(kLogSettings);

struct LogState {
  char path[kMaxPath] = {};
  char oldPath[kMaxPath + 8] = {};  // the path and its suffix
  bool toStderr = false;
  bool forACall = false;
};

LogState logState;

void WriteLine(int fd, const char* line, size_t length) {
  ssize_t n;
  do {
    n = write(fd, line, length);
  } while (n < 0 && errno == EINTR);
}

// "2026-12-25 17:45:19 tessiv[1234]: text\n"; returns its length.
size_t StampedLine(std::string_view text, char* line) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const int length = static_cast<int>(text.size() < kMaxLineText ? text.size() : kMaxLineText);
  const int n = std::snprintf(line, kMaxLine, "%s tessiv[%d]: %.*s\n", stamp, static_cast<int>(getpid()), length,
                              text.data());
  return n > 0 && n < kMaxLine ? static_cast<size_t>(n) : 0;
}

// A regular file only, opened through no link: a FIFO would hold the door, and a link
// planted in the door folder would make it append to a file of someone else's choosing.
int OpenLogFile() {
  const int fd = open(logState.path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLogMode);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A full log becomes the old copy. The node that gets the lock moves it, once: the others
// find the name taken by a new, small file when they look again.
int RotateWhenFull(int fd) {
  struct stat held;
  if (fstat(fd, &held) != 0 || held.st_size < kMaxLogBytes) return fd;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fd;
  struct stat named;
  if (lstat(logState.path, &named) == 0 && SameFile(named, held)) rename(logState.path, logState.oldPath);
  close(fd);
  return OpenLogFile();
}

void ToStderr(const char* line, size_t length) {
  if (LogStderrFree()) WriteLine(STDERR_FILENO, line, length);
}

// Returns false when the log could not be written.
bool ToLog(std::string_view text) {
  char line[kMaxLine];
  const size_t length = StampedLine(text, line);
  if (length == 0) return true;
  if (logState.toStderr) {
    ToStderr(line, length);
    return true;
  }
  int fd = OpenLogFile();
  if (fd >= 0) fd = RotateWhenFull(fd);
  if (fd < 0) {
    ToStderr(line, length);
    return false;
  }
  WriteLine(fd, line, length);
  close(fd);
  return true;
}

void PlainToStderr(std::string_view text) {
  char line[kMaxLine];
  const int n = std::snprintf(line, sizeof line, "%.*s\n", static_cast<int>(text.size() < kMaxLineText ? text.size()
                                                                                                       : kMaxLineText),
                              text.data());
  if (n > 0 && n < kMaxLine) ToStderr(line, static_cast<size_t>(n));
}

}  // namespace

void LogStartup(bool forACall) {
  logState = LogState{};
  logState.forACall = forACall;
  const char* setting = SettingText(kLogSetting);
  const std::string_view name = setting == nullptr || *setting == '\0' ? kDefaultLogName : setting;
  logState.toStderr = name == kStderrLogName;
  std::snprintf(logState.path, sizeof logState.path, "%.*s", static_cast<int>(name.size()), name.data());
  std::snprintf(logState.oldPath, sizeof logState.oldPath, "%s%s", logState.path, kOldCopySuffix);
  // What the settings store finds wrong is the log's too, the settings file's lines first.
  SettingsReportTo(LogMessage);
}

void LogMessage(std::string_view text) {
  // A log that went to standard error already is not written there twice.
  if (ToLog(text) && !logState.toStderr) PlainToStderr(text);
}

void LogEvent(std::string_view text) { ToLog(text); }

// No call: standard error is the sysop's shell whatever it is. The sysop's view on that
// terminal waits for its end, after which the notices come.
bool LogStderrFree() { return !logState.forACall || (!HostStderrIsCallersLine() && !TerminalViewOnStderr()); }

const char* LogPath() { return logState.path; }
