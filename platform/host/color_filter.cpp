// Follows the door's select-graphic-rendition sequences across calls, holding each control
// sequence until its final byte, so that a bold set in one sequence and a colour named in
// the next still give the bright colour, and so that the PC's colours can go out before a
// sequence that erases.
#include "platform/host/color_filter.h"
#include "platform/ascii.h"

#include <cstring>

namespace {

constexpr uint8_t kSpace = 32;
constexpr uint8_t kIntroducer = '[';
constexpr uint8_t kSeparator = ';';
constexpr uint8_t kGraphicRendition = 'm';
// Bytes of a control sequence: parameters and intermediates, then one final byte.
constexpr uint8_t kFirstSequenceByte = 0x20;
constexpr uint8_t kLastSequenceByte = 0x3F;
constexpr uint8_t kFirstFinal = 0x40;
constexpr uint8_t kLastFinal = 0x7E;
// Finals that blank cells in the terminal's current background: erase in display and in
// line, insert and delete lines and characters, erase characters, scroll up and down.
constexpr const char* kErasingFinals = "JKLM@PXST";

constexpr int kReset = 0;
constexpr int kBold = 1;
constexpr int kFaint = 2;  // the PC takes it as bold off
constexpr int kNormalIntensity = 22;
constexpr int kFirstForeground = 30;
constexpr int kLastForeground = 37;
constexpr int kFirstBackground = 40;
constexpr int kLastBackground = 47;
// Past this a parameter means nothing to the filter; it stops growing, so it cannot overflow.
constexpr int kMaxParameter = 9999;
constexpr char kNormalDigit = '3';  // 30-37
constexpr char kBrightDigit = '9';  // 90-97
constexpr uint8_t kLightGrey = 7;   // ANSI colour 7
// The PC's light grey on black, bright or not.
constexpr const char* kPcForeground = "37";
constexpr const char* kPcBrightForeground = "37;97";
constexpr const char* kPcBackground = "40";
constexpr const char* kPlainReset = "\x1b[0m";

bool IsFinal(uint8_t byte) { return byte >= kFirstFinal && byte <= kLastFinal; }
bool IsSequenceByte(uint8_t byte) { return byte >= kFirstSequenceByte && byte <= kLastSequenceByte; }
bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }
// A line feed may scroll, which blanks a row, and a form feed clears.
bool Draws(uint8_t byte) { return byte >= kSpace || byte == kLineFeed || byte == kFormFeed; }
bool Erases(uint8_t final) { return std::strchr(kErasingFinals, final) != nullptr; }

int Append(uint8_t* out, const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  std::memcpy(out, text, static_cast<size_t>(length));
  return length;
}

}  // namespace

int ColorFilter::Put(uint8_t byte, uint8_t* out) {
  switch (read_) {
    case Read::kText: return TakeText(byte, out);
    case Read::kEscape: return TakeAfterEscape(byte, out);
    case Read::kSequence: return TakeSequenceByte(byte, out);
    case Read::kPassing: return TakePassing(byte, out);
  }
  return 0;
}

int ColorFilter::End(uint8_t* out) {
  int count = Release(out);
  if (!pen_.plain) count += Append(out + count, kPlainReset);
  *this = ColorFilter{};
  return count;
}

int ColorFilter::TakeText(uint8_t byte, uint8_t* out) {
  if (byte == kEscape) {
    held_[0] = byte;
    heldCount_ = 1;
    read_ = Read::kEscape;
    return 0;
  }
  const int count = Draws(byte) ? SetPcColors(out) : 0;
  out[count] = byte;
  return count + 1;
}

int ColorFilter::TakeAfterEscape(uint8_t byte, uint8_t* out) {
  if (byte != kIntroducer) return CutShort(byte, out);
  held_[heldCount_++] = byte;
  read_ = Read::kSequence;
  return 0;
}

int ColorFilter::TakeSequenceByte(uint8_t byte, uint8_t* out) {
  if (IsFinal(byte)) return EndSequence(byte, out);
  if (!IsSequenceByte(byte)) return CutShort(byte, out);
  if (heldCount_ < kMaxHeld) {
    held_[heldCount_++] = byte;
    return 0;
  }
  int count = Release(out);
  out[count++] = byte;
  read_ = Read::kPassing;
  return count;
}

int ColorFilter::TakePassing(uint8_t byte, uint8_t* out) {
  if (!IsSequenceByte(byte) && !IsFinal(byte)) return CutShort(byte, out);
  if (IsFinal(byte)) read_ = Read::kText;
  out[0] = byte;
  return 1;
}

// A control byte or a glyph where a sequence should go on: what was held goes out as it
// stands, and the byte as text.
int ColorFilter::CutShort(uint8_t byte, uint8_t* out) {
  const int released = Release(out);
  return released + TakeText(byte, out + released);
}

int ColorFilter::EndSequence(uint8_t final, uint8_t* out) {
  int count = Erases(final) ? SetPcColors(out) : 0;
  const bool graphic = final == kGraphicRendition;
  if (graphic) FollowColors();
  count += Release(out + count);
  if (graphic) count += BrightPart(out + count);
  out[count++] = final;
  return count;
}

int ColorFilter::Release(uint8_t* out) {
  const int count = heldCount_;
  std::memcpy(out, held_, static_cast<size_t>(count));
  heldCount_ = 0;
  read_ = Read::kText;
  return count;
}

// Names the colours the terminal would otherwise show as its own.
int ColorFilter::SetPcColors(uint8_t* out) {
  if (pen_.foregroundSet && pen_.backgroundSet) return 0;
  int count = 0;
  out[count++] = kEscape;
  out[count++] = kIntroducer;
  if (!pen_.foregroundSet) {
    count += Append(out + count, pen_.bold ? kPcBrightForeground : kPcForeground);
    pen_.foreground = kLightGrey;
    pen_.foregroundSet = true;
    pen_.brightShown = pen_.bold;
  }
  if (!pen_.backgroundSet) {
    if (count > 2) out[count++] = kSeparator;
    count += Append(out + count, kPcBackground);
    pen_.backgroundSet = true;
  }
  out[count++] = kGraphicRendition;
  pen_.plain = false;
  return count;
}

// The held sequence's parameters, ESC [ excluded; one with anything but digits and
// separators (a private or extended form) is not followed.
void ColorFilter::FollowColors() {
  for (int i = 2; i < heldCount_; ++i) {
    if (!IsDigit(held_[i]) && held_[i] != kSeparator) return;
  }
  int value = 0;
  for (int i = 2; i <= heldCount_; ++i) {
    if (i < heldCount_ && IsDigit(held_[i])) {
      if (value <= kMaxParameter) value = value * 10 + (held_[i] - '0');
      continue;
    }
    Follow(value);
    value = 0;
  }
}

void ColorFilter::Follow(int parameter) {
  if (parameter == kReset) {
    pen_ = Pen{};
    return;
  }
  pen_.plain = false;
  if (parameter == kBold) {
    pen_.bold = true;
  } else if (parameter == kFaint || parameter == kNormalIntensity) {
    pen_.bold = false;
  } else if (parameter >= kFirstForeground && parameter <= kLastForeground) {
    pen_.foreground = static_cast<uint8_t>(parameter - kFirstForeground);
    pen_.foregroundSet = true;
    pen_.brightShown = false;
  } else if (parameter >= kFirstBackground && parameter <= kLastBackground) {
    pen_.backgroundSet = true;
  }
}

// The foreground again, as 90-97 when bold is on and as 30-37 when it went off.
int ColorFilter::BrightPart(uint8_t* out) {
  if (!pen_.foregroundSet || pen_.bold == pen_.brightShown) return 0;
  pen_.brightShown = pen_.bold;
  out[0] = kSeparator;
  out[1] = static_cast<uint8_t>(pen_.bold ? kBrightDigit : kNormalDigit);
  out[2] = static_cast<uint8_t>('0' + pen_.foreground);
  return 3;
}
