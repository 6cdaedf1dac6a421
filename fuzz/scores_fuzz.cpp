// The high-score table from whatever TESSIV.HI holds: loaded, a win entered, the table
// shown, in a local call. The first bytes choose the win and the caller's name, and
// whether the file is taken as it is, cut or padded to ten records, or extended.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "doorkit/dropinfo.h"
#include "fuzz/fuzz_input.h"
#include "game/codegame.h"
#include "game/scores.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr const char* kScoreScreen = "TESSIVH.ANS";
constexpr size_t kTableBytes = sizeof(ScoreEntry) * kScoreSlots;
constexpr int kKeysForPrompts = 2;  // the ranking message and the table each wait for one

enum FileShape : uint8_t { kAsGiven, kTenRecords, kExtended, kShapeCount };

std::vector<uint8_t> ShapeFile(FileShape shape, const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> file(bytes, bytes + n);
  if (shape == kTenRecords) file.resize(kTableBytes);
  if (shape == kExtended) file.resize(kTableBytes + n);
  return file;
}

// A win that changed the table was saved whole.
void CheckTableMatchesFile() {
  const ScoreTable inMemory = Scores();
  FuzzCheck(std::filesystem::file_size(kScoreFile) == kTableBytes, "a saved table is ten records");
  LoadScores();
  FuzzCheck(std::memcmp(&inMemory, &Scores(), sizeof inMemory) == 0, "the saved table reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnterScratchDirectory();
  std::filesystem::copy_file(std::filesystem::path(TESSIV_DATA_DIR) / kScoreScreen, kScoreScreen);
  RuntimeThrowOnHalt(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // The game enters a win with the row after the winning guess: 1-10 tries.
  const auto row = static_cast<uint8_t>(2 + in.Below(kRows));
  const uint8_t* name = nullptr;
  const size_t nameLength = in.Take(in.Byte(), name);
  const auto shape = static_cast<FileShape>(in.Below(kShapeCount));
  const uint8_t* rest = nullptr;
  const size_t restLength = in.Take(in.Remaining(), rest);
  const std::vector<uint8_t> file = ShapeFile(shape, rest, restLength);
  FuzzWriteFile(kScoreFile, file.data(), file.size());

  ResetDoorKit();
  // A failed load ends the program; the serial driver's exit hook (its drain and pause)
  // has nothing to do with the table and would only slow every input.
  SetExitHandler(nullptr);
  ScoresStartup();
  dropInfo.alias = Text(std::string_view(reinterpret_cast<const char*>(name), nameLength));
  for (int i = 0; i < kKeysForPrompts; ++i) KeyboardPushChar(kKeyEnter);
  try {
    LoadScores();
    for (int i = 1; i <= kScoreSlots; ++i) {
      FuzzCheck(Scores().slot[i].nameLength <= kScoreNameMax, "a name's length fits its field");
    }
    const ScoreTable before = Scores();
    EnterScore(row);
    const bool entered = std::memcmp(&before, &Scores(), sizeof before) != 0;
    if (entered) CheckTableMatchesFile();
    ShowScores();
  } catch (const HaltSignal& halt) {
    FuzzCheck(halt.code != 0, "a failed load ends with its error number");
  }
  return 0;
}
