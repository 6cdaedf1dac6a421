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
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"

namespace {

constexpr const char* kScoreFile = "TESSIV.HI";
constexpr const char* kScoreScreen = "TESSIVH.ANS";
constexpr int kRecordSize = sizeof(ScoreEntry);
constexpr uint8_t kMaxListedTries = 10;
constexpr int16_t kNameColumn = 17;
constexpr int16_t kTriesColumn = 59;
constexpr int16_t kRankedColor = kYellow + kBlinkOffset;

struct ScoresModule {
  ScoreTable table;
};
ScoresModule module;

ScoreEntry& Slot(int i) { return module.table.slot[i]; }

void EmptyTable() {
  module.table = ScoreTable{};
  for (int i = 1; i <= kScoreSlots; ++i) Slot(i).tries = kEmptySlotTries;
}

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

}  // namespace

ScoreTable& Scores() { return module.table; }

void ScoresStartup() { EmptyTable(); }

void LoadScores() {
  if (!FileExists(kScoreFile)) {
    EmptyTable();
    return;
  }
  RecordFile file;
  int error = RecordOpenRead(file, kScoreFile, kRecordSize);
  for (int i = 1; i <= kScoreSlots && error == kDosOk; ++i) error = RecordRead(file, &Slot(i));
  error = FirstError(error, RecordClose(file));
  if (error != kDosOk) RunError(error, "LoadScores");
  // The count must not run past the name it counts, whatever the file says.
  for (int i = 1; i <= kScoreSlots; ++i) {
    Slot(i).nameLength = static_cast<uint8_t>(std::min<int>(Slot(i).nameLength, kScoreNameMax));
  }
}

void SaveScores() {
  RecordFile file;
  int error = RecordCreateReplacement(file, kScoreFile, kRecordSize);
  for (int i = 1; i <= kScoreSlots && error == kDosOk; ++i) error = RecordWrite(file, &Slot(i));
  if (error == kDosOk) error = RecordCommit(file);
  if (error != kDosOk) {
    RecordAbandon(file);
    RunError(error, "SaveScores");
  }
}

void EnterScore(uint8_t n) {
  const auto tries = static_cast<uint8_t>(n - 1);
  // A win that does not make the table changes nothing, so it takes no lock and can fail
  // nothing that a save could.
  LoadScores();
  if (InsertPosition(tries) == 0) return;
  FileLock lock;
  // A caller who hangs up while another node holds the table ends the call as at any wait.
  const int error = LockExclusive(lock, kScoreFile, DoorWatchCarrier);
  if (error != kDosOk) RunError(error, "SaveScores");
  LoadScores();  // another node may have entered a win since
  const int pos = InsertPosition(tries);
  if (pos != 0) {
    Insert(pos, tries, dropInfo.alias);
    SaveScores();
  }
  Unlock(lock);
  if (pos != 0) ShowMessageAndWait(kRankedColor, true, "You've Ranked In The Top 10!  ");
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
    DoorWrite(PrintableName(EntryName(entry)));
    DoorGotoXY(kTriesColumn, row);
    DoorWrite(DecimalText(entry.tries));
  }
  PressAnyKey();
}
