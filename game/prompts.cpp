// The shared prompts. The two that wait for one key take it through DoorReadKey, so the
// line watch runs while they wait.
#include "game/prompts.h"

#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/console.h"

namespace {

constexpr int16_t kTextColor = kLightGray;
constexpr int16_t kTextBackground = kBlack;

constexpr int16_t kPressKeyColumn = 33;
constexpr int16_t kPressKeyRow = 23;

uint8_t UpperKey(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key; }

}  // namespace

uint8_t ReadUpperKeyUntil(uint8_t (*read)(), bool (*accepted)(uint8_t key)) {
  uint8_t key = 0;
  do {
    key = UpperKey(read());
  } while (!accepted(key));
  return key;
}

int16_t ShowMessage(int16_t foreground, bool beep, const Text& message) {
  DoorGotoXY(kMessageColumn, kMessageRow);
  DoorColor(foreground, kBlack);
  if (beep) DoorBeep(false);
  DoorWrite(message);
  DoorColor(kTextColor, kTextBackground);
  const Text pressKey("Press A Key");
  DoorWrite(pressKey);
  return static_cast<int16_t>(message.size() + pressKey.size());
}

void WaitAndErase(int16_t written) {
  DoorReadKey();
  DoorEraseBack(written);
}

void ShowMessageAndWait(int16_t foreground, bool beep, const Text& message) {
  WaitAndErase(ShowMessage(foreground, beep, message));
}

void PressAnyKey() {
  DoorGotoXY(kPressKeyColumn, kPressKeyRow);
  DoorWrite("Press Any Key");
  DoorReadKey();
}
