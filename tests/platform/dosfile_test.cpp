/*
 * Checks the file layer's text, byte-stream and record files, its locks and its file lookup
 * against the real file system, using DOS error numbers as the expected results. The fixture makes
 * a scratch directory the current one, so the tests can use bare names and count what is left
 * behind. Readers are opened, drained until their end test says so, then closed, and the close
 * reports the first error that stuck. Replacements go through create, write, and then commit,
 * abandon or close. Whatever concerns another process or user runs in a forked child, which
 * answers by exit status, pipe or stderr.
 */
#include "platform/dosfile.h"

#include "platform/runtime.h"
#include "tests/support/other_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sys_check.h"

namespace {

// Exit status of a child whose check did not hold. It must differ from 0, which
// OtherProcessCanLock and the signal death test both take as success.
constexpr int kChildFailed = 1;

// Each case runs in a fresh directory of its own.
class DosFileTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal. The old current directory is saved before the change, since it belongs
  // to the whole process and TearDown has to put it back.
  void SetUp() override {
    char pattern[] = "/tmp/tessiv-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    original_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  // Leaves the directory before deleting it. Otherwise the process would stand in a directory that
  // no longer exists, and current_path() in the next SetUp would fail.
  void TearDown() override {
    std::filesystem::current_path(original_);
    std::filesystem::remove_all(directory_);
  }

  // The stream is a temporary that dies at the end of the statement, so the bytes are flushed and
  // the file is closed before the caller opens it again. An existing file is truncated but keeps
  // its mode.
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a caller that must tell missing from empty has to
  // check existence separately.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Gives bare names without the directory part, including folders, links and any leftover
  // temporary file. A set makes the comparison independent of the order in which the system lists
  // them.
  static std::set<std::string> Entries(const std::string& directory = ".") {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path directory_;
  std::filesystem::path original_;
};

// Tests for the end before each read, which is how an empty file gives no lines at all. The result
// of the single reads is ignored because an error sticks: it makes TextEof true, which ends the
// loop, and TextClose hands it back through error. The open uses EXPECT because ASSERT needs a
// function that returns void.
std::vector<std::string> ReadAllLines(const std::string& name, int* error) {
  TextFile file;
  std::vector<std::string> lines;
  EXPECT_EQ(TextOpenRead(file, Text(name)), kDosOk);
  Text line;
  while (!TextEof(file)) {
    TextReadLine(file, line);
    lines.emplace_back(line.view());
  }
  *error = TextClose(file);
  return lines;
}

struct LinesCase {
  // Becomes part of the test's name, where the test library accepts letters, digits and
  // underscores but no spaces or hyphens.
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class TextLinesTest : public DosFileTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(TextLinesTest, ReadsEveryLineToTheEnd) {
  Write("TEXT", GetParam().bytes);
  int error = -1;
  EXPECT_EQ(ReadAllLines("TEXT", &error), GetParam().lines);
  EXPECT_EQ(error, kDosOk);
}

// A line longer than 255 characters is cut there: of these 300 the first 255 are returned and the
// other 45 are skipped up to the line end.
const std::string kLong(300, 'a');
const std::string kCut(255, 'a');
// The text buffer holds 512 bytes: these put a CR as the last byte of the first fill.
const std::string kBeforeSplit = std::string(200, 'x') + "\n" + std::string(310, 'y');
// What kBeforeSplit must read as. It is 200 + 1 + 310 = 511 bytes, so the CR that follows is byte
// 512. The 310 y's are cut to 255, so the skipping of the other 55 runs right up to that CR at the
// buffer's edge.
const std::string kSplitLines[] = {std::string(200, 'x'), std::string(255, 'y')};

// A line end closes a line and does not open another, so "one\r\ntwo\r\n" is two lines.
// EmptyLinesKept splits as CR LF, LF, CR, then x with CR, then CR LF: five lines, the fourth of
// them "x". The two refill cases share their expected lines: after a CR at the edge, the first
// byte of the next fill is dropped if it is LF, but a z there must survive.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, TextLinesTest,
    ::testing::Values(LinesCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
                      LinesCase{"LfOnly", "one\ntwo\n", {"one", "two"}},
                      LinesCase{"CrOnly", "one\rtwo\r", {"one", "two"}},
                      LinesCase{"LastLineWithoutEnd", "one\ntwo", {"one", "two"}},
                      LinesCase{"EmptyLinesKept", "\r\n\n\rx\r\r\n", {"", "", "", "x", ""}},
                      LinesCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"EmptyFile", "", {}},
                      LinesCase{"LongLineCutRestSkipped", kLong + "\r\nnext\n", {kCut, "next"}},
                      LinesCase{"ExactlyFullLine", kCut + "\n", {kCut}},
                      LinesCase{"CrLfAcrossRefill", kBeforeSplit + "\r\nz", {kSplitLines[0], kSplitLines[1], "z"}},
                      LinesCase{"CrAloneAtRefill", kBeforeSplit + "\rz", {kSplitLines[0], kSplitLines[1], "z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Outcome of one read. After an error the expected value is 0, not whatever the variable held
// before.
struct NumberRead {
  int error;
  int64_t value;
};

struct IntegersCase {
  const char* name;
  std::string bytes;
  std::vector<NumberRead> reads;
};

class TextIntegersTest : public DosFileTest, public ::testing::WithParamInterface<IntegersCase> {};

// The value starts at -1 before each read, so an expected 0 proves that the call stored it, both
// at the end of the file and after an error.
TEST_P(TextIntegersTest, ReadsNumberByNumber) {
  Write("NUMBERS", GetParam().bytes);
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "NUMBERS"), kDosOk);
  for (const NumberRead& expected : GetParam().reads) {
    int64_t value = -1;
    EXPECT_EQ(TextReadInteger(file, value), expected.error);
    EXPECT_EQ(value, expected.value);
  }
  TextClose(file);
}

// Blank lines before a number are skipped, and the rest of the line after it is dropped: "  -17
// words 99" gives -17 and the next read starts at "+42". With no number left the result is 0
// without an error. In LetterSticks and OverflowRejected the second read never reaches the good
// number on the next line. Extremes needs care with the sign: the magnitude of the smallest value
// is one more than the largest positive value.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TextIntegersTest,
    ::testing::Values(
        IntegersCase{"AcrossEmptyLines", "1\n\n\r\n  \t\n2\r\n", {{0, 1}, {0, 2}, {0, 0}}},
        IntegersCase{"RestOfLineSkipped", "  -17 words 99\n+42", {{0, -17}, {0, 42}, {0, 0}}},
        IntegersCase{"CrOnlyLines", "3\r4\r", {{0, 3}, {0, 4}}},
        IntegersCase{"EmptyFileGivesZero", "", {{0, 0}, {0, 0}}},
        IntegersCase{"LetterSticks", "x1\n5\n", {{106, 0}, {106, 0}}},
        IntegersCase{"DigitsThenLetter", "12x\n", {{106, 0}}},
        IntegersCase{"SignAlone", "-\n", {{106, 0}}},
        IntegersCase{"Extremes", "9223372036854775807\n-9223372036854775808\n", {{0, INT64_MAX}, {0, INT64_MIN}}},
        IntegersCase{"OverflowRejected", "9223372036854775808\n1\n", {{106, 0}, {106, 0}}},
        IntegersCase{"ManyDigitsRejected", std::string(400, '9') + "\n", {{106, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosFileTest, AnInvalidNumberSticksToEveryLaterOperation) {
  Write("NUMBERS", "abc\nline\n");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "NUMBERS"), kDosOk);
  int64_t value = 0;
  EXPECT_EQ(TextReadInteger(file, value), kDosInvalidNumber);
  // Filled beforehand to show that a failed read empties the line rather than leaving old text in
  // it.
  Text line("left over");
  EXPECT_EQ(TextReadLine(file, line), kDosInvalidNumber);
  EXPECT_TRUE(line.empty());
  // The text "line" is still unread, yet the end is reported. Loops of the form "while not
  // TextEof" depend on this, because after an error no read would ever advance.
  EXPECT_TRUE(TextEof(file));
  EXPECT_EQ(TextClose(file), kDosInvalidNumber);
}

struct RealCase {
  const char* text;
  int error;
  double value;
};

class TextRealTest : public DosFileTest, public ::testing::WithParamInterface<RealCase> {};

// The number stands between two leading blanks and " rest", so a success also shows that blanks
// are skipped and that the remainder of the line is dropped, leaving "next" for the following
// read. A blank ends the number, while a letter directly after it, as in "1.5x", spoils it.
TEST_P(TextRealTest, ReadsADecimal) {
  Write("REAL", std::string("  ") + GetParam().text + " rest\nnext");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "REAL"), kDosOk);
  double value = -1;
  EXPECT_EQ(TextReadReal(file, value), GetParam().error);
  EXPECT_DOUBLE_EQ(value, GetParam().value);
  Text line;
  // Checked on success alone: after an error the line read would fail too and give an empty line.
  if (GetParam().error == kDosOk) {
    TextReadLine(file, line);
    EXPECT_EQ(line, "next");
  }
  TextClose(file);
}

// Digits may be missing on one side of the point but not on both, and an exponent needs digits of
// its own. The words nan and inf and the hexadecimal form are refused although the C library's
// strtod takes them. 1e999 is well formed but too large for a double, so it is an error and not
// infinity.
INSTANTIATE_TEST_SUITE_P(Reals, TextRealTest,
                         ::testing::Values(RealCase{"3.25", 0, 3.25}, RealCase{"-1e3", 0, -1000},
                                           RealCase{"+2.", 0, 2}, RealCase{".5E-1", 0, 0.05},
                                           RealCase{"7", 0, 7}, RealCase{"1e999", 106, 0},
                                           RealCase{"1.5x", 106, 0}, RealCase{"e5", 106, 0},
                                           RealCase{"nan", 106, 0}, RealCase{"inf", 106, 0},
                                           RealCase{"0x10", 106, 0}, RealCase{"1e", 106, 0},
                                           RealCase{"-.", 106, 0}));

// Blanks and empty lines alone count as the end of the file, as they do for integers. The preset
// -1 shows that the 0 is really stored.
TEST_F(DosFileTest, RealAtEndOfFileIsZero) {
  Write("REAL", " \n\n");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "REAL"), kDosOk);
  double value = -1;
  EXPECT_EQ(TextReadReal(file, value), kDosOk);
  EXPECT_EQ(value, 0);
  TextClose(file);
}

// One name and the error that text, stream and record opening must agree on. FileExists is listed
// apart because it does not follow from the error: a FIFO exists but may not be opened.
struct OpenCase {
  const char* name;
  int error;
  bool exists;  // what FileExists says
};

class OpenErrorTest : public DosFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenErrorTest, EveryKindOfFileGivesTheDosNumber) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a blocking open would otherwise stall the whole test run.
  HangGuard guard;
  Write("PLAIN", "x");
  std::filesystem::create_directory("FOLDER");
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  const Text name(GetParam().name);
  TextFile text;
  ByteStream stream;
  RecordFile records;
  EXPECT_EQ(TextOpenRead(text, name), GetParam().error);
  EXPECT_EQ(StreamOpenRead(stream, name), GetParam().error);
  EXPECT_EQ(RecordOpenRead(records, name, 4), GetParam().error);
  EXPECT_EQ(FileExists(name), GetParam().exists);
  // The error sticks until the file is opened again.
  Text line;
  EXPECT_EQ(TextReadLine(text, line), GetParam().error);
  EXPECT_EQ(TextClose(text), GetParam().error);
  EXPECT_EQ(StreamClose(stream), GetParam().error);
  EXPECT_EQ(RecordClose(records), GetParam().error);
  // Nor does writing wait: a FIFO is no file to replace.
  if (GetParam().exists) {
    // For PLAIN the creation succeeds and the abandon drops the new file; for FIFO it is refused,
    // and the abandon must cope with a file that never opened.
    EXPECT_EQ(RecordCreateReplacement(records, name, 4), GetParam().error);
    RecordAbandon(records);
  }
}

// A missing directory and a missing file give the same number, because the system reports both as
// "no such entry". PLAIN/INSIDE differs: there a regular file stands where a directory is needed,
// which is the path error.
INSTANTIATE_TEST_SUITE_P(Names, OpenErrorTest,
                         ::testing::Values(OpenCase{"PLAIN", kDosOk, true}, OpenCase{"MISSING", kDosFileNotFound, false},
                                           OpenCase{"NODIR/MISSING", kDosFileNotFound, false},
                                           OpenCase{"PLAIN/INSIDE", kDosPathNotFound, false},
                                           OpenCase{"FOLDER", kDosAccessDenied, false},
                                           OpenCase{"FIFO", kDosAccessDenied, true},
                                           OpenCase{"", kDosFileNotFound, false}));

// A file "A" is there on purpose: a name handed on as a C string would end at the NUL and find it.
// The length 3 is passed explicitly, since a string_view made from the literal alone would stop at
// the same place.
TEST_F(DosFileTest, ANameWithANulByteNamesNoFile) {
  Write("A", "x");
  EXPECT_FALSE(FileExists(Text(std::string_view("A\0B", 3))));
}

// Files that were never opened count as being at their end, so a reading loop on one stops at
// once, while each operation on them reports the error.
TEST_F(DosFileTest, OperationsOnAFileNotOpenGive103) {
  TextFile text;
  ByteStream stream;
  RecordFile records;
  Text line;
  int64_t value = 0;
  uint8_t byte = 0;
  char record[4];
  EXPECT_TRUE(TextEof(text));
  EXPECT_EQ(TextReadLine(text, line), kDosFileNotOpen);
  EXPECT_EQ(TextReadInteger(text, value), kDosFileNotOpen);
  EXPECT_EQ(TextClose(text), kDosFileNotOpen);
  EXPECT_TRUE(StreamEof(stream));
  EXPECT_EQ(StreamReadByte(stream, byte), kDosFileNotOpen);
  EXPECT_EQ(RecordRead(records, record), kDosFileNotOpen);
  EXPECT_EQ(RecordWrite(records, record), kDosFileNotOpen);
  EXPECT_EQ(RecordCommit(records), kDosFileNotOpen);
}

TEST_F(DosFileTest, ByteStreamEndsAtByte26) {
  // The literal is split because a hexadecimal escape takes as many hex digits as follow, and C
  // and D are hex digits. The stream must end after "AB" with "CD" still unread, and without an
  // error.
  Write("SCREEN", "AB\x1A" "CD");
  ByteStream stream;
  ASSERT_EQ(StreamOpenRead(stream, "SCREEN"), kDosOk);
  std::string seen;
  uint8_t byte = 0;
  while (!StreamEof(stream)) {
    ASSERT_EQ(StreamReadByte(stream, byte), kDosOk);
    seen += static_cast<char>(byte);
  }
  EXPECT_EQ(seen, "AB");
  EXPECT_EQ(StreamClose(stream), kDosOk);
}

TEST_F(DosFileTest, ByteStreamReadsAcrossRefillsThenPastTheEndGives100) {
  std::string bytes;
  // The 26-letter pattern exposes buffer mistakes: no power of two is a multiple of 26, so a block
  // of such a size that was lost or read twice would shift the letters. It also contains no byte
  // 26, which would end the stream early.
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>('A' + i % 26);
  Write("BIG", bytes);
  ByteStream stream;
  ASSERT_EQ(StreamOpenRead(stream, "BIG"), kDosOk);
  std::string seen;
  uint8_t byte = 0;
  while (!StreamEof(stream)) {
    StreamReadByte(stream, byte);
    seen += static_cast<char>(byte);
  }
  EXPECT_EQ(seen, bytes);
  // Reaching the end is no error; reading beyond it is, and from then on the error sticks through
  // to the close.
  EXPECT_EQ(StreamReadByte(stream, byte), kDosReadPastEnd);
  EXPECT_EQ(StreamReadByte(stream, byte), kDosReadPastEnd);
  EXPECT_EQ(StreamClose(stream), kDosReadPastEnd);
}

// Ten bytes hold two whole records of 4 and the rest "ij". A partial record counts as reading past
// the end and is not delivered as a short one.
TEST_F(DosFileTest, ShortRecordGives100AndSticks) {
  Write("RECORDS", "abcdefghij");
  RecordFile file;
  ASSERT_EQ(RecordOpenRead(file, "RECORDS", 4), kDosOk);
  char record[4];
  EXPECT_EQ(RecordRead(file, record), kDosOk);
  EXPECT_EQ(std::string(record, 4), "abcd");
  EXPECT_EQ(RecordRead(file, record), kDosOk);
  EXPECT_EQ(std::string(record, 4), "efgh");
  EXPECT_EQ(RecordRead(file, record), kDosReadPastEnd);
  EXPECT_EQ(RecordRead(file, record), kDosReadPastEnd);
  EXPECT_EQ(RecordClose(file), kDosReadPastEnd);
}

// The ways a replacement can finish. Closing without a commit gives the file up just as abandoning
// does, but still returns kDosOk.
enum class Ending { kCommit, kAbandon, kClose };

struct ReplaceCase {
  const char* name;
  const char* directory;
  bool targetExists;
  Ending ending;
};

class ReplacementTest : public DosFileTest, public ::testing::WithParamInterface<ReplaceCase> {};

// The directory is listed at the end to show that no temporary file survives in any of the
// endings: it holds DATA alone, or nothing where there was no old file and no commit.
TEST_P(ReplacementTest, LeavesTheOldFileOrTheNewOneAndNoTemporary) {
  const ReplaceCase& c = GetParam();
  std::filesystem::create_directories(c.directory);
  const std::string target = std::string(c.directory) + "/DATA";
  if (c.targetExists) Write(target, "old!");
  RecordFile file;
  ASSERT_EQ(RecordCreateReplacement(file, Text(target), 4), kDosOk);
  // The record length of 4 given at creation decides how much is written. The closing NUL of the
  // literal stays out, and two records make the eight bytes "new1new2".
  EXPECT_EQ(RecordWrite(file, "new1"), kDosOk);
  EXPECT_EQ(RecordWrite(file, "new2"), kDosOk);
  // Until the commit the target is untouched.
  EXPECT_EQ(FileExists(Text(target)), c.targetExists);
  switch (c.ending) {
    case Ending::kCommit: EXPECT_EQ(RecordCommit(file), kDosOk); break;
    case Ending::kAbandon: RecordAbandon(file); break;
    case Ending::kClose: EXPECT_EQ(RecordClose(file), kDosOk); break;
  }
  const bool replaced = c.ending == Ending::kCommit;
  // Guarded because Read gives an empty string for a missing file; whether the file is rightly
  // missing is left to the directory listing below.
  if (replaced || c.targetExists) EXPECT_EQ(Read(target), replaced ? "new1new2" : "old!");
  EXPECT_EQ(Entries(c.directory), replaced || c.targetExists ? std::set<std::string>{"DATA"} : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Endings, ReplacementTest,
                         ::testing::Values(ReplaceCase{"CommitOverOld", ".", true, Ending::kCommit},
                                           ReplaceCase{"CommitNew", ".", false, Ending::kCommit},
                                           ReplaceCase{"AbandonKeepsOld", ".", true, Ending::kAbandon},
                                           ReplaceCase{"AbandonLeavesNothing", ".", false, Ending::kAbandon},
                                           ReplaceCase{"CloseAbandons", ".", true, Ending::kClose},
                                           ReplaceCase{"CommitInSubdirectory", "SUB", true, Ending::kCommit},
                                           ReplaceCase{"AbandonInSubdirectory", "SUB", false, Ending::kAbandon}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosFileTest, AFailedReplacementNeverTakesTheTargetsPlace) {
  Write("DATA", "old!");
  RecordFile file;
  ASSERT_EQ(RecordCreateReplacement(file, "DATA", 4), kDosOk);
  EXPECT_EQ(RecordWrite(file, "new1"), kDosOk);
  char record[4];
  // Reading a file opened for writing fails: the error sticks and the commit refuses.
  EXPECT_NE(RecordRead(file, record), kDosOk);
  // The refused commit also cleans up: the listing below finds no temporary beside the old file.
  EXPECT_NE(RecordCommit(file), kDosOk);
  EXPECT_EQ(Read("DATA"), "old!");
  EXPECT_EQ(Entries(), std::set<std::string>{"DATA"});
}

// In a child process: whether a file can be locked without waiting.
bool OtherProcessCanLock(const char* lockFile) {
  // The child opens the file anew because a flock lock belongs to the open file description.
  // Through an inherited descriptor it would share the parent's lock and always succeed. Its own
  // lock vanishes when it exits, and waiting for it ensures that no inherited copy of the parent's
  // descriptors outlives the call. A file that cannot be opened also counts as not lockable.
  pid_t child = SysCheck(fork(), "fork");
  if (child == 0) {
    int fd = open(lockFile, O_RDONLY | O_CLOEXEC);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    _exit(locked ? 0 : kChildFailed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock lives on a separate file with .LCK added to the name. A commit puts a new file in the
// data file's place, so a lock on the data file alone would stay with the old one and no longer
// keep others out.
TEST_F(DosFileTest, LockExcludesAnotherProcessUntilUnlocked) {
  FileLock lock;
  ASSERT_EQ(LockExclusive(lock, "TESSIV.HI"), kDosOk);
  EXPECT_EQ(std::filesystem::status("TESSIV.HI.LCK").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  EXPECT_FALSE(OtherProcessCanLock("TESSIV.HI.LCK"));
  // Replacing the data file keeps the lock.
  RecordFile file;
  ASSERT_EQ(RecordCreateReplacement(file, "TESSIV.HI", 4), kDosOk);
  RecordWrite(file, "abcd");
  ASSERT_EQ(RecordCommit(file), kDosOk);
  EXPECT_FALSE(OtherProcessCanLock("TESSIV.HI.LCK"));
  Unlock(lock);
  EXPECT_TRUE(OtherProcessCanLock("TESSIV.HI.LCK"));
}

TEST_F(DosFileTest, AReplacementKeepsTheTargetsMode) {
  // Each mode is one the umask of a new file would change.
  for (mode_t mode : {0600, 0640, 0664, 0666, 0604}) {
    SCOPED_TRACE(mode);
    // From the second round on this rewrites the file of the round before, so the mode is set
    // afresh by chmod, which ignores the umask.
    Write("DATA", "old!");
    ASSERT_EQ(chmod("DATA", mode), 0);
    RecordFile file;
    ASSERT_EQ(RecordCreateReplacement(file, "DATA", 4), kDosOk);
    RecordWrite(file, "new1");
    ASSERT_EQ(RecordCommit(file), kDosOk);
    struct stat info;
    ASSERT_EQ(stat("DATA", &info), 0);
    // The mask leaves the permission bits and the set-id and sticky bits, and drops the file type
    // that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(Read("DATA"), "new1");
  }
}

TEST_F(DosFileTest, TheTemporaryFileFollowsNoLinkAndHasANameOfItsOwn) {
  // A link planted where a name made of the process id would be, to a file of a victim.
  Write("VICTIM", "precious");
  const std::string predictable = "DATA.tmp." + std::to_string(getpid());
  ASSERT_EQ(symlink("VICTIM", predictable.c_str()), 0);
  Write("DATA", "old!");
  std::set<std::string> temporaries;
  for (int round = 0; round < 3; ++round) {
    RecordFile file;
    ASSERT_EQ(RecordCreateReplacement(file, "DATA", 4), kDosOk);
    // The name has to be taken before the commit, while the temporary still exists. All rounds run
    // under one process id, so three different names show that the id is not what makes them
    // unique.
    temporaries.insert(file.temporary);
    struct stat info;
    // lstat looks at the entry itself; stat would follow a link and report the regular file behind
    // it.
    ASSERT_EQ(lstat(file.temporary, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << file.temporary;
    RecordWrite(file, "new1");
    ASSERT_EQ(RecordCommit(file), kDosOk);
  }
  EXPECT_EQ(temporaries.size(), 3u) << "a new name each time";
  EXPECT_EQ(temporaries.count(predictable), 0u);
  EXPECT_EQ(Read("VICTIM"), "precious");
  EXPECT_EQ(Read("DATA"), "new1");
  struct stat info;
  ASSERT_EQ(lstat("DATA", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

// Removal goes by the exact prefix "DATA.tmp.", whatever follows it, even nothing. "DATA.tmpx"
// lacks the second dot and "XDATA.tmp.1" has the prefix in the wrong place, so both stay, as does
// the temporary of OTHER. DATA.LCK is new and stays after the unlock.
TEST_F(DosFileTest, TheLockRemovesTemporariesThatAKilledSaveLeft) {
  for (const char* name : {"DATA.tmp.4242", "DATA.tmp.0123456789ab", "DATA.tmp.", "DATA.tmpx", "OTHER.tmp.77",
                           "DATA", "XDATA.tmp.1"}) {
    Write(name, "x");
  }
  FileLock lock;
  ASSERT_EQ(LockExclusive(lock, "DATA"), kDosOk);
  Unlock(lock);
  EXPECT_EQ(Entries(), (std::set<std::string>{"DATA", "DATA.LCK", "DATA.tmpx", "OTHER.tmp.77", "XDATA.tmp.1"}));
}

// What another user may plant at the lock file's name: the lock is then taken on the data
// file alone, at once, and nothing is created through a link.
TEST_F(DosFileTest, ALockFileThatIsNoRegularFileIsNeitherWaitedOnNorFollowed) {
  // VICTIM does not exist, so the planted link dangles: opening it with creation allowed and links
  // followed would make the file, which is what the check for VICTIM looks for. Lambdas are used
  // because ASSERT needs functions that return void.
  const std::function<void()> plants[] = {
      [] { ASSERT_EQ(mkfifo("DATA.LCK", 0644), 0); },
      [] { ASSERT_EQ(symlink("VICTIM", "DATA.LCK"), 0); },
      [] { ASSERT_EQ(mkdir("DATA.LCK", 0755), 0); },
  };
  for (const auto& plant : plants) {
    Write("DATA", "old!");
    plant();
    FileLock lock;
    EXPECT_EQ(LockExclusive(lock, "DATA"), kDosOk);
    EXPECT_FALSE(OtherProcessCanLock("DATA"));
    Unlock(lock);
    EXPECT_FALSE(std::filesystem::exists("VICTIM"));
    std::filesystem::remove("DATA.LCK");
  }
}

// A link in the data file's place is replaced by the new file, never written through.
TEST_F(DosFileTest, AReplacementReplacesALinkAndLeavesItsTarget) {
  Write("VICTIM", "keep");
  ASSERT_EQ(symlink("VICTIM", "DATA"), 0);
  RecordFile file;
  ASSERT_EQ(RecordCreateReplacement(file, "DATA", 4), kDosOk);
  // The other way, writing into the existing file itself, would follow the link and overwrite
  // VICTIM.
  EXPECT_FALSE(file.inPlace);
  RecordWrite(file, "new1");
  ASSERT_EQ(RecordCommit(file), kDosOk);
  EXPECT_EQ(Read("VICTIM"), "keep");
  EXPECT_EQ(Read("DATA"), "new1");
  EXPECT_FALSE(std::filesystem::is_symlink("DATA"));
}

// A drop file's format holds a few kilobytes; a sparse file of 200 GB is read no further.
TEST_F(DosFileTest, ATextFileReadAtMostSoManyBytesEndsThere) {
  Write("HUGE", "first\r\nsecond\r\n");
  {
    const int fd = open("HUGE", O_WRONLY);
    // Extending with ftruncate allocates no data blocks, and the gap reads as NUL bytes. The cast
    // comes before the shift because 200 << 30 does not fit in a 32-bit int.
    ASSERT_EQ(ftruncate(fd, off_t{200} << 30), 0);
    close(fd);
  }
  TextFile file;
  ASSERT_EQ(TextOpenReadAtMost(file, "HUGE", 64 * 1024), kDosOk);
  Text line;
  int lines = 0;
  while (!TextEof(file)) {
    EXPECT_EQ(TextReadLine(file, line), kDosOk);
    if (++lines == 1) EXPECT_EQ(line.view(), "first");
  }
  // The two text lines take 7 + 8 = 15 bytes, so 65536 - 15 = 65521 NUL bytes remain under the
  // limit. They contain no line end and form the one further line.
  EXPECT_EQ(lines, 3);  // "first", "second" and the NUL bytes up to the limit, cut to one line
  EXPECT_EQ(TextClose(file), kDosOk);
  // A limit of 7 covers exactly "first\r\n", so the end must be reported at once although the file
  // goes on.
  ASSERT_EQ(TextOpenReadAtMost(file, "HUGE", 7), kDosOk);
  ASSERT_EQ(TextReadLine(file, line), kDosOk);
  EXPECT_EQ(line.view(), "first");
  EXPECT_TRUE(TextEof(file));
  TextClose(file);
}

TEST_F(DosFileTest, TheLockHoldsTheDataFileToo) {
  Write("DATA", "old!");
  FileLock lock;
  ASSERT_EQ(LockExclusive(lock, "DATA"), kDosOk);
  // A process that could make no lock file locks the data file alone.
  EXPECT_FALSE(OtherProcessCanLock("DATA"));
  Unlock(lock);
  EXPECT_TRUE(OtherProcessCanLock("DATA"));
}

// The child locks DATA and says so through the pipe before the parent tries, so the parent ends up
// waiting on the old file. The child then renames a new file over it and exits, which frees the
// lock on a file that no longer has a name. LockExclusive has to notice this and lock the file now
// called DATA.
TEST_F(DosFileTest, ALockWaitedForOnAReplacedFileMovesToTheNewOne) {
  Write("DATA", "old!");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another node without a lock file: it holds the data file, then replaces it.
    int fd = open("DATA", O_RDONLY);
    flock(fd, LOCK_EX);
    [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
    // Gives the parent time to get into its wait before the file is replaced under it.
    usleep(200'000);
    std::ofstream("DATA.new", std::ios::binary) << "new!";
    rename("DATA.new", "DATA");
    _exit(0);
  }
  // With the parent's copy of the write end closed, a holder that dies early makes the read below
  // return 0 and fail the test instead of blocking it.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  FileLock lock;
  ASSERT_EQ(LockExclusive(lock, "DATA"), kDosOk);
  struct stat held;
  struct stat named;
  ASSERT_EQ(fstat(lock.dataFd, &held), 0);
  ASSERT_EQ(stat("DATA", &named), 0);
  // While the descriptor is open its inode number cannot be given to another file, so equal
  // numbers mean the same file.
  EXPECT_EQ(held.st_ino, named.st_ino) << "the lock is on the file that is there now";
  Unlock(lock);
  waitpid(holder, nullptr, 0);
}

// The start-up as main makes it (signals caught), with nothing wired and no view.
void StartAsProgram() {
  for (const char* port : {"TESSIV_COM1", "TESSIV_COM2", "TESSIV_COM3", "TESSIV_COM4"}) setenv(port, "none", 1);
  setenv("TESSIV_CONSOLE", "none", 1);
  char program[] = "tessiv";
  char* argv[] = {program, nullptr};
  RuntimeThrowOnHalt(false);
  RuntimeStartup(1, argv);
}

// Goes to stderr because that is the output a death test compares with its pattern.
void SayChainRan() { std::fputs("the chain ran\n", stderr); }

// Waits for a lock that another process holds for a while, and is sent a signal meanwhile.
[[noreturn]] void WaitForAHeldLock(int signalNumber) {
  HangGuard guard;  // where the wait is deaf to signals, the test fails rather than hangs
  StartAsProgram();
  SetExitHandler(SayChainRan);
  // The holder is killed with this process: it holds the death test's pipes too, which
  // are read until every writer is gone.
  LockHolder other("DATA.LCK");
  if (!other.held()) _exit(kChildFailed);
  // The signal must arrive while this process is blocked in LockExclusive, so a second child sends
  // it after 200 ms. The id is taken before the fork, since getpid in the child would give the
  // child's own.
  const pid_t waiter = getpid();
  if (fork() == 0) {
    usleep(200'000);
    kill(waiter, signalNumber);
    _exit(0);
  }
  FileLock lock;
  LockExclusive(lock, "DATA");
  // Reached if the lock call returns instead of the signal ending the process. Both the text and
  // the exit status then differ from what the death test expects.
  std::fputs("locked after the holder let go\n", stderr);
  _exit(kChildFailed);
}

class LockSignalTest : public DosFileTest, public ::testing::WithParamInterface<int> {};

// Exit status 0 together with the message shows an orderly end through the exit handler; a process
// killed by the signal's default action would have no exit status at all.
TEST_P(LockSignalTest, ASignalEndsTheWaitForALock) {
  EXPECT_EXIT(WaitForAHeldLock(GetParam()), ::testing::ExitedWithCode(0), "the chain ran");
}

// sigabbrev_np, a GNU extension, gives the name without its prefix, so the cases are called TERM
// and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, LockSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- another user than the one who installed the door -----------------------------------

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// Runs fn in a child process as kOtherUser; returns what fn returns (empty: as wanted).
std::string AsOtherUser(const std::function<std::string()>& fn) {
  int report[2];
  if (pipe(report) != 0) return "pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string failure;
    // The order matters: groups first, user last, because after giving up root the process may no
    // longer change its groups. Setting the real, effective and saved ids together leaves no way
    // back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      failure = "could not become the other user";
    } else {
      failure = fn();
    }
    [[maybe_unused]] ssize_t n = write(report[1], failure.data(), failure.size());
    _exit(0);
  }
  // The read loop ends when no writer is left, so the parent's own copy of the write end must go
  // first.
  close(report[1]);
  std::string failure;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Without this a child that crashed before reporting would leave an empty string, which means
  // success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (the child ended with status " + std::to_string(status) + ")";
  return failure;
}

// One arrangement of folder, data file and lock file as root leaves it, with the errors the other
// user must then get from locking and from creating the replacement.
struct UserCase {
  const char* name;
  mode_t folderMode;  // the folder belongs to the installer (root)
  mode_t targetMode;  // 0: no target
  bool targetIsTheUsers;
  bool lockFile;  // the installer's lock file, mode 0644, is there
  int lockError;
  int writeError;  // of the replacement's creation
};

class OtherUserTest : public DosFileTest, public ::testing::WithParamInterface<UserCase> {};

// Empty for a check that holds, so the results can simply be added up and an empty sum means that
// nothing failed.
std::string Check(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

TEST_P(OtherUserTest, LocksAndWritesWhatTheUserMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user (uid " << kOtherUser << ")";
  const UserCase& c = GetParam();
  // Needed in every case: mkdtemp makes the directory with mode 0700, which the other user could
  // not even search.
  ASSERT_EQ(chmod(".", c.folderMode), 0);
  if (c.targetMode != 0) {
    Write("DATA", "old!");
    ASSERT_EQ(chmod("DATA", c.targetMode), 0);
    if (c.targetIsTheUsers) ASSERT_EQ(chown("DATA", kOtherUser, kOtherGroup), 0);
  }
  if (c.lockFile) Write("DATA.LCK", "");
  const std::set<std::string> before = Entries();
  // Zeroed because stat fails where there is no target. If none appears afterwards either, both
  // structures stay zero and the comparisons still hold.
  struct stat targetBefore {};
  stat("DATA", &targetBefore);

  EXPECT_EQ(AsOtherUser([&] {
              std::string failures;
              FileLock lock;
              const int lockError = LockExclusive(lock, "DATA");
              failures += Check(lockError == c.lockError, "lock error " + std::to_string(lockError));
              RecordFile file;
              const int writeError = RecordCreateReplacement(file, "DATA", 4);
              failures += Check(writeError == c.writeError, "write error " + std::to_string(writeError));
              if (writeError == kDosOk) {
                RecordWrite(file, "new1");
                failures += Check(RecordCommit(file) == kDosOk, "commit");
              }
              // Called whatever happened before, so it also has to be harmless after a commit and
              // after a creation that was refused.
              RecordAbandon(file);
              Unlock(lock);
              return failures;
            }),
            "");
  const bool written = c.writeError == kDosOk;
  if (c.targetMode != 0) EXPECT_EQ(Read("DATA"), written ? "new1" : "old!");
  struct stat targetAfter {};
  stat("DATA", &targetAfter);
  EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
  EXPECT_EQ(targetAfter.st_uid, targetBefore.st_uid);
  // In such a folder the user can create neither a lock file nor a temporary, so the success cases
  // must have locked and written DATA itself. In a folder with mode 0777 new entries are allowed
  // and not compared.
  if (c.folderMode == 0755) EXPECT_EQ(Entries(), before) << "nothing new in a folder the user may not write";
}

// TargetMadeReadOnlyInAWritableFolder is the subtle one: renaming over a file needs write
// permission on the folder and not on the file, so the system would allow the replacement. The
// refusal has to come from looking at the target's own mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherUserTest,
    ::testing::Values(
        // The folder is the installer's; the data file may be written by all: in place.
        UserCase{"WritableTargetNoLockFile", 0755, 0666, false, false, kDosOk, kDosOk},
        UserCase{"WritableTargetInstallersLockFile", 0755, 0666, false, true, kDosOk, kDosOk},
        // The data file may only be read: locked, but not written.
        UserCase{"ReadOnlyTarget", 0755, 0644, false, true, kDosOk, kDosAccessDenied},
        // Nothing to lock, nothing that could be made.
        UserCase{"NoTargetNoLockFile", 0755, 0, false, false, kDosAccessDenied, kDosAccessDenied},
        // A folder the user may write, but a data file made read-only: not replaced.
        UserCase{"TargetMadeReadOnlyInAWritableFolder", 0777, 0444, true, true, kDosOk, kDosAccessDenied},
        // The ordinary case as the user: replaced, with the user's file kept as it was.
        UserCase{"UsersOwnTargetInAWritableFolder", 0777, 0640, true, false, kDosOk, kDosOk}),
    [](const auto& info) { return std::string(info.param.name); });

// The count includes the entries "." and ".." and the descriptor opendir itself uses. They are
// there in both counts, so comparing the two is still exact.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A descriptor without this flag would pass to any program started with exec, and an flock lock
// would stay held as long as that program kept it open.
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Runs through success, failed open, commit, abandon and reopening, and compares the number of
// descriptors at the end. Three rounds make a leak in any of these paths add up.
TEST_F(DosFileTest, NoDescriptorLeaksAndEveryOneClosesOnExec) {
  Write("DATA", "1\n2\n");
  const int before = OpenDescriptors();
  for (int round = 0; round < 3; ++round) {
    TextFile text;
    ASSERT_EQ(TextOpenRead(text, "DATA"), kDosOk);
    EXPECT_TRUE(CloseOnExec(text.fd));
    ASSERT_EQ(TextOpenRead(text, "DATA"), kDosOk);  // reopening closes the first
    int64_t value = 0;
    TextReadInteger(text, value);
    TextReadInteger(text, value);
    TextReadInteger(text, value);
    TextClose(text);
    ByteStream stream;
    ASSERT_EQ(StreamOpenRead(stream, "DATA"), kDosOk);
    EXPECT_TRUE(CloseOnExec(stream.fd));
    StreamClose(stream);
    RecordFile records;
    ASSERT_EQ(RecordOpenRead(records, "DATA", 2), kDosOk);
    EXPECT_TRUE(CloseOnExec(records.fd));
    RecordClose(records);
    EXPECT_EQ(RecordOpenRead(records, "MISSING", 2), kDosFileNotFound);
    RecordClose(records);
    ASSERT_EQ(RecordCreateReplacement(records, "OUT", 2), kDosOk);
    EXPECT_TRUE(CloseOnExec(records.fd));
    RecordWrite(records, "ab");
    RecordCommit(records);
    ASSERT_EQ(RecordCreateReplacement(records, "OUT", 2), kDosOk);
    RecordAbandon(records);
    FileLock lock;
    ASSERT_EQ(LockExclusive(lock, "DATA"), kDosOk);
    EXPECT_TRUE(CloseOnExec(lock.fd));
    Unlock(lock);
    EXPECT_TRUE(FileExists("DATA"));
    EXPECT_FALSE(FileExists("MISSING"));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace

namespace {

// A drop file named as the BBS wrote it, found by the name a door was given.
struct AnyCaseCase {
  const char* name;
  std::vector<std::string> files;        // created, with any directories on their way
  std::vector<std::string> directories;  // created empty
  const char* path;                      // $DIR stands for the scratch directory
  const char* found;                     // nullptr: none
};

// An exact match wins; otherwise the last part of the path is compared without regard to case, and
// the directory part must match as written. Of several matches the smallest in byte order is
// taken: "Door.sys" before "door.SYS", as D is 0x44 and d is 0x64. The path comes back in the form
// it was given, so a relative name stays relative.
const AnyCaseCase kAnyCaseCases[] = {
    {"exact name", {"node1/door.sys"}, {}, "$DIR/node1/door.sys", "$DIR/node1/door.sys"},
    {"upper-case name given, lower-case file", {"node1/door.sys"}, {}, "$DIR/node1/DOOR.SYS", "$DIR/node1/door.sys"},
    {"lower-case name given, upper-case file", {"NODE1/DOOR32.SYS"}, {}, "$DIR/NODE1/door32.sys",
     "$DIR/NODE1/DOOR32.SYS"},
    {"mixed case", {"drop/DorInfo1.Def"}, {}, "$DIR/drop/DORINFO1.def", "$DIR/drop/DorInfo1.Def"},
    {"relative name in the current directory", {"door.sys"}, {}, "DOOR.SYS", "door.sys"},
    {"relative directory", {"node2/chain.txt"}, {}, "node2/CHAIN.TXT", "node2/chain.txt"},
    {"the directory is never case-folded", {"node1/door.sys"}, {}, "$DIR/NODE1/door.sys", nullptr},
    {"of two matches the first in byte order", {"d/Door.sys", "d/door.SYS"}, {}, "$DIR/d/DOOR.SYS", "$DIR/d/Door.sys"},
    {"the exact name before any other", {"d/door.sys", "d/DOOR.SYS"}, {}, "$DIR/d/door.sys", "$DIR/d/door.sys"},
    {"a directory of that name is no file", {}, {"d/door.sys"}, "$DIR/d/DOOR.SYS", nullptr},
    {"a name that differs in more than case", {"d/door.sys"}, {}, "$DIR/d/DOOR.SY", nullptr},
    {"no such directory", {}, {}, "$DIR/nowhere/DOOR.SYS", nullptr},
    {"a path that ends in a slash", {"d/door.sys"}, {}, "$DIR/d/", nullptr},
    {"an empty path", {}, {}, "", nullptr},
};

// Replaces the first $DIR, four characters long, and leaves text without it alone, as the relative
// and empty paths need.
std::string WithDirectory(std::string text, const std::string& directory) {
  size_t at = text.find("$DIR");
  if (at != std::string::npos) text.replace(at, 4, directory);
  return text;
}

TEST_F(DosFileTest, FindsADropFileByItsNameInAnyCase) {
  for (const AnyCaseCase& c : kAnyCaseCases) {
    SCOPED_TRACE(c.name);
    // The index in the table names a directory for each case, so files of one case cannot be found
    // by another.
    const std::string scratch = directory_.string() + "/" + std::to_string(&c - kAnyCaseCases);
    std::filesystem::create_directory(scratch);
    for (const std::string& file : c.files) {
      std::filesystem::create_directories(std::filesystem::path(scratch + "/" + file).parent_path());
      Write(scratch + "/" + file, "COM1:\r\n");
    }
    for (const std::string& dir : c.directories) std::filesystem::create_directories(scratch + "/" + dir);
    std::filesystem::current_path(scratch);
    // A search that finds nothing must leave the result as it was, so the old text is the expected
    // value in those cases.
    Text found("unchanged");
    const bool any = FindFileAnyCase(Text(WithDirectory(c.path, scratch)), found);
    std::filesystem::current_path(directory_);
    EXPECT_EQ(any, c.found != nullptr);
    EXPECT_EQ(std::string(found.view()), c.found != nullptr ? WithDirectory(c.found, scratch) : "unchanged");
  }
}

}  // namespace
