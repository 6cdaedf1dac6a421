#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sys_check.h"

namespace {

constexpr int kChildFailed = 1;

// Each case runs in a fresh directory of its own.
class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessiv-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    original_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(original_);
    std::filesystem::remove_all(directory_);
  }

  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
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

const std::string kLong(300, 'a');
const std::string kCut(255, 'a');
// The text buffer holds 512 bytes: these put a CR as the last byte of the first fill.
const std::string kBeforeSplit = std::string(200, 'x') + "\n" + std::string(310, 'y');
const std::string kSplitLines[] = {std::string(200, 'x'), std::string(255, 'y')};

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
  Text line("left over");
  EXPECT_EQ(TextReadLine(file, line), kDosInvalidNumber);
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(TextEof(file));
  EXPECT_EQ(TextClose(file), kDosInvalidNumber);
}

struct RealCase {
  const char* text;
  int error;
  double value;
};

class TextRealTest : public DosFileTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(TextRealTest, ReadsADecimal) {
  Write("REAL", std::string("  ") + GetParam().text + " rest\nnext");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "REAL"), kDosOk);
  double value = -1;
  EXPECT_EQ(TextReadReal(file, value), GetParam().error);
  EXPECT_DOUBLE_EQ(value, GetParam().value);
  Text line;
  if (GetParam().error == kDosOk) {
    TextReadLine(file, line);
    EXPECT_EQ(line, "next");
  }
  TextClose(file);
}

INSTANTIATE_TEST_SUITE_P(Reals, TextRealTest,
                         ::testing::Values(RealCase{"3.25", 0, 3.25}, RealCase{"-1e3", 0, -1000},
                                           RealCase{"+2.", 0, 2}, RealCase{".5E-1", 0, 0.05},
                                           RealCase{"7", 0, 7}, RealCase{"1e999", 106, 0},
                                           RealCase{"1.5x", 106, 0}, RealCase{"e5", 106, 0},
                                           RealCase{"nan", 106, 0}, RealCase{"inf", 106, 0},
                                           RealCase{"0x10", 106, 0}, RealCase{"1e", 106, 0},
                                           RealCase{"-.", 106, 0}));

TEST_F(DosFileTest, RealAtEndOfFileIsZero) {
  Write("REAL", " \n\n");
  TextFile file;
  ASSERT_EQ(TextOpenRead(file, "REAL"), kDosOk);
  double value = -1;
  EXPECT_EQ(TextReadReal(file, value), kDosOk);
  EXPECT_EQ(value, 0);
  TextClose(file);
}

struct OpenCase {
  const char* name;
  int error;
};

class OpenErrorTest : public DosFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenErrorTest, EveryKindOfFileGivesTheDosNumber) {
  Write("PLAIN", "x");
  std::filesystem::create_directory("FOLDER");
  const Text name(GetParam().name);
  TextFile text;
  ByteStream stream;
  RecordFile records;
  EXPECT_EQ(TextOpenRead(text, name), GetParam().error);
  EXPECT_EQ(StreamOpenRead(stream, name), GetParam().error);
  EXPECT_EQ(RecordOpenRead(records, name, 4), GetParam().error);
  EXPECT_EQ(FileExists(name), GetParam().error == kDosOk);
  // The error sticks until the file is opened again.
  Text line;
  EXPECT_EQ(TextReadLine(text, line), GetParam().error);
  EXPECT_EQ(TextClose(text), GetParam().error);
  EXPECT_EQ(StreamClose(stream), GetParam().error);
  EXPECT_EQ(RecordClose(records), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenErrorTest,
                         ::testing::Values(OpenCase{"PLAIN", kDosOk}, OpenCase{"MISSING", kDosFileNotFound},
                                           OpenCase{"NODIR/MISSING", kDosFileNotFound},
                                           OpenCase{"PLAIN/INSIDE", kDosPathNotFound},
                                           OpenCase{"FOLDER", kDosAccessDenied}, OpenCase{"", kDosFileNotFound}));

TEST_F(DosFileTest, ANameWithANulByteNamesNoFile) {
  Write("A", "x");
  EXPECT_FALSE(FileExists(Text(std::string_view("A\0B", 3))));
}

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
  EXPECT_EQ(StreamReadByte(stream, byte), kDosReadPastEnd);
  EXPECT_EQ(StreamReadByte(stream, byte), kDosReadPastEnd);
  EXPECT_EQ(StreamClose(stream), kDosReadPastEnd);
}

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

enum class Ending { kCommit, kAbandon, kClose };

struct ReplaceCase {
  const char* name;
  const char* directory;
  bool targetExists;
  Ending ending;
};

class ReplacementTest : public DosFileTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacementTest, LeavesTheOldFileOrTheNewOneAndNoTemporary) {
  const ReplaceCase& c = GetParam();
  std::filesystem::create_directories(c.directory);
  const std::string target = std::string(c.directory) + "/DATA";
  if (c.targetExists) Write(target, "old!");
  RecordFile file;
  ASSERT_EQ(RecordCreateReplacement(file, Text(target), 4), kDosOk);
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
  EXPECT_NE(RecordCommit(file), kDosOk);
  EXPECT_EQ(Read("DATA"), "old!");
  EXPECT_EQ(Entries(), std::set<std::string>{"DATA"});
}

// In a child process: whether the lock file can be taken without waiting.
bool OtherProcessCanLock(const char* lockFile) {
  pid_t child = SysCheck(fork(), "fork");
  if (child == 0) {
    int fd = open(lockFile, O_RDWR | O_CLOEXEC);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    _exit(locked ? 0 : kChildFailed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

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

std::string WithDirectory(std::string text, const std::string& directory) {
  size_t at = text.find("$DIR");
  if (at != std::string::npos) text.replace(at, 4, directory);
  return text;
}

TEST_F(DosFileTest, FindsADropFileByItsNameInAnyCase) {
  for (const AnyCaseCase& c : kAnyCaseCases) {
    SCOPED_TRACE(c.name);
    const std::string scratch = directory_.string() + "/" + std::to_string(&c - kAnyCaseCases);
    std::filesystem::create_directory(scratch);
    for (const std::string& file : c.files) {
      std::filesystem::create_directories(std::filesystem::path(scratch + "/" + file).parent_path());
      Write(scratch + "/" + file, "COM1:\r\n");
    }
    for (const std::string& dir : c.directories) std::filesystem::create_directories(scratch + "/" + dir);
    std::filesystem::current_path(scratch);
    Text found("unchanged");
    const bool any = FindFileAnyCase(Text(WithDirectory(c.path, scratch)), found);
    std::filesystem::current_path(directory_);
    EXPECT_EQ(any, c.found != nullptr);
    EXPECT_EQ(std::string(found.view()), c.found != nullptr ? WithDirectory(c.found, scratch) : "unchanged");
  }
}

}  // namespace
