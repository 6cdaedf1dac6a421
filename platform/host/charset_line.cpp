// Code page 437 to and from UTF-8 on a caller's line, and the probe that tells which of
// the two the caller's terminal shows.
#include "platform/host/charset_line.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/cp437.h"
#include "platform/line_charset.h"
#include "platform/machine.h"
#include "platform/port_map.h"
#include "platform/uart8250.h"

namespace {

constexpr uint8_t kFirstHighByte = 0x80;
constexpr uint8_t kNoGlyph = '?';
// An xterm takes a form feed as a line feed; this clears and homes as a BBS terminal does.
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";

// The terminal reports its cursor as ESC [ row ; column R.
constexpr const char* kAskPosition = "\x1b[6n";
// The glyph is blanked by going back to where it was drawn, so that the blanking goes out
// with the questions: a terminal that never answers sees nothing of the probe either.
constexpr const char* kSaveCursor = "\x1b" "7";
constexpr const char* kRestoreCursor = "\x1b" "8";
constexpr uint8_t kReportEnd = 'R';
constexpr int kMaxReportDigits = 4;
// U+00E4 (a with diaeresis): one column on a UTF-8 terminal, in every locale; two glyphs
// on a code page 437 one, and on a Latin-1 one too, since neither byte is a C1 control.
constexpr const char* kProbeGlyph = "\xc3\xa4";
constexpr int kProbeGlyphBytes = 2;
constexpr int kUtf8Columns = 1;

// UTF-8 lead bytes: the payload bits they carry and how many continuation bytes follow.
struct Utf8Lead {
  uint8_t first;
  uint8_t last;
  uint8_t payloadMask;
  int continuations;
  char32_t smallest;  // anything below is an overlong form
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 0x1F, 1, 0x80},
    {0xE0, 0xEF, 0x0F, 2, 0x800},
    {0xF0, 0xF4, 0x07, 3, 0x10000},
};
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationTag = 0x80;
constexpr uint8_t kContinuationPayload = 0x3F;
constexpr int kContinuationBits = 6;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Reads "digits" at text[*at], advancing; false when there are none or too many.
bool ReadNumber(const uint8_t* text, int end, int* at, int* value) {
  int start = *at;
  *value = 0;
  while (*at < end && IsDigit(text[*at]) && *at - start < kMaxReportDigits) {
    *value = *value * 10 + (text[*at] - '0');
    ++*at;
  }
  return *at > start;
}

}  // namespace

void CharsetLine::Wrap(SerialLine* inner, LineCharset charset, LineColors colors) {
  *this = CharsetLine{};
  inner_ = inner;
  charset_ = charset;
  colors_ = colors;
}

bool CharsetLine::CanSend() {
  FlushOut();
  return out_.Empty() && inner_->CanSend();
}

void CharsetLine::Send(uint8_t byte) {
  if (Filtered()) {
    uint8_t shown[ColorFilter::kMaxOut];
    const int count = filter_.Put(byte, shown);
    for (int i = 0; i < count; ++i) Translate(shown[i]);
  } else if (charset_ != LineCharset::kUtf8 && byte != kFormFeed && out_.Empty()) {
    inner_->Send(byte);  // the common case, after CanSend: nothing waits before it
    return;
  } else {
    Translate(byte);
  }
  FlushOut();
}

bool CharsetLine::Filtered() const {
  if (!ansi_) return false;
  return colors_ == LineColors::kPc || (colors_ == LineColors::kByCharset && charset_ == LineCharset::kUtf8);
}

void CharsetLine::Translate(uint8_t byte) {
  const bool utf8 = charset_ == LineCharset::kUtf8;
  if (byte == kFormFeed) {
    // A BBS terminal clears on the form feed; a general one needs the sequence too.
    if (!utf8) out_.Push(byte);
    if (utf8 || (ansi_ && colors_ != LineColors::kBbs)) Queue(kClearScreen);
  } else if (!utf8 || byte < kFirstHighByte) {
    out_.Push(byte);
  } else {
    char encoded[4];
    int n = Cp437ToUtf8(byte, encoded);
    for (int i = 0; i < n; ++i) out_.Push(static_cast<uint8_t>(encoded[i]));
  }
}

// The caller goes back to his BBS in his own colours.
void CharsetLine::Shutdown() {
  if (Filtered()) {
    uint8_t shown[ColorFilter::kMaxOut];
    const int count = filter_.End(shown);
    for (int i = 0; i < count; ++i) Translate(shown[i]);
    FlushOut();
  }
  inner_->Shutdown();
}

void CharsetLine::FlushOut() {
  while (!out_.Empty() && inner_->CanSend()) inner_->Send(out_.Pop());
}

void CharsetLine::Queue(const char* bytes) {
  for (const char* p = bytes; *p != '\0'; ++p) out_.Push(static_cast<uint8_t>(*p));
}

bool CharsetLine::HasByte() {
  // The common case, asked at every safe point: nothing decoded, held back or come in.
  if (ready_.Empty() && !Probing() && heldTaken_ == heldCount_ && !inner_->HasByte()) return false;
  Fill();
  return !ready_.Empty();
}

uint8_t CharsetLine::TakeByte() {
  Fill();
  return ready_.Empty() ? 0 : ready_.Pop();
}

// Decodes until one byte is ready for the UART: first what the probe held back, then the
// inner line's bytes.
void CharsetLine::Fill() {
  if (Probing()) TakeProbeInput();
  if (Probing()) return;
  while (ready_.Empty()) {
    uint8_t byte = 0;
    if (heldTaken_ < heldCount_) {
      byte = held_[heldTaken_++];
    } else if (inner_->HasByte()) {
      byte = inner_->TakeByte();
    } else {
      break;
    }
    if (charset_ == LineCharset::kUtf8) {
      Decode(byte);
    } else {
      ready_.Push(byte);
    }
  }
  if (heldTaken_ == heldCount_) heldTaken_ = heldCount_ = 0;
}

void CharsetLine::Decode(uint8_t byte) {
  if (owed_ > 0) {
    if ((byte & kContinuationMask) == kContinuationTag) {
      sequence_ = sequence_ << kContinuationBits | (byte & kContinuationPayload);
      if (--owed_ == 0) EndSequence();
      return;
    }
    // A sequence cut short stands for one unknown character; the byte starts afresh.
    owed_ = 0;
    ready_.Push(kNoGlyph);
  }
  if (byte < kFirstHighByte) {
    ready_.Push(byte);
    return;
  }
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (byte >= lead.first && byte <= lead.last) {
      sequence_ = byte & lead.payloadMask;
      owed_ = lead.continuations;
      sequenceLength_ = lead.continuations;
      return;
    }
  }
  ready_.Push(kNoGlyph);
}

void CharsetLine::EndSequence() {
  const Utf8Lead& lead = kUtf8Leads[sequenceLength_ - 1];
  int ch = sequence_ < lead.smallest || sequence_ > kLastCodePoint ? -1 : UnicodeToCp437(sequence_);
  ready_.Push(ch < 0 ? kNoGlyph : static_cast<uint8_t>(ch));
}

void CharsetLine::Detect() {
  StartProbe();
  while (Probing()) {
    Pump();
    if (Probing()) SafePoint();
  }
}

void CharsetLine::StartProbe() {
  if (charset_ != LineCharset::kDetect || Probing()) return;
  probe_ = Probe::kAwaitFirst;
  probeDeadline_ = MachineNowNs() + kProbeBudgetNs;
  // Every question goes out at once, so the answers come back in one round trip: where the
  // cursor stands, and where it stands after the glyph.
  Queue(kAskPosition);
  Queue(kSaveCursor);
  Queue(kProbeGlyph);
  Queue(kAskPosition);
  Queue(kRestoreCursor);
  for (int i = 0; i < kProbeGlyphBytes; ++i) out_.Push(' ');
  Queue(kRestoreCursor);
  FlushOut();
}

void CharsetLine::Pump() {
  inner_->Pump();
  if (Probing()) TakeProbeInput();
  FlushOut();
}

int64_t CharsetLine::DueNs() {
  int64_t due = inner_->DueNs();
  if (Probing() && (due == 0 || probeDeadline_ < due)) due = probeDeadline_;
  return due;
}

// Everything the caller sends during the probe is held; the terminal's reports are taken
// out, so that they never reach the door as keys.
void CharsetLine::TakeProbeInput() {
  while (heldCount_ < kHeldCapacity && inner_->HasByte()) held_[heldCount_++] = inner_->TakeByte();
  Position at;
  while (Probing() && TakeReport(&at)) Answered(at);
  // A caller who hangs up answers no more; the door should notice the lost carrier now.
  if (Probing() && (MachineNowNs() >= probeDeadline_ || !inner_->Inputs().dcd)) Finish(LineCharset::kCp437);
}

// Finds the first ESC [ row ; column R among the held bytes and removes it.
bool CharsetLine::TakeReport(Position* at) {
  for (int start = heldTaken_; start < heldCount_; ++start) {
    if (held_[start] != kEscape) continue;
    int i = start + 1;
    if (i >= heldCount_ || held_[i] != '[') continue;
    ++i;
    if (!ReadNumber(held_, heldCount_, &i, &at->row)) continue;
    if (i >= heldCount_ || held_[i] != ';') continue;
    ++i;
    if (!ReadNumber(held_, heldCount_, &i, &at->column)) continue;
    if (i >= heldCount_ || held_[i] != kReportEnd) continue;
    ++i;
    std::memmove(held_ + start, held_ + i, static_cast<size_t>(heldCount_ - i));
    heldCount_ -= i - start;
    return true;
  }
  return false;
}

void CharsetLine::Answered(const Position& at) {
  if (probe_ == Probe::kAwaitFirst) {
    first_ = at;
    probe_ = Probe::kAwaitSecond;
    return;
  }
  bool oneColumn = at.row == first_.row && at.column == first_.column + kUtf8Columns;
  Finish(oneColumn ? LineCharset::kUtf8 : LineCharset::kCp437);
}

void CharsetLine::Finish(LineCharset charset) {
  probe_ = Probe::kIdle;
  charset_ = charset;
  FlushOut();
}

void LineCallerHasAnsi(int com) {
  if (com < 1 || com > kComPorts) return;
  // Lines wired without a character set (the tests' own) have nothing to find out.
  if (auto* line = dynamic_cast<CharsetLine*>(UartLine(com))) {
    line->CallerHasAnsi();
    line->Detect();
  }
}
