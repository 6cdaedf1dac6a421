#include "platform/keyboard.h"

#include "platform/host.h"
#include "platform/machine.h"

namespace {

// Codes as the program reads them: an extended key takes two slots, 0 and its scan code,
// and is stored only whole, so the pairs never come apart.
constexpr int kRingSize = 64;

struct KeyboardState {
  uint8_t codes[kRingSize] = {};
  int head = 0;  // next code to read
  int count = 0;
  bool assumedPresent = false;
};

KeyboardState kb;

bool HasRoom(int codes) { return kb.count + codes <= kRingSize; }

// A key arriving is news to a program waiting for one: the machine must not sleep on.
void Put(uint8_t code) {
  kb.codes[(kb.head + kb.count) % kRingSize] = code;
  ++kb.count;
  MachineNoteActivity();
}

uint8_t Take() {
  const uint8_t code = kb.codes[kb.head];
  kb.head = (kb.head + 1) % kRingSize;
  --kb.count;
  MachineNoteActivity();
  return code;
}

}  // namespace

bool LocalKeyPressed() {
  SafePoint();  // lets the host view pump the keys typed meanwhile into the buffer
  return kb.count > 0;
}

bool LocalKeyboardPresent() { return kb.assumedPresent || TerminalViewPresent(); }

uint8_t LocalReadKey() {
  while (kb.count == 0) SafePoint();
  return Take();
}

bool LocalPeekKey(uint8_t& code) {
  if (kb.count == 0) return false;
  code = kb.codes[kb.head];
  return true;
}

void KeyboardPushChar(uint8_t ch) {
  if (ch == kKeyNone) {
    KeyboardPushExtended(kScanCtrl2);
    return;
  }
  if (HasRoom(1)) Put(ch);
}

void KeyboardPushExtended(uint8_t scan) {
  if (!HasRoom(2)) return;
  Put(kKeyNone);
  Put(scan);
}

int KeyboardRoom() { return kRingSize - kb.count; }

void KeyboardReset() { kb = KeyboardState{}; }

void KeyboardAssumePresent(bool on) { kb.assumedPresent = on; }
