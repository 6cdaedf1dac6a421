// The shared prompts. They wait through the call's one wait, and the end of the call that
// it hands them ends the program here.
#include "game/prompts.h"

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "doorkit/screenfile.h"
#include "doorkit/statusline.h"
#include "doorkit/sysop.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace {

constexpr int16_t kTextColor = kLightGray;
constexpr int16_t kTextBackground = kBlack;

constexpr int16_t kPressKeyColumn = 33;
constexpr int16_t kPressKeyRow = 23;

constexpr unsigned kEndMessagePauseMs = 1500;
constexpr const char* kFarewellScreen = "TESSIVB.ANS";

struct PromptsState {
  bool scanOwed;  // the sysop's extended key gave its 0; its scan code comes next
  uint8_t scan;
};

PromptsState prompts;

uint8_t UpperKey(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key; }

}  // namespace

void PromptsStartup() { prompts = PromptsState{}; }

uint8_t PromptKey() {
  if (prompts.scanOwed) {
    prompts.scanOwed = false;
    return prompts.scan;
  }
  for (;;) {
    const CallEvent event = CallNextEvent(CallWaiter::kPrompt);
    StatusFollow(event);
    switch (event.kind) {
      case CallEventKind::kKey:
        if (!event.extended) return event.key;
        prompts.scanOwed = true;
        prompts.scan = event.key;
        return kKeyNone;
      case CallEventKind::kChat: DoorChat(); break;
      case CallEventKind::kWarning: break;
      case CallEventKind::kEnd: EndCall(event.reason);
    }
  }
}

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
  PromptKey();
  DoorEraseBack(written);
}

void ShowMessageAndWait(int16_t foreground, bool beep, const Text& message) {
  WaitAndErase(ShowMessage(foreground, beep, message));
}

void PressAnyKey() {
  DoorGotoXY(kPressKeyColumn, kPressKeyRow);
  DoorWrite("Press Any Key");
  PromptKey();
}

void EndCall(CallEndReason reason) {
  CallEndBegin(reason);
  if (reason != CallEndReason::kCarrierLost) {
    StatusShowEndMessage(reason);
    Delay(kEndMessagePauseMs);
    ShowFarewell();
  }
  Halt(kExitNormal);
}

void ShowFarewell() {
  CallEndBegin(CallEndReason::kQuit);
  DoorColor(kTextColor, kTextBackground);
  DoorClearScreen();
  ShowAnsiFile(kFarewellScreen, true);
  WriteReturningLine();
  StatusTakeOff();
}

void WriteReturningLine() {
  Text text("Now Returning You To ");
  text += dropInfo.bbsName;
  text += ".";
  const auto column = static_cast<uint16_t>(static_cast<uint16_t>(kMaxColumns - text.size()) / 2 + 2);
  // A name too long for the row gives a column past the screen; the text then goes
  // where the cursor stands. Passed on as a signed column, such a value could turn
  // negative and be taken as a position.
  if (column <= kMaxColumns) DoorGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(ConWhereY()));
  DoorWriteLn(text);
  DoorWriteLn("");
}
