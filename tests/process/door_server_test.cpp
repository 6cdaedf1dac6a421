// A door server's busy evening: twenty callers of four BBSes at once behind
// systemd-socket-activate, one door each in one folder, all winning into the one top ten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_play.h"
#include "tests/support/door_server.h"
#include "tests/support/scratch_log.h"

namespace {

// Caller i plays for kTags[i % kTagCount], so twenty callers over four tags make five for each
// board.
constexpr int kCallers = 20;
constexpr const char* kTags[] = {"ABC", "DEF", "GHI", "JKL"};
constexpr int kTagCount = 4;
// Generous: twenty doors share the machine with the other tests.
constexpr int kStepMs = 30000;
constexpr int kEndMs = 30000;
constexpr const char* kMenu = "Choose P, V, I or Q";
constexpr const char* kGameShown = "give up, see the code";
constexpr const char* kRanked = "You've Ranked In The Top 10!";
constexpr const char* kPlayAgain = "Play Again?";
// The score file is kSlots * kRecordSize = 840 bytes. In a record, byte 0 is the name's length,
// the name starts at byte 1 and has room up to byte 80, and byte 81 holds the tries.
constexpr int kSlots = 10;
constexpr int kRecordSize = 84;
constexpr int kNameMax = 80;
constexpr int kTriesOffset = 81;

std::string SecretOf(const char* tag) { return std::string("secret of ") + tag; }

// The server is given only the hash of each secret while Handshake sends the secret itself, so
// both must take it from SecretOf.
std::vector<std::string> LeagueSettings() {
  std::vector<std::string> settings;
  for (const char* tag : kTags) {
    settings.push_back(std::string("TESSIV_RLOGIN_SECRET_") + tag + "=" + SecretHash(SecretOf(tag).c_str()));
  }
  return settings;
}

// The leading NUL is built as a one-character string because a literal "\0" would convert to an
// empty one. For Ada of ABC the bytes are NUL, "[ABC]Ada", NUL, "secret of ABC", NUL,
// "ansi/38400", NUL.
std::string Handshake(const std::string& name, const char* tag) {
  return std::string(1, '\0') + "[" + tag + "]" + name + '\0' + SecretOf(tag) + '\0' + "ansi/38400" + '\0';
}

// One caller's evening: in, a game won, then he hangs up at the next question. Empty when
// all went as it should, else where it stopped.
std::string PlayAndHangUp(const DoorServer& server, const std::string& name, const char* tag) {
  RloginClient client(server.Connect());
  if (!client.Send(Handshake(name, tag))) return "the handshake was not taken";
  if (!client.WaitFor(kMenu, kStepMs)) return "no menu:\n" + client.Dump();
  client.Send("p");
  if (!client.WaitFor(kGameShown, kStepMs)) return "no board:\n" + client.Dump();
  const bool won = WinTheGame(
      client.screen(), [&client](const std::string& keys) { client.Send(keys); },
      [&client](const std::function<bool()>& pred, int ms) { return client.WaitUntil(pred, ms); }, kStepMs);
  if (!won) return "no win:\n" + client.Dump();
  client.Send(" ");
  VtScreen& screen = client.screen();
  // Twenty wins compete for ten slots, so a win may lead to the ranking or straight to the
  // question. Waiting for the ranking alone would time out for a caller who did not make the
  // table.
  if (!client.WaitUntil([&] { return screen.Contains(kRanked) || screen.Contains(kPlayAgain); }, kStepMs)) {
    return "nothing after the win:\n" + client.Dump();
  }
  if (screen.Contains(kRanked)) {
    client.Send(" ");
    if (!client.WaitFor(kPlayAgain, kStepMs)) return "no question after the ranking:\n" + client.Dump();
  }
  client.HangUp();
  return "";
}

struct Slot {
  std::string name;
  int tries;
};

std::vector<Slot> TopTen(const std::string& dir) {
  std::ifstream in(dir + "/TESSIV.HI", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<Slot> slots;
  // A file of any other size gives an empty list, which fails the test's size check and keeps the
  // offsets below in range.
  if (bytes.size() != static_cast<size_t>(kSlots * kRecordSize)) return slots;
  for (int i = 0; i < kSlots; ++i) {
    const std::string record = bytes.substr(static_cast<size_t>(i * kRecordSize), kRecordSize);
    // The unsigned cast keeps a length byte above 127 from turning negative, and the limit of 80
    // keeps the name from running into the tries at byte 81.
    const size_t length = std::min<size_t>(static_cast<unsigned char>(record[0]), kNameMax);
    slots.push_back({record.substr(1, length), static_cast<unsigned char>(record[kTriesOffset])});
  }
  return slots;
}

// Each winner's tries, from the log's "Win:" lines.
std::map<std::string, int> Wins(const std::string& log) {
  std::map<std::string, int> wins;
  const std::string mark = "Win: \"";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t nameEnd = log.find("\" in ", at + mark.size());
    if (nameEnd == std::string::npos) break;
    // The 5 skips the characters of '" in ', and atoi stops at the first non-digit: 'Win:
    // "Player3@JKL" in 6' gives Player3@JKL the value 6.
    wins[log.substr(at + mark.size(), nameEnd - at - mark.size())] = std::atoi(log.c_str() + nameEnd + 5);
  }
  return wins;
}

TEST(DoorServerLeague, TwentyCallersOfFourBoardsAtOnceAllEndAndAllWinsAreKept) {
  if (access(kSocketActivator, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate (Debian's systemd package)";
  DoorServer server(LeagueSettings());
  ASSERT_TRUE(server.Listening());

  // Both vectors get their full size before any thread starts. Each thread then writes only its
  // own element, so no lock is needed and nothing is reallocated under it.
  std::vector<std::string> names(kCallers);
  std::vector<std::string> outcomes(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    names[i] = "Player" + std::to_string(i);
    callers.emplace_back([&, i] { outcomes[i] = PlayAndHangUp(server, names[i], kTags[i % kTagCount]); });
  }
  // How many doors ran at once, seen from the super-server while they play.
  std::atomic<bool> playing{true};
  // Only the watcher writes this, and it is read after the watcher is joined, so it need not be
  // atomic as the flag is.
  int mostDoors = 0;
  std::thread watcher([&] {
    while (playing) {
      mostDoors = std::max(mostDoors, server.Doors());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (std::thread& caller : callers) caller.join();
  playing = false;
  watcher.join();
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(outcomes[i], "") << names[i];
  // A sample every 20 ms can miss the peak, so 11 doors seen together are enough.
  EXPECT_GT(mostDoors, kCallers / 2) << "the callers were not served at once";

  // Every door ends at its hang-up, and the node is freed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
  // The callers return as soon as they hang up, so the log is read only after this wait, when the
  // doors have had time to write their last lines.
  while (server.Doors() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server.Doors(), 0);
  const std::string log = server.Log();
  EXPECT_EQ(CountOf(log, "Call begins: "), kCallers) << log;
  EXPECT_EQ(CountOf(log, "Call ends: hang-up"), kCallers) << log;

  // Every win logged once, as name@TAG; the table holds the ten best of them, best first.
  const std::map<std::string, int> wins = Wins(log);
  // This must hold before best is cut to ten, since resize would pad a shorter list with zeros.
  ASSERT_EQ(wins.size(), static_cast<size_t>(kCallers)) << log;
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(wins.count(names[i] + "@" + kTags[i % kTagCount]), 1U) << names[i] << "\n" << log;
  }
  std::vector<int> best;
  for (const auto& [name, tries] : wins) best.push_back(tries);
  std::sort(best.begin(), best.end());
  best.resize(kSlots);

  const std::vector<Slot> table = TopTen(server.dir());
  ASSERT_EQ(table.size(), static_cast<size_t>(kSlots)) << "TESSIV.HI is not ten records";
  std::set<std::string> seen;
  for (int i = 0; i < kSlots; ++i) {
    SCOPED_TRACE(i + 1);
    // Only tries are compared by position, because winners with equal tries may stand in either
    // order. The name is checked against its own logged win instead.
    EXPECT_EQ(table[i].tries, best[i]);
    // A name absent from the log must stop the test here, as wins.at would throw on it.
    ASSERT_EQ(wins.count(table[i].name), 1U) << table[i].name;
    EXPECT_EQ(wins.at(table[i].name), table[i].tries) << table[i].name;
    EXPECT_TRUE(seen.insert(table[i].name).second) << table[i].name << " twice";
  }
}

}  // namespace
