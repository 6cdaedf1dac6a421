// The telnet input path: bytes from a peer through the filter, checked against a small
// model of the protocol (fuzz/telnet_model.h). Whatever the peer sends, the door receives exactly the
// data (commands, negotiations and subnegotiations of any size or option taken out, IAC
// IAC as one 0xFF, CR NUL and CR LF as CR), the answers never outgrow what came in, and
// what the door sends is escaped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/telnet_model.h"
#include "platform/host/lines.h"
#include "tests/support/line_buffer_bytes.h"

namespace {

using telnet_model::kIac;
// Input operations beside the chunks and bytewise reads (fuzz/fuzz_input.h).
constexpr uint8_t kOpRepeat = 0x40;  // one byte received 512-32768 times
constexpr uint8_t kOpSend = 0x80;    // one byte sent by the door
constexpr size_t kRepeatUnit = 512;
// The host line reads at most this much at once, leaving room in its buffers.
constexpr size_t kMaxRead = 1024;

class Session {
 public:
  Session() {
    filter_.Start(&toUart_, &toPeer_);
    FuzzCheck(filter_.Running(), "the session starts");
    DrainLineBuffer(toPeer_);  // the offers
  }

  void Receive(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) model_.Feed(bytes[i]);
    filter_.Receive(bytes, n);
    receivedCount_ += n;
    answeredCount_ += DrainLineBuffer(toPeer_).size();
    FuzzCheck(answeredCount_ <= receivedCount_, "answers never outgrow what came in");
    received_ += DrainLineBuffer(toUart_);
  }

  void Send(uint8_t byte) {
    filter_.Send(byte);
    const std::string sent = DrainLineBuffer(toPeer_);
    const std::string expected = byte == kIac ? std::string(2, static_cast<char>(kIac))
                                              : std::string(1, static_cast<char>(byte));
    FuzzCheck(sent == expected, "a sent byte goes out escaped");
  }

  void Check() const {
    FuzzCheck(received_ == model_.Expected(), "the door receives exactly the data");
  }

 private:
  LineBuffer toUart_;
  LineBuffer toPeer_;
  TelnetFilter filter_;
  TelnetModel model_;
  std::string received_;
  size_t receivedCount_ = 0;
  size_t answeredCount_ = 0;
};

void ReceiveRepeated(Session& session, uint8_t byte, size_t count) {
  const std::string run(kMaxRead, static_cast<char>(byte));
  for (size_t done = 0; done < count; done += kMaxRead) {
    const size_t n = count - done < kMaxRead ? count - done : kMaxRead;
    session.Receive(reinterpret_cast<const uint8_t*>(run.data()), n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Session session;
  const auto receive = [&session](const uint8_t* bytes, size_t n) { session.Receive(bytes, n); };
  while (!in.Empty()) {
    const FuzzOp op = NextFuzzOp(in);
    if (FuzzReceiveOp(in, op, receive)) continue;
    switch (op.kind) {
      case kOpRepeat: ReceiveRepeated(session, in.Byte(), op.count * kRepeatUnit); break;
      case kOpSend: session.Send(in.Byte()); break;
    }
  }
  session.Check();
  return 0;
}
