// Decoding of the caller's cursor and function keys: after ESC, a CSI (ESC [) or SS3
// (ESC O) sequence is read up to its final byte and looked up.
#include "doorkit/remotekeys.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/keyboard.h"
#include "platform/timer.h"
#include "serial/comdrv.h"

namespace {

constexpr uint8_t kCsiIntroducer = '[';
constexpr uint8_t kSs3Introducer = 'O';
// A terminal sends a key's sequence in one piece; a lone ESC is followed by nothing.
constexpr unsigned kSequenceWaitMs = 100;
constexpr unsigned kWaitStepMs = 1;
// Bytes kept after ESC; longer sequences are no key of ours.
constexpr int kMaxSequence = 8;
// CSI parameter bytes (digits, ';' and the like) and intermediate bytes come before the
// final byte, which ends the sequence.
constexpr uint8_t kFirstParameter = 0x20;
constexpr uint8_t kLastParameter = 0x3F;
constexpr uint8_t kFirstFinal = 0x40;
constexpr uint8_t kLastFinal = 0x7E;
// A modifier (ESC [ 1 ; 5 A for Ctrl-Up) does not change which key it is.
constexpr char kModifierSeparator = ';';
constexpr const char* kNoParameter = "1";
constexpr char kTildeFinal = '~';

struct KeySequence {
  const char* afterEsc;
  uint8_t scan;
};
// xterm and VT forms, the Linux console's function keys (ESC [ [ A) and the
// forms BBS terminals send for End, PgUp, PgDn and Insert.
constexpr KeySequence kKeySequences[] = {
    {"[A", kScanUp},     {"[B", kScanDown},   {"[C", kScanRight},  {"[D", kScanLeft},
    {"[H", kScanHome},   {"[F", kScanEnd},    {"[K", kScanEnd},    {"[V", kScanPgUp},
    {"[U", kScanPgDn},   {"[@", kScanIns},    {"[P", kScanF1},     {"[Q", kScanF1 + 1},
    {"[S", kScanF1 + 3}, {"OA", kScanUp},     {"OB", kScanDown},   {"OC", kScanRight},
    {"OD", kScanLeft},   {"OH", kScanHome},   {"OF", kScanEnd},    {"OP", kScanF1},
    {"OQ", kScanF1 + 1}, {"OR", kScanF1 + 2}, {"OS", kScanF1 + 3}, {"[1~", kScanHome},
    {"[2~", kScanIns},   {"[3~", kScanDel},   {"[4~", kScanEnd},   {"[5~", kScanPgUp},
    {"[6~", kScanPgDn},  {"[7~", kScanHome},  {"[8~", kScanEnd},   {"[11~", kScanF1},
    {"[12~", kScanF1 + 1}, {"[13~", kScanF1 + 2}, {"[14~", kScanF1 + 3}, {"[15~", kScanF1 + 4},
    {"[17~", kScanF1 + 5}, {"[18~", kScanF1 + 6}, {"[19~", kScanF1 + 7}, {"[20~", kScanF1 + 8},
    {"[21~", kScanF10},  {"[23~", kScanF11},  {"[24~", kScanF12},  {"[[A", kScanF1},
    {"[[B", kScanF1 + 1}, {"[[C", kScanF1 + 2}, {"[[D", kScanF1 + 3}, {"[[E", kScanF1 + 4},
};

// Decoded keys wait here; a scan code is marked, so that its 0 can be told from a NUL.
constexpr int kQueueCapacity = 16;
constexpr uint16_t kScanMark = 0x100;

struct RemoteKeysState {
  uint16_t queue[kQueueCapacity];
  int head;
  int count;
  // A byte read past a sequence that did not become one, decoded next.
  bool lookahead;
  uint8_t lookaheadByte;
};
RemoteKeysState keys;

void Push(uint16_t key) {
  if (keys.count == kQueueCapacity) return;
  keys.queue[(keys.head + keys.count) % kQueueCapacity] = key;
  ++keys.count;
}

bool ByteWaits() { return keys.lookahead || !ComRxEmpty(); }

uint8_t TakeByte() {
  if (keys.lookahead) {
    keys.lookahead = false;
    return keys.lookaheadByte;
  }
  return ComGetChar();
}

// The next byte of a sequence, waited for while the budget lasts. Only Delay counts the
// time: a port read (the carrier test) may sleep far longer than a step when idle.
bool NextByte(unsigned& waitedMs, uint8_t& b) {
  while (!ByteWaits() && waitedMs < kSequenceWaitMs) {
    Delay(kWaitStepMs);
    waitedMs += kWaitStepMs;
  }
  if (!ByteWaits()) return false;
  b = TakeByte();
  return true;
}

bool IsFinal(uint8_t b) { return b >= kFirstFinal && b <= kLastFinal; }
bool IsParameter(uint8_t b) { return b >= kFirstParameter && b <= kLastParameter; }

struct Sequence {
  char bytes[kMaxSequence + 1];
  int length;
  bool overlong;
  void Add(uint8_t b) {
    if (length == kMaxSequence) {
      overlong = true;
      return;
    }
    bytes[length++] = static_cast<char>(b);
    bytes[length] = '\0';
  }
};

// "[1;5A" -> "[A", "[5;2~" -> "[5~": the key without its modifier.
void DropModifier(Sequence& s) {
  char* separator = std::strchr(s.bytes, kModifierSeparator);
  if (separator == nullptr) return;
  const char final = s.bytes[s.length - 1];
  *separator = '\0';
  const bool bare = final != kTildeFinal && std::strcmp(s.bytes + 1, kNoParameter) == 0;
  char* end = bare ? s.bytes + 1 : separator;
  end[0] = final;
  end[1] = '\0';
  s.length = static_cast<int>(end + 1 - s.bytes);
}

int ScanCodeOf(Sequence& s) {
  if (s.overlong) return -1;
  DropModifier(s);
  for (const KeySequence& key : kKeySequences) {
    if (std::strcmp(key.afterEsc, s.bytes) == 0) return key.scan;
  }
  return -1;
}

// The bytes after ESC up to the final byte. False when the sequence stops short (time ran
// out, or a byte that cannot be in it came, which is then decoded on its own).
bool ReadSequence(Sequence& s) {
  unsigned waitedMs = 0;
  uint8_t b = 0;
  if (!NextByte(waitedMs, b)) return false;
  if (b != kCsiIntroducer && b != kSs3Introducer) {
    keys.lookahead = true;
    keys.lookaheadByte = b;
    return false;
  }
  s.Add(b);
  const bool csi = b == kCsiIntroducer;
  bool linuxFunctionKey = false;
  for (;;) {
    if (!NextByte(waitedMs, b)) return false;
    const bool opensLinuxKey = csi && s.length == 1 && b == kCsiIntroducer;
    if (!opensLinuxKey && !IsFinal(b) && !(csi && !linuxFunctionKey && IsParameter(b))) {
      keys.lookahead = true;
      keys.lookaheadByte = b;
      return false;
    }
    s.Add(b);
    if (opensLinuxKey) {
      linuxFunctionKey = true;
    } else if (IsFinal(b)) {
      return true;
    }
  }
}

// One received byte, and for ESC what follows it, into keys.
void DecodeNext() {
  const uint8_t b = TakeByte();
  if (b == kDelete) {
    Push(kKeyBackspace);
    return;
  }
  if (b != kKeyEsc) {
    Push(b);
    return;
  }
  Sequence s{};
  if (!ReadSequence(s)) {
    // Not a key's sequence: ESC and what came with it are keys as they stand.
    Push(kKeyEsc);
    for (int i = 0; i < s.length; ++i) Push(static_cast<uint8_t>(s.bytes[i]));
    return;
  }
  const int scan = ScanCodeOf(s);
  if (scan < 0) return;  // a key the PC does not have, or a report: nothing for the door
  Push(kKeyNone);
  Push(static_cast<uint16_t>(kScanMark | scan));
}

}  // namespace

void RemoteKeysStartup() { keys = RemoteKeysState{}; }

bool RemoteKeyWaits() {
  while (keys.count == 0 && ByteWaits()) DecodeNext();
  return keys.count > 0;
}

uint8_t RemoteReadKey() {
  if (!RemoteKeyWaits()) return kKeyNone;
  const uint16_t key = keys.queue[keys.head];
  keys.head = (keys.head + 1) % kQueueCapacity;
  --keys.count;
  return static_cast<uint8_t>(key);
}

bool RemoteScanCodeOwed() { return keys.count > 0 && (keys.queue[keys.head] & kScanMark) != 0; }
