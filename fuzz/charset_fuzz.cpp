// The caller's character set on a line: whatever the caller types, in UTF-8 or not, and
// whatever the door sends, the line never loses or invents a byte it should keep. The
// door's code page 437 text sent as UTF-8 and typed back comes back as it was sent; the
// probe takes out exactly the terminal's reports and holds every other byte for the door.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/ascii.h"
#include "platform/host/charset_line.h"
#include "tests/support/memory_line.h"

namespace {

constexpr uint8_t kNbsp = 255;  // sent as a plain space, so it comes back as one
constexpr uint8_t kNoGlyph = '?';
// Modes, by the first byte of the input.
enum Mode : uint8_t { kTyped, kRoundTrip, kProbe, kModes };

std::string Received(CharsetLine& line) {
  std::string got;
  while (line.HasByte()) got.push_back(static_cast<char>(line.TakeByte()));
  return got;
}

// Arbitrary bytes from a caller said to be on UTF-8, in chunks the input chooses: never
// more bytes out than in, and ASCII outside a sequence passes as it is.
void Typed(FuzzInput& in) {
  MemoryLine caller;
  CharsetLine line;
  line.Wrap(&caller, LineCharset::kUtf8);
  std::string typed;
  std::string got;
  while (!in.Empty()) {
    const uint8_t* bytes = nullptr;
    size_t n = in.Take(1 + in.Below(16), bytes);
    std::string chunk(reinterpret_cast<const char*>(bytes), n);
    typed += chunk;
    caller.Feed(chunk);
    got += Received(line);
  }
  FuzzCheck(got.size() <= typed.size(), "decoding never adds bytes");
  bool ascii = true;
  for (unsigned char c : typed) ascii = ascii && c < 0x80;
  if (ascii) FuzzCheck(got == typed, "ASCII is unchanged");
}

// The door's bytes to a UTF-8 caller and back: each glyph is the same byte again.
void RoundTrip(FuzzInput& in) {
  MemoryLine caller;
  CharsetLine line;
  line.Wrap(&caller, LineCharset::kUtf8);
  std::string sent;
  while (!in.Empty()) {
    uint8_t b = in.Byte();
    if (b == kFormFeed || b == kNbsp) continue;
    FuzzCheck(line.CanSend(), "an unlimited line always takes a byte");
    line.Send(b);
    sent.push_back(static_cast<char>(b));
  }
  caller.Feed(caller.TakeSent());
  FuzzCheck(Received(line) == sent, "every glyph comes back as its byte");
}

// A probe while the caller types anything, the reports among it in any place: no report
// reaches the door, every other byte does, in order.
void Probe(FuzzInput& in) {
  MemoryLine caller;
  CharsetLine line;
  line.Wrap(&caller, LineCharset::kDetect);
  line.StartProbe();
  std::string kept;
  int reports = 0;
  while (!in.Empty() && line.Probing()) {
    const uint8_t op = in.Byte();
    if (op % 4 == 0 && reports < 2) {
      const int column = 1 + in.Below(80);
      caller.Feed("\x1b[" + std::to_string(1 + in.Below(25)) + ";" + std::to_string(column) + "R");
      ++reports;
    } else {
      // Plain keys only: an ESC of the caller's own could start what looks like a report.
      uint8_t key = static_cast<uint8_t>(op & 0x7F);
      if (key == kEscape) key = kNoGlyph;
      if (static_cast<int>(kept.size()) < CharsetLine::kHeldCapacity - 16) {
        caller.Feed(std::string(1, static_cast<char>(key)));
        kept.push_back(static_cast<char>(key));
      }
    }
    line.Pump();
  }
  if (line.Probing()) return;
  FuzzCheck(Received(line) == kept, "the caller's keys wait through the probe, the reports do not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  switch (in.Below(kModes)) {
    case kTyped: Typed(in); break;
    case kRoundTrip: RoundTrip(in); break;
    default: Probe(in); break;
  }
  return 0;
}
