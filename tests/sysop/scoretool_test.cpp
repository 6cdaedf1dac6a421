// The sysop's score tool: bulletins that show callers' names without obeying them, and the
// table's entries removed and reset with TESSIV.HI left whole, or left as it was on bad input.
#include "sysop/scoretool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kTableBytes = sizeof(ScoreEntry) * kScoreSlots;

ScoreTable TableOf(const std::vector<std::pair<std::string, int>>& entries) {
  ScoreTable table;
  EmptyScoreTable(table);
  for (size_t i = 0; i < entries.size(); ++i) {
    ScoreEntry& slot = table.slot[i + 1];
    slot.nameLength = static_cast<uint8_t>(entries[i].first.size());
    std::memcpy(slot.name, entries[i].first.data(), entries[i].first.size());
    slot.tries = static_cast<uint8_t>(entries[i].second);
    slot.reserved = static_cast<uint16_t>(0x100 + i);
  }
  return table;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScoreToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessiv-sysop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void Save(const ScoreTable& table) { ASSERT_EQ(WriteScoreFile(table), 0); }
  static ScoreTable Load() {
    ScoreTable table;
    EXPECT_EQ(ReadScoreFile(table), 0);
    return table;
  }
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

// Every name a caller could pick, shown in every form as text and never acted on.
TEST(Bulletin, NamesAreShownNeverObeyed) {
  const ScoreTable table = TableOf({{"\x1b[2J\x1b]0;owned\x07", 2},
                                    {"<script>alert('x')</script>", 3},
                                    {"Tom & \"Jerry\"", 4},
                                    {"Ren\x82", 5}});  // code page 437 e acute
  const std::string ansi = BulletinText(table, BulletinFormat::kAnsi);
  const std::string text = BulletinText(table, BulletinFormat::kText);
  const std::string html = BulletinText(table, BulletinFormat::kHtml);

  EXPECT_NE(ansi.find("?[2J?]0;owned?"), std::string::npos);
  EXPECT_EQ(ansi.find("\x1b[2J\x1b]"), std::string::npos) << "a name's escape reached the terminal";
  EXPECT_EQ(ansi.find('\x07'), std::string::npos);
  EXPECT_NE(ansi.find("Ren\x82"), std::string::npos) << "the BBS shows code page 437";

  for (char c = 0; c < 32; ++c) {
    if (c != '\r' && c != '\n') EXPECT_EQ(text.find(c), std::string::npos) << static_cast<int>(c);
  }
  EXPECT_NE(text.find("<script>alert('x')</script>"), std::string::npos) << "plain text keeps the name";

  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("Tom &amp; &quot;Jerry&quot;"), std::string::npos);
  EXPECT_NE(html.find("Ren\xc3\xa9"), std::string::npos) << "UTF-8 for the page's charset";
  EXPECT_NE(html.find("?[2J?]0;owned?"), std::string::npos);
}

TEST(Bulletin, ListsOnlyRealEntriesInRankOrderAndCutsLongNames) {
  ScoreTable table = TableOf({{"First", 1}, {std::string(80, 'L'), 2}, {"Third", 3}});
  table.slot[3].tries = 0;  // a damaged slot is no entry
  const std::string text = BulletinText(table, BulletinFormat::kText);
  EXPECT_NE(text.find("1.  First"), std::string::npos) << text;
  EXPECT_NE(text.find("2.  " + std::string(41, 'L') + " 2\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Third"), std::string::npos);
  EXPECT_NE(BulletinText(TableOf({}), BulletinFormat::kHtml).find("No winners yet."), std::string::npos);
}

// The league's rows: the tag after the last "@" in a column of its own when it is one the
// door could have given (capitals and digits, up to 16), else the whole name stays a name.
TEST(LeagueBulletin, GivesEachTagItsColumn) {
  struct Case {
    std::string stored;
    std::string name;
    std::string tag;
  };
  const std::vector<Case> cases = {{"Rita@ABC", "Rita", "ABC"},
                                   {"Local Hero", "Local Hero", ""},
                                   {"bob@home", "bob@home", ""},
                                   {"a@b@X9", "a@b", "X9"},
                                   {"Al@", "Al@", ""},
                                   {"Zed@" + std::string(17, 'T'), "Zed@" + std::string(17, 'T'), ""},
                                   {std::string(30, 'N') + "@" + std::string(16, 'T'), std::string(24, 'N'),
                                    std::string(16, 'T')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string text = BulletinText(TableOf({{c.stored, 3}}), BulletinFormat::kText, BulletinKind::kLeague);
    std::string name = c.name.substr(0, 24);
    name.resize(25, ' ');
    std::string tag = c.tag;
    tag.resize(17, ' ');
    EXPECT_NE(text.find("  1.  " + name + tag + "3\r\n"), std::string::npos) << text;
    const std::string heading = "  No. Name" + std::string(21, ' ') + "BBS" + std::string(14, ' ') + "Tries";
    EXPECT_NE(text.find(heading), std::string::npos) << text;
  }
}

TEST(LeagueBulletin, NamesAndTagsAreShownNeverObeyed) {
  const ScoreTable table = TableOf({{"\x1b[2J<b>&@ABC", 2}, {"Ren\x82@Q1", 4}});
  const std::string ansi = BulletinText(table, BulletinFormat::kAnsi, BulletinKind::kLeague);
  const std::string html = BulletinText(table, BulletinFormat::kHtml, BulletinKind::kLeague);
  EXPECT_EQ(ansi.find("\x1b[2J<"), std::string::npos) << "a name's escape reached the terminal";
  EXPECT_NE(ansi.find("?[2J<b>&"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>1</td><td>?[2J&lt;b&gt;&amp;</td><td>ABC</td><td>2</td></tr>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("<td>Ren\xc3\xa9</td><td>Q1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<th>BBS</th>"), std::string::npos);
  EXPECT_EQ(BulletinText(table, BulletinFormat::kHtml).find("<th>BBS</th>"), std::string::npos)
      << "the plain bulletin keeps its columns";
}

TEST_F(ScoreToolTest, RemoveMovesTheRestUpAndKeepsTheirRecords) {
  Save(TableOf({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  const ScoreTable before = Load();
  EXPECT_EQ(RemoveScore(2).exitCode, 0);
  const ScoreTable after = Load();
  EXPECT_EQ(std::memcmp(&after.slot[1], &before.slot[1], sizeof(ScoreEntry)), 0);
  EXPECT_EQ(std::memcmp(&after.slot[2], &before.slot[3], sizeof(ScoreEntry)), 0);
  EXPECT_EQ(std::memcmp(&after.slot[3], &before.slot[4], sizeof(ScoreEntry)), 0);
  for (int i = 4; i <= kScoreSlots; ++i) EXPECT_EQ(after.slot[i].tries, kEmptySlotTries) << i;
  EXPECT_EQ(std::filesystem::file_size("TESSIV.HI"), kTableBytes);
}

TEST_F(ScoreToolTest, BadInputChangesNothing) {
  Save(TableOf({{"a", 1}, {"b", 2}}));
  const std::string before = ReadAll("TESSIV.HI");
  for (int slot : {0, 3, 10, 11, -1}) {
    SCOPED_TRACE(slot);
    const ToolResult result = RemoveScore(slot);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(ReadAll("TESSIV.HI"), before);
  }
}

TEST_F(ScoreToolTest, ADamagedFileIsReportedAndLeftAsItIs) {
  const std::string shortFile(100, 'x');
  std::ofstream("TESSIV.HI", std::ios::binary) << shortFile;
  std::string listing;
  for (const ToolResult& result : {ListScores(listing), ResetScores(), RemoveScore(1)}) {
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.message.find("TESSIV.HI: not a top-ten file"), std::string::npos) << result.message;
  }
  EXPECT_EQ(ReadAll("TESSIV.HI"), shortFile);
}

TEST_F(ScoreToolTest, ResetEmptiesEverySlotAndBulletinsAreWrittenWhole) {
  Save(TableOf({{"a", 1}, {"b", 2}}));
  ASSERT_EQ(WriteBulletin(BulletinFormat::kHtml, "scores.html").exitCode, 0);
  EXPECT_NE(ReadAll("scores.html").find("<td>b</td>"), std::string::npos);
  EXPECT_EQ(ResetScores().exitCode, 0);
  std::string empty(kTableBytes, '\0');
  for (int i = 0; i < kScoreSlots; ++i) empty[static_cast<size_t>(i) * sizeof(ScoreEntry) + 81] = '\xff';
  EXPECT_EQ(ReadAll("TESSIV.HI"), empty);
  ASSERT_EQ(WriteBulletin(BulletinFormat::kHtml, "scores.html").exitCode, 0);
  EXPECT_NE(ReadAll("scores.html").find("No winners yet."), std::string::npos);
  const ToolResult nowhere = WriteBulletin(BulletinFormat::kText, "no/such/folder/scores.txt");
  EXPECT_NE(nowhere.exitCode, 0);
  EXPECT_NE(nowhere.message.find("no/such/folder/scores.txt"), std::string::npos);
}

}  // namespace
