// The top-ten table of winners in TESSIV.HI: ten 84-byte records, best first. Several
// nodes of a BBS may run the door in one directory, so an entry is made under a lock on
// the freshly read file, and the file is written whole.
#include "game/scores.h"

#include <algorithm>
#include <cstring>

#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/screenfile.h"
#include "game/prompts.h"
#include "platform/access.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace {

constexpr const char* kScoreScreen = "TESSIVH.ANS";
constexpr int kRecordSize = sizeof(ScoreEntry);
constexpr int16_t kNameColumn = 17;
constexpr int16_t kTriesColumn = 59;
constexpr int16_t kRankedColor = kYellow + kBlinkOffset;
// A name on the screen ends before the tries column, so that a long one keeps the frame.
constexpr int kShownNameMax = kTriesColumn - kNameColumn - 1;
// How long a win waits for another node's lock when the call has already ended.
constexpr uint64_t kEndLockWaitMs = 3000;
constexpr int16_t kNotSavedColumn = 1;
constexpr int16_t kNotSavedRow = 23;

// A win that makes the table and is not yet written: what an end of the call enters.
struct PendingWin {
  bool active;
  uint8_t tries;
  Text alias;
};

struct ScoresModule {
  ScoreTable table;
  // One lock for the win and for its entry at the end, which may come while the first
  // still waits: a second lock of its own would wait for the first for ever.
  FileLock lock;
  PendingWin pending;
  ExitHandler nextExit;
  uint64_t endDeadlineMs;
};
ScoresModule module;

ScoreEntry& Slot(int i) { return module.table.slot[i]; }

// First slot that a win of `tries` goes into: below every entry as good or better.
int InsertPosition(uint8_t tries) {
  for (int i = 1; i <= kScoreSlots; ++i) {
    if (Slot(i).tries > tries || Slot(i).tries == kEmptySlotTries) return i;
  }
  return 0;
}

void Insert(int pos, uint8_t tries, const Text& alias) {
  for (int i = kScoreSlots - 1; i >= pos; --i) Slot(i + 1) = Slot(i);
  ScoreEntry& entry = Slot(pos);  // its reserved word stays as it was
  entry.tries = tries;
  entry.nameLength = static_cast<uint8_t>(std::min(alias.size(), kScoreNameMax));
  std::memset(entry.name, 0, sizeof entry.name);
  std::memcpy(entry.name, alias.data, entry.nameLength);
}

Text EntryName(const ScoreEntry& entry) { return Text(std::string_view(entry.name, entry.nameLength)); }

// The sysop's word on the top ten. One place, so that where such messages go is decided once.
void ScoresNotice(const Text& text) { LogMessage(text.view()); }

void ReportLostWin(const char* why) {
  Text text("Tessiv: a win was not entered in the top ten (");
  text += PrintableName(module.pending.alias);
  text += ", ";
  text += DecimalText(module.pending.tries);
  text += " tries): ";
  text += why;
  ScoresNotice(text);
}

// How entering the pending win went: the DOS error and the step it came from, and whether
// the win made the table.
struct EntryOutcome {
  int error;
  const char* place;
  bool ranked;
};

// Under the lock: the table read again (another node may have entered a win since), the
// pending win inserted and written. The lock is given up and the win is no longer pending
// either way.
EntryOutcome WritePendingWin() {
  EntryOutcome outcome{ReadScoreFile(module.table), "LoadScores", false};
  if (outcome.error == kDosOk) {
    const int pos = InsertPosition(module.pending.tries);
    outcome.ranked = pos != 0;
    if (outcome.ranked) {
      Insert(pos, module.pending.tries, module.pending.alias);
      outcome = EntryOutcome{WriteScoreFile(module.table), "SaveScores", true};
    }
  }
  Unlock(module.lock);
  module.pending.active = false;
  return outcome;
}

// Taking the lock, then entering the win; a lock that cannot be had fails as a save would.
EntryOutcome EnterPendingWin(LockWatch watch) {
  const int error = LockExclusive(module.lock, kScoreFile, watch);
  if (error != kDosOk) return EntryOutcome{error, "SaveScores", false};
  return WritePendingWin();
}

// The lock's wait at the end: past its few seconds the win is given up, and the end goes on.
void GiveUpAtDeadline() {
  if (TimerNowMs() < module.endDeadlineMs) return;
  ReportLostWin("another node held the table's lock");
  module.pending.active = false;
  Halt(ExitCode());  // within the chain: the rest of it runs, with the first exit code
}

// In the exit chain: a win the call ended before it was written is written now.
void EnterPendingWinAtEnd() {
  SetExitHandler(module.nextExit);
  if (!module.pending.active) return;
  module.endDeadlineMs = TimerNowMs() + kEndLockWaitMs;
  if (EnterPendingWin(GiveUpAtDeadline).error != kDosOk) {
    ReportLostWin("TESSIV.HI could not be read or written");
    module.pending.active = false;
  }
}

// A win the table cannot take: the caller hears it from the door before the error ends the call.
[[noreturn]] void WinNotSaved(const EntryOutcome& outcome) {
  ReportLostWin("TESSIV.HI could not be read or written");
  module.pending.active = false;
  DoorGotoXY(kNotSavedColumn, kNotSavedRow);
  DoorColor(kLightRed, kBlack);
  DoorWrite("Your win could not be saved in the top ten; the sysop has been told.");
  RunError(outcome.error, outcome.place);
}

}  // namespace

ScoreTable& Scores() { return module.table; }

void ScoresStartup() {
  ExitHandler previous = GetExitHandler();
  // A second start-up (tests reset through it) must not chain the hook to itself.
  if (previous == EnterPendingWinAtEnd) previous = module.nextExit;
  Unlock(module.lock);
  module = ScoresModule{};
  module.nextExit = previous;
  EmptyScoreTable(module.table);
  SetExitHandler(EnterPendingWinAtEnd);
}

void EmptyScoreTable(ScoreTable& table) {
  table = ScoreTable{};
  for (int i = 1; i <= kScoreSlots; ++i) table.slot[i].tries = kEmptySlotTries;
}

int ReadScoreFile(ScoreTable& table) {
  if (!FileExists(kScoreFile)) {
    EmptyScoreTable(table);
    return kDosOk;
  }
  RecordFile file;
  int error = RecordOpenRead(file, kScoreFile, kRecordSize);
  for (int i = 1; i <= kScoreSlots && error == kDosOk; ++i) error = RecordRead(file, &table.slot[i]);
  error = FirstError(error, RecordClose(file));
  // The count must not run past the name it counts, whatever the file says.
  for (int i = 1; i <= kScoreSlots; ++i) {
    table.slot[i].nameLength = static_cast<uint8_t>(std::min<int>(table.slot[i].nameLength, kScoreNameMax));
  }
  return error;
}

int WriteScoreFile(const ScoreTable& table) {
  RecordFile file;
  int error = RecordCreateReplacement(file, kScoreFile, kRecordSize);
  for (int i = 1; i <= kScoreSlots && error == kDosOk; ++i) error = RecordWrite(file, &table.slot[i]);
  if (error == kDosOk) error = RecordCommit(file);
  if (error != kDosOk) RecordAbandon(file);
  return error;
}

void LoadScores() {
  const int error = ReadScoreFile(module.table);
  if (error != kDosOk) RunError(error, "LoadScores");
}

void SaveScores() {
  const int error = WriteScoreFile(module.table);
  if (error != kDosOk) RunError(error, "SaveScores");
}

bool SaveWin(uint8_t n) {
  const auto tries = static_cast<uint8_t>(n - 1);
  // A win that does not make the table changes nothing, so it takes no lock and can fail
  // nothing that a save could.
  LoadScores();
  if (InsertPosition(tries) == 0) return false;
  module.pending = PendingWin{true, tries, dropInfo.alias};
  // A caller who hangs up while another node holds the table ends the call as at any
  // wait; the win is then entered on the way out.
  const EntryOutcome outcome = EnterPendingWin(DoorWatchCarrier);
  if (outcome.error != kDosOk) WinNotSaved(outcome);
  return outcome.ranked;
}

void CheckScoresWritable() {
  if (FileWriteAccess(kScoreFile) != WriteAccess::kDenied) return;
  const Text user = RunningUserName();
  const Text folder = CurrentFolder();
  Text text("Tessiv: user ");
  text += user;
  text += " cannot write TESSIV.HI in ";
  text += folder;
  text += ", so wins will not be saved; fix: chown -R ";
  text += user;
  text += " ";
  text += folder;
  text += " (or let that user write TESSIV.HI)";
  ScoresNotice(text);
}

void AnnounceRanked() { ShowMessageAndWait(kRankedColor, true, "You've Ranked In The Top 10!  "); }

void EnterScore(uint8_t n) {
  if (SaveWin(n)) AnnounceRanked();
}

void ShowScores() {
  ConClrScr();
  LoadScores();
  ShowAnsiFile(kScoreScreen, false);
  DoorColor(kLightGray, kBlack);
  const int base = ConWhereY() - 1;
  for (int i = 1; i <= kScoreSlots; ++i) {
    const ScoreEntry& entry = Slot(i);
    if (entry.tries < 1 || entry.tries > kMaxListedTries) continue;
    const auto row = static_cast<int16_t>(base + i);
    DoorGotoXY(kNameColumn, row);
    Text name = PrintableName(EntryName(entry));
    name.Truncate(kShownNameMax);
    DoorWrite(name);
    DoorGotoXY(kTriesColumn, row);
    DoorWrite(DecimalText(entry.tries));
  }
  PressAnyKey();
}
