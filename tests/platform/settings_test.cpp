/*
 * Checks where a setting's value comes from and what is said about a bad one. A variable in the
 * environment wins over a line in the settings file, and a number with neither gets the default
 * from its table. Each case has a directory of its own under /tmp; Read writes a file there, has
 * it read and returns what came out on standard error. Messages about the file read at start-up
 * are held until SettingsReportTo names a sink, while those from a file read directly appear at
 * once. The last case follows a setting from the file into the machine's wiring.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/lines.h"
#include "platform/host.h"

namespace {

// The number has default 7 and range 1 to 100. The star at the end of the last name makes it a
// family: any key with that beginning and at least one more character is known.
constexpr SettingKey kTestSettings[] = {
    {"TESSIV_TEST_TEXT"},
    {"TESSIV_TEST_OTHER"},
    {"TESSIV_TEST_NUMBER", 7, 1, 100},
    {"TESSIV_TEST_FAMILY_*"},
};
constexpr const SettingKey& kText = kTestSettings[0];
constexpr const SettingKey& kOther = kTestSettings[1];
constexpr const SettingKey& kNumber = kTestSettings[2];
// No case uses this by name. Constructing it is what makes the keys above known, so that a file
// naming them isn't reported for unknown settings.
const SettingTable testTable(kTestSettings);

// Clears the variables on both sides of a case, as one left in the environment would hide what the
// file says.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's name over the X's, so this must be an array that can be
    // changed, not a pointer to a literal.
    char pattern[] = "/tmp/tessiv-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/" + kSettingsFileName;
    for (const SettingKey& key : kTestSettings) unsetenv(key.name);
    unsetenv("TESSIV_COM1");
    SettingsReportTo(nullptr);  // another case may have started the log
  }
  void TearDown() override {
    for (const SettingKey& key : kTestSettings) unsetenv(key.name);
    unsetenv("TESSIV_COM1");
    SettingsReadFile(nullptr);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }

  // Writes the file, reads it, and returns what was said on standard error.
  std::string Read(const std::string& contents) {
    // The stream is a temporary, closed at the end of this statement, so the contents are in the
    // file before it is read. Binary mode keeps CR LF as given. Opening it truncates the file, so
    // nothing of an earlier case stays in it.
    std::ofstream(path_, std::ios::binary) << contents;
    testing::internal::CaptureStderr();
    SettingsReadFile(path_.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // How a message about line n begins, counted from 1.
  std::string Line(int n) { return path_ + " line " + std::to_string(n) + ": "; }

  std::string dir_;
  std::string path_;
};

// Keeps a setting that is missing apart from one that is set to nothing, which a plain empty
// string would not.
std::string ValueOf(const SettingKey& key) {
  const char* value = SettingText(key);
  return value == nullptr ? "(unset)" : value;
}

// Blanks around the key and the value are dropped, but not those inside: " = a b \t" gives "a b".
// Only the first '=' divides a line, so "TESSIV_TEST_OTHER=x=y" gives "x=y". A bad line costs only
// itself, and the lines after it still count.
TEST_F(SettingsTest, ReadsKeyValueLinesAndNamesEachBadLine) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;   // TESSIV_TEST_TEXT afterwards
    const char* other;  // TESSIV_TEST_OTHER afterwards
    int badLine;        // 0: nothing said
    const char* why;
  } cases[] = {
      {"plain", "TESSIV_TEST_TEXT=abc\n", "abc", "(unset)", 0, ""},
      {"blanks, comments, CR LF, no last line end",
       "# the door's settings\r\n\r\n  TESSIV_TEST_TEXT = a b \t\r\nTESSIV_TEST_OTHER=x=y", "a b", "x=y", 0, ""},
      {"a line without '='", "TESSIV_TEST_TEXT=1\nTESSIV_TEST_OTHER\n", "1", "(unset)", 2, "not KEY=value"},
      {"no key", "=5\nTESSIV_TEST_OTHER=2\n", "(unset)", "2", 1, "no key before '='"},
      {"an unknown key does not stop the rest", "TESSIV_TSET_TEXT=1\nTESSIV_TEST_OTHER=2\n", "(unset)", "2", 1,
       "unknown setting \"TESSIV_TSET_TEXT\""},
      {"keys are case-sensitive", "tessiv_test_text=1\n", "(unset)", "(unset)", 1,
       "unknown setting \"tessiv_test_text\""},
      {"an empty value", "TESSIV_TEST_TEXT=  \n", "(unset)", "(unset)", 1,
       "TESSIV_TEST_TEXT has no value (leave the line out for the default)"},
      {"a key set twice keeps the first", "TESSIV_TEST_TEXT=1\n#\nTESSIV_TEST_TEXT=2\n", "1", "(unset)", 3,
       "TESSIV_TEST_TEXT is already set on line 1"},
      {"a bad last line without a line end", "TESSIV_TEST_TEXT=1\nbad", "1", "(unset)", 2, "not KEY=value"},
  };
  // The cases share one directory and one process, so they also show that a new read replaces the
  // old values: the third expects TESSIV_TEST_OTHER unset after the second gave it "x=y".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = Read(c.file);
    EXPECT_EQ(ValueOf(kText), c.text);
    EXPECT_EQ(ValueOf(kOther), c.other);
    // The whole output is compared, so a second message, or any message about a good file, fails
    // too.
    EXPECT_EQ(said, c.badLine == 0 ? "" : Line(c.badLine) + c.why + "\n");
  }
}

// The second line has nothing after the family's underscore and the third lacks the underscore, so
// both are unknown. The first is found under its full name, though the table holds only the
// pattern.
TEST_F(SettingsTest, AFamilyKnowsEveryEndingButNone) {
  EXPECT_EQ(Read("TESSIV_TEST_FAMILY_ABC=a\nTESSIV_TEST_FAMILY_=b\nTESSIV_TEST_FAMILYX=c\n"),
            Line(2) + "unknown setting \"TESSIV_TEST_FAMILY_\"\n" + Line(3) + "unknown setting \"TESSIV_TEST_FAMILYX\"\n");
  EXPECT_EQ(ValueOf(SettingKey{"TESSIV_TEST_FAMILY_ABC"}), "a");
  EXPECT_EQ(ValueOf(SettingKey{"TESSIV_TEST_FAMILY_XYZ"}), "(unset)");
}

TEST_F(SettingsTest, TheEnvironmentWinsOverTheFile) {
  EXPECT_EQ(Read("TESSIV_TEST_TEXT=file\nTESSIV_TEST_OTHER=file\n"), "");
  setenv(kText.name, "environment", 1);
  EXPECT_EQ(ValueOf(kText), "environment");
  EXPECT_EQ(ValueOf(kOther), "file");
  // An empty variable still hides the file's "file". In the file itself an empty value is an error
  // and leaves the setting unset.
  setenv(kText.name, "", 1);
  EXPECT_EQ(ValueOf(kText), "") << "set, though empty, is set";
}

TEST_F(SettingsTest, AMissingFileIsNoErrorAndNoRegularOneIsNotRead) {
  testing::internal::CaptureStderr();
  SettingsReadFile(path_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ValueOf(kText), "(unset)");

  testing::internal::CaptureStderr();
  // A directory can be opened for reading, so a successful open alone would not tell it from a
  // settings file.
  SettingsReadFile(dir_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), dir_ + ": not a regular file, so not read\n");

  // A FIFO with no writer would hold the door at start-up.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO to read waits for a writer, so the kind of file has to be known before such an
  // open; otherwise this case would hang, not fail.
  testing::internal::CaptureStderr();
  SettingsReadFile(path_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), path_ + ": not a regular file, so not read\n");
}

TEST_F(SettingsTest, AnOverlongLineIsNamedAndTheRestRead) {
  const std::string said = Read("TESSIV_TEST_TEXT=" + std::string(2000, 'x') + "\nTESSIV_TEST_OTHER=2\n");
  EXPECT_EQ(said, Line(1) + "longer than 1024 characters\n");
  EXPECT_EQ(ValueOf(kText), "(unset)");
  EXPECT_EQ(ValueOf(kOther), "2");
}

std::vector<std::string> reported;
// Copies the text, so an entry stays good after the caller's buffer is gone.
void Collect(std::string_view line) { reported.emplace_back(line); }

// The file read at start-up may name the log, so what is wrong in it waits for the log.
TEST_F(SettingsTest, TheStartUpFilesProblemsWaitForTheirSink) {
  std::ofstream(path_) << "TESSIV_TEST_TEXT\nTESSIV_TEST_OTHER=1\n";
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // Start-up is given no path and finds the file by its bare name in the current directory, which
  // is also why the message below shows no directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  reported.clear();
  testing::internal::CaptureStderr();
  SettingsStartup();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ValueOf(kOther), "1");
  SettingsReportTo(Collect);
  EXPECT_EQ(reported, std::vector<std::string>{std::string(kSettingsFileName) + " line 1: not KEY=value"});
  setenv(kNumber.name, "x", 1);
  SettingNumber(kNumber);
  EXPECT_EQ(reported.size(), 2u) << "later messages go to the sink at once";
  // The working directory belongs to the whole process, so it is put back for the cases that
  // follow.
  ASSERT_EQ(chdir(here), 0);
}

// A number's default and range come from its layer's table; a bad value is named with
// where it came from, never taken silently.
TEST_F(SettingsTest, NumbersKeepToTheirRange) {
  // Text that isn't taken as a number gives the default: "abc" and "-5" both give 7. A number out
  // of range gives the nearer end: 0 gives 1, and twenty nines give 100 though they fit no 64-bit
  // integer. An empty variable gives 7 with nothing said.
  struct Case {
    const char* value;  // nullptr: unset
    bool inFile;
    int32_t expected;
    const char* said;
  } cases[] = {
      {nullptr, false, 7, ""},
      {"42", true, 42, ""},
      {"42", false, 42, ""},
      {"", false, 7, ""},
      {"100", true, 100, ""},
      {"abc", true, 7, "line 1: TESSIV_TEST_NUMBER: \"abc\" is not a number from 1 to 100; 7 used\n"},
      {"-5", false, 7, "TESSIV_TEST_NUMBER: \"-5\" is not a number from 1 to 100; 7 used\n"},
      {"0", true, 1, "line 1: TESSIV_TEST_NUMBER: 0 is not from 1 to 100; 1 used\n"},
      {"99999999999999999999", false, 100,
       "TESSIV_TEST_NUMBER: 99999999999999999999 is not from 1 to 100; 100 used\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    unsetenv(kNumber.name);
    // A case without a file value still reads an empty file, which drops the number left by the
    // case before it.
    Read(c.value != nullptr && c.inFile ? std::string(kNumber.name) + "=" + c.value + "\n" : "");
    if (c.value != nullptr && !c.inFile) setenv(kNumber.name, c.value, 1);
    // Capturing starts after the file is read, because the range is checked when the number is
    // asked for, not when its line is read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SettingNumber(kNumber), c.expected);
    const std::string said = testing::internal::GetCapturedStderr();
    // Only a complaint about a value from the file starts with the path; one from the environment
    // starts with the setting's name.
    const std::string where = *c.said != '\0' && c.inFile ? path_ + " " : "";
    EXPECT_EQ(said, where + c.said);
  }
}

// The machine's wiring is read from the file too, and a bad value there is named by line.
TEST_F(SettingsTest, TheWiringComesFromTheFile) {
  Read("# wiring\nTESSIV_COM1=none\n");
  MachineWireFromEnvironment();
  EXPECT_EQ(HostLine(1), nullptr);
  EXPECT_NE(HostLine(2), nullptr) << "the first unset port gets standard I/O";

  Read("\nTESSIV_COM1=modem\n");
  testing::internal::CaptureStderr();
  MachineWireFromEnvironment();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(Line(2) + "TESSIV_COM1: cannot use \"modem\": ", 0), 0u);
  // The wiring outlives the case, so it is undone here.
  HostLinesReset();
}

}  // namespace
