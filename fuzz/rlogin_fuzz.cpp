// The RLogin input path: bytes from a client, in reads of any size and with the clock moving
// on between them, through the filter, checked against the protocol read from the whole
// stream at once. A well-formed handshake from a trusted peer is answered with one NUL and its strings kept; any
// other is refused in one line, after which nothing more reaches the door; the door receives
// exactly the data after the handshake, every window-size message taken out.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/host/lines.h"
#include "platform/host/rlogin_filter.h"
#include "tests/support/line_buffer_bytes.h"

namespace {

// Input operations beside the chunks and bytewise reads (fuzz/fuzz_input.h).
constexpr uint8_t kOpRepeat = 0x40;  // one byte received 8-512 times, in one read
constexpr uint8_t kOpTick = 0x80;    // the clock moves on by 1-64 tenths of a second
constexpr size_t kRepeatUnit = 8;
constexpr int64_t kTickNs = 100'000'000;

constexpr std::string_view kMarker = "\xFF\xFFss";
constexpr size_t kWindowMessageSize = 12;

// The whole stream as the protocol reads it.
struct Reading {
  enum class Handshake { kUnfinished, kAnswered, kMalformed } handshake = Handshake::kUnfinished;
  std::string fields[3];
  std::string data;
};

bool Printable(char c) { return static_cast<uint8_t>(c) >= 0x20 && c != 0x7F; }

// A client user that is a system tag alone, "[ABC]", names nobody.
bool TagAlone(std::string_view user) {
  if (user.size() < 3 || user.front() != '[' || user.back() != ']' || user.size() - 2 > 16) return false;
  for (char c : user.substr(1, user.size() - 2)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// Past the handshake: at each place a whole marker starts, a window message (or as much of
// it as came) goes; a marker's beginning at the very end waits for more.
std::string DataOf(std::string_view rest) {
  std::string data;
  size_t i = 0;
  while (i < rest.size()) {
    std::string_view here = rest.substr(i);
    if (here.starts_with(kMarker)) {
      i += kWindowMessageSize;
    } else if (here.size() < kMarker.size() && kMarker.starts_with(here)) {
      break;
    } else {
      data.push_back(rest[i++]);
    }
  }
  return data;
}

Reading Read(std::string_view wire) {
  Reading r;
  if (wire.empty()) return r;
  if (wire[0] != '\0') {
    r.handshake = Reading::Handshake::kMalformed;
    return r;
  }
  size_t at = 1;
  for (int f = 0; f < 3; ++f) {
    size_t end = wire.find('\0', at);
    std::string_view field = wire.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    for (size_t i = 0; i < field.size(); ++i) {
      if (!Printable(field[i]) || i == static_cast<size_t>(RloginFilter::kMaxField)) {
        r.handshake = Reading::Handshake::kMalformed;
        return r;
      }
    }
    if (end == std::string_view::npos) return r;
    if (f == 0 && (field.empty() || TagAlone(field))) {
      r.handshake = Reading::Handshake::kMalformed;
      return r;
    }
    r.fields[f] = field;
    at = end + 1;
  }
  r.handshake = Reading::Handshake::kAnswered;
  r.data = DataOf(wire.substr(at));
  return r;
}

class Session {
 public:
  Session() { filter_.Start(&toUart_, &toPeer_, now_, true); }

  void Receive(const uint8_t* bytes, size_t n) {
    if (!filter_.Refused()) wire_.append(reinterpret_cast<const char*>(bytes), n);
    filter_.Receive(bytes, n);
    Collect();
  }

  void Tick(int64_t ns) {
    now_ += ns;
    if (now_ >= RloginFilter::kHandshakeBudgetNs && !filter_.Refused() &&
        Read(wire_).handshake == Reading::Handshake::kUnfinished) {
      timedOut_ = true;
    }
    filter_.Tick(now_);
    Collect();
  }

  void Check() const {
    const Reading r = Read(wire_);
    if (timedOut_ || r.handshake == Reading::Handshake::kMalformed) {
      FuzzCheck(filter_.Refused() && !filter_.Answered(), "a bad handshake is refused");
      FuzzCheck(answers_.size() > 3 && answers_[0] == '\x01' && answers_.ends_with("\r\n") &&
                    answers_.find('\n') == answers_.size() - 1,
                "a refusal is one line after the error mark");
      FuzzCheck(received_.empty(), "nothing of a refused call reaches the door");
      return;
    }
    if (r.handshake == Reading::Handshake::kUnfinished) {
      FuzzCheck(filter_.Handshaking() && answers_.empty(), "an unfinished handshake waits, unanswered");
      FuzzCheck(received_.empty(), "nothing reaches the door before the handshake ends");
      return;
    }
    FuzzCheck(filter_.Answered() && answers_ == std::string(1, '\0'), "a good handshake is answered by one NUL");
    const RloginCaller& caller = filter_.Caller();
    FuzzCheck(caller.clientUser.view() == r.fields[0] && caller.serverUser.view() == r.fields[1],
              "the names are kept as sent");
    FuzzCheck(caller.name.size() > 0 && r.fields[0].ends_with(caller.name.view()), "the name ends the client user");
    FuzzCheck(r.fields[2].starts_with(caller.terminalType.view()), "the terminal type leads its string");
    FuzzCheck(received_ == r.data, "the door receives exactly the data");
  }

 private:
  void Collect() {
    received_ += DrainLineBuffer(toUart_);
    answers_ += DrainLineBuffer(toPeer_);
  }

  LineBuffer toUart_;
  LineBuffer toPeer_;
  RloginFilter filter_;
  int64_t now_ = 0;
  std::string wire_;  // what came before any refusal
  bool timedOut_ = false;
  std::string received_;
  std::string answers_;
};

}  // namespace

// The caller is let in from this host, so that every well-formed handshake is answered.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TESSIV_RLOGIN_LOOPBACK", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Session session;
  const auto receive = [&session](const uint8_t* bytes, size_t n) { session.Receive(bytes, n); };
  while (!in.Empty()) {
    const FuzzOp op = NextFuzzOp(in);
    if (FuzzReceiveOp(in, op, receive)) continue;
    switch (op.kind) {
      case kOpRepeat: {
        const std::string run(op.count * kRepeatUnit, static_cast<char>(in.Byte()));
        session.Receive(reinterpret_cast<const uint8_t*>(run.data()), run.size());
        break;
      }
      case kOpTick: session.Tick(static_cast<int64_t>(op.count) * kTickNs); break;
    }
  }
  session.Check();
  return 0;
}
