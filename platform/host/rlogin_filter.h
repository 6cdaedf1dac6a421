#pragma once
// RLogin on a line: the client opens with a handshake of four NUL-ended strings (an empty
// one, the client user, the server user, the terminal type and speed), answered with one
// NUL, once the caller is let in; later it may report its window size (0xFF 0xFF 's' 's' and four 16-bit numbers) at
// any point of the stream. Neither reaches the door. A handshake that is malformed, too
// long or not finished in time is refused: the client is told in one line and the line
// hangs up.
#include <cstddef>
#include <cstdint>

#include "platform/rlogin_caller.h"

class LineBuffer;

class RloginFilter {
 public:
  // A client sends its handshake as soon as it connects; one that has not finished it by
  // then is not going to.
  static constexpr int64_t kHandshakeBudgetNs = 5'000'000'000;
  // Bytes of one handshake string, without its NUL.
  static constexpr int kMaxField = 128;

  // Begins a session at nowNs (monotonic) with a peer on this host or elsewhere. Data goes
  // to toUart, answers to toPeer.
  void Start(LineBuffer* toUart, LineBuffer* toPeer, int64_t nowNs, bool localPeer);
  // Ends the session; one that ends while the handshake is under way is reported as cut.
  void Stop();
  bool Running() const { return state_ != State::kOff; }
  // Until the handshake is answered the door may send nothing: the answer comes first.
  bool Handshaking() const { return state_ == State::kHandshake; }
  // The handshake was refused and the client told why: the line is to hang up.
  bool Refused() const { return state_ == State::kRefused; }
  // Bytes from the peer.
  void Receive(const uint8_t* data, size_t n);
  // The clock moved on: a handshake past its budget is refused.
  void Tick(int64_t nowNs);
  // When Tick must run next (monotonic), or 0 when nothing is due.
  int64_t DueNs() const { return Handshaking() ? deadlineNs_ : 0; }
  // The handshake's strings, once it was answered.
  bool Answered() const { return answered_; }
  const RloginCaller& Caller() const { return caller_; }

 private:
  enum class State : uint8_t { kOff, kHandshake, kData, kRefused };
  // The window-size message: its marker, then the numbers.
  static constexpr int kMarkerSize = 4;
  static constexpr int kWindowNumbersSize = 8;

  void Handshake(uint8_t byte);
  void EndField();
  void Answer();
  void Refuse(const char* why);
  void Data(uint8_t byte);
  void Pass(uint8_t byte);

  State state_ = State::kOff;
  LineBuffer* toUart_ = nullptr;
  LineBuffer* toPeer_ = nullptr;
  int64_t deadlineNs_ = 0;
  bool localPeer_ = false;
  // The handshake: the string being read (0: the leading empty one) and its bytes so far.
  int field_ = 0;
  Text text_;
  RloginCaller caller_;
  bool answered_ = false;
  // The window-size marker matched so far, then the numbers still to drop.
  int markerMatched_ = 0;
  int numbersOwed_ = 0;
};
