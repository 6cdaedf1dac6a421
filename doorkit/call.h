#pragma once
// The door kit's one wait. Every wait for a key (the prompts, the game's key wait, the page
// pause, the chat) asks here for the next event: a key with the side it came from, the
// sysop's chat key, a limit's warning, or the end of the call with its reason. The
// sysop's other keys act here and are never returned: F1 the help row, Up and Down five
// minutes more or less, Alt-H the end. The wait also holds output to the caller while the
// transmit ring is full, watching for the end of the call meanwhile.
#include <cstdint>
#include <span>

#include "doorkit/limits.h"

// How a call ends, as the log's end line names it. A signal ends the program at the next
// safe point by itself; the runtime names it (RuntimeEndSignalName).
enum class CallEndReason : uint8_t {
  kNone,         // not ending
  kQuit,         // the caller left through the menu
  kCarrierLost,  // the caller hung up
  kTimeUp,       // the time left from the drop file ran out
  kIdle,         // no key, or no output taken, for the idle limit
  kSysop,        // the sysop hung up (Alt-H)
};

enum class CallEventKind : uint8_t { kKey, kChat, kWarning, kEnd };
enum class KeySide : uint8_t { kCaller, kSysop };

struct CallEvent {
  CallEventKind kind;
  KeySide side;          // kKey
  uint8_t key;           // kKey: the character, or the scan code when extended; kChat: the scan code
  bool extended;         // kKey: a key without a character (only ever the sysop's)
  LimitDue warning;      // kWarning: kTimeWarning or kIdleWarning
  CallEndReason reason;  // kEnd
};

// Who waits, which decides what it is handed. A prompt (a menu, "Press A Key", the game's
// board) gets everything, the caller's key first. The page pause stands inside output: it
// gets keys and the end; a chat key and a warning wait for the next prompt. The chat gets
// the sysop's keys first, his chat keys included (F10 ends it).
enum class CallWaiter : uint8_t { kPrompt, kPause, kChat };

// What the sysop's keys change on the console's status row, drawn by its module.
struct CallScreen {
  void (*toggleHelp)();
  void (*showTimeLeft)();
};

// Start-up: no call under way, nothing due or held. Tests call it before each case.
void CallStartup(const CallScreen& screen);
// The call begins: the limits' clocks start.
void CallBegin();

// Waits for the next event. A caller's cursor and function keys are dropped whole: they
// answer nothing. A lost carrier ends the program at once, exit code 0, as the key input
// always has. After kEnd every later wait returns kEnd again: the waits between here and
// the program's top give way, and output to the caller is dropped meanwhile.
CallEvent CallNextEvent(CallWaiter waiter);

// One pass of that wait, which never sleeps: false when nothing is there yet.
bool CallPollEvent(CallWaiter waiter, CallEvent& event);

// The chat is open: both clocks stand still, and no chat key opens another chat.
void CallChatOpen(bool open);

// Queues one byte to the caller (nothing in local mode). A full transmit ring is waited
// for here; meanwhile a time up, the idle limit (also: no byte taken for that long) and
// Alt-H end the call, and the byte and all output after it are dropped. In the ending
// phase, and once the program is ending (the exit chain), a ring that takes nothing for a
// few seconds drops the rest of the end's output.
void CallSendByte(uint8_t b);
// Each byte as CallSendByte sends it; in local mode, or once dropping, none is looked at.
void CallSendBytes(std::span<const uint8_t> bytes);

// The ending phase: the clocks stop and the sysop's keys do nothing; the end's own output
// (message, farewell) goes out, bounded once for the whole phase. The first reason given
// stays.
void CallEndBegin(CallEndReason reason);
// Why the call ended, or kNone while it runs.
CallEndReason CallHowEnded();
