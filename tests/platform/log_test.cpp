/*
 * Each test builds a ScratchLog, writes through LogMessage or LogEvent and then looks in two
 * places: the text at the log's path and the text that went to descriptor 2. CaptureStderr
 * supplies the second by running the calls with stderr redirected to a temporary file. The tests
 * pin down which of the two places gets a line, when it carries the stamp, what happens to an
 * oversized log, and where lines go when the path cannot be used.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/scratch_log.h"

namespace {

std::string CaptureStderr(const std::function<void()>& body) {
  char pattern[] = "/tmp/tessiv-stderr-XXXXXX";
  const int fd = mkstemp(pattern);
  // Keeps the real stderr open while descriptor 2 points at the temporary file; without this copy
  // the second dup2 could not put it back.
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  // mkstemp has replaced the X's in place, so pattern now holds the real name. The file is read by
  // that name and must be read before the unlink.
  const std::string out = ScratchLog::Read(pattern);
  unlink(pattern);
  return out;
}

TEST(Log, MessageIsOneStampedLineInTheLogAndAPlainOneOnStderr) {
  ScratchLog log;
  const std::string err = CaptureStderr([] {
    LogMessage("first");
    LogEvent("a call's record");
  });
  EXPECT_EQ(err, "first\n");
  const std::string logged = log.Contents();
  const std::string stamp = "tessiv[" + std::to_string(getpid()) + "]: ";
  // One newline for each call: the event reached the log, although the exact match on err shows it
  // stayed off stderr.
  EXPECT_EQ(CountOf(logged, "\n"), 2) << logged;
  EXPECT_NE(logged.find(stamp + "first\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(stamp + "a call's record\n"), std::string::npos) << logged;
  // "YYYY-MM-DD HH:MM:SS " before each
  EXPECT_EQ(logged[4], '-');
  EXPECT_EQ(logged[13], ':');
}

TEST(Log, FullLogBecomesTheOneOldCopy) {
  ScratchLog log;
  const std::string old = log.path() + ".OLD";
  for (char round : {'a', 'b'}) {
    {
      const int fd = open(log.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Stretches the empty file to 1048586 bytes, ten more than 1 MiB, without writing text. The
      // filler holds no newline, so the count of one below belongs to the new event alone. In
      // round b an old copy from round a already stands at the .OLD name.
      ASSERT_EQ(ftruncate(fd, (1 << 20) + 10), 0);
      close(fd);
    }
    LogEvent(std::string(1, round));
    EXPECT_EQ(CountOf(log.Contents(), "\n"), 1) << round;
    struct stat info;
    ASSERT_EQ(stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, (1 << 20) + 10);
  }
}

// What stands at the log's name, or where it is, that the log must not write through.
struct UnusableCase {
  const char* name;
  std::function<void(const std::string& path)> make;
};

TEST(Log, UnusableLogGoesToStderrWithoutWaitingOrFollowingALink) {
  const UnusableCase cases[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"symlink", [](const std::string& path) { ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0); }},
      {"directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
  };
  for (const UnusableCase& c : cases) {
    ScratchLog log;
    c.make(log.path());
    const std::string err = CaptureStderr([] { LogMessage("lost line"); });
    EXPECT_NE(err.find("]: lost line\n"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(CountOf(err, "lost line"), 1) << c.name;
    // Opening the dangling symlink for writing with creation allowed would make this target file,
    // so its absence shows the link was not followed.
    EXPECT_NE(access((log.path() + ".target").c_str(), F_OK), 0) << c.name;
  }
}

TEST(Log, DashIsStandardErrorOnce) {
  ScratchLog log;
  setenv("TESSIV_LOG", "-", 1);
  LogStartup(false);
  const std::string err = CaptureStderr([] {
    LogMessage("to the shell");
    LogEvent("record");
  });
  // In the first test a message leaves a plain copy on stderr beside the stamped one in the log.
  // Here both would land in the same place, so just the stamped line may appear.
  EXPECT_EQ(CountOf(err, "to the shell"), 1) << err;
  EXPECT_NE(err.find("]: to the shell\n"), std::string::npos) << err;
  EXPECT_NE(err.find("]: record\n"), std::string::npos) << err;
  EXPECT_NE(access(log.path().c_str(), F_OK), 0);
}

}  // namespace
