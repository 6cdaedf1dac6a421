#pragma once
// The door's colours as the PC shows them, on a terminal that is no BBS terminal. The
// door speaks to a terminal that shows bold as the bright colour and starts on light grey
// on black; a general terminal (xterm, GNOME Terminal, a terminal in tmux) may do neither.
// On the way out to such a caller, a bright foreground is also sent as its bright colour
// (90-97), and before anything is drawn or erased after a reset the PC's light grey on
// black is set outright, so the terminal's own colours never show. The reset itself
// goes out as it stands, and the call ends on a plain reset, so the caller goes back to
// his BBS in his own colours.
#include <cstdint>

// What a line does with the door's colours.
enum class LineColors : uint8_t {
  kByCharset,  // as the PC shows them on a UTF-8 line, unchanged on a code page 437 one
  kPc,         // as the PC shows them
  kBbs,        // unchanged, clears too: the door's own bytes, for BBS terminals
};

class ColorFilter {
 public:
  // A control sequence longer than this is passed on as it stands, and not followed.
  static constexpr int kMaxHeld = 24;
  // The most bytes one byte in turns into.
  static constexpr int kMaxOut = 48;

  // Takes the next byte for the caller; writes what his terminal is sent to out and
  // returns how many bytes that is (0 while a sequence is being read).
  int Put(uint8_t byte, uint8_t* out);
  // The call is over: what is held, and a plain reset when the door's colours are shown.
  int End(uint8_t* out);

 private:
  enum class Read : uint8_t { kText, kEscape, kSequence, kPassing };

  // The terminal's pen as the door has set it since the last reset.
  struct Pen {
    bool bold = false;
    // Named since the reset; else the terminal shows its own colour.
    bool foregroundSet = false;
    bool backgroundSet = false;
    uint8_t foreground = 0;    // ANSI colour 0-7
    bool brightShown = false;  // the foreground went out as 90-97
    bool plain = true;         // nothing since the reset: the terminal's own colours
  };

  int TakeText(uint8_t byte, uint8_t* out);
  int TakeAfterEscape(uint8_t byte, uint8_t* out);
  int TakeSequenceByte(uint8_t byte, uint8_t* out);
  int TakePassing(uint8_t byte, uint8_t* out);
  int CutShort(uint8_t byte, uint8_t* out);
  int EndSequence(uint8_t final, uint8_t* out);
  int Release(uint8_t* out);
  int SetPcColors(uint8_t* out);
  void FollowColors();
  void Follow(int parameter);
  int BrightPart(uint8_t* out);

  Read read_ = Read::kText;
  uint8_t held_[kMaxHeld] = {};
  int heldCount_ = 0;
  Pen pen_;
};
