// RLogin on a serial line. A door server's client (a BBS handing its caller over) names
// the caller in the handshake; the door keeps the names for its drop information.
#include "platform/host/rlogin_filter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"
#include "platform/host/line_buffer.h"
#include "platform/host/rlogin_access.h"
#include "platform/log.h"
#include "platform/time_units.h"

namespace {

constexpr uint8_t kFirstPrintable = 0x20;
// Sent in place of the answer's NUL: what follows is the reason, for the client to show.
constexpr uint8_t kRefusalMark = 0x01;
constexpr uint8_t kMarker[] = {0xFF, 0xFF, 's', 's'};
constexpr char kSpeedSeparator = '/';

enum Field : int { kLeadingEmpty, kClientUser, kServerUser, kTerminal };

void Report(const char* why) {
  char line[256];
  if (std::snprintf(line, sizeof line, "RLogin: %s; the call is ended", why) > 0) LogMessage(line);
}

// "vt100/9600": the terminal type and its speed (0 when none, or not a number).
void SplitTerminal(std::string_view text, RloginCaller* caller) {
  size_t slash = text.find(kSpeedSeparator);
  caller->terminalType = Text(text.substr(0, slash));
  caller->speed = 0;
  if (slash == std::string_view::npos) return;
  std::string_view digits = text.substr(slash + 1);
  uint32_t speed = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), speed);
  if (error == std::errc() && stop == digits.data() + digits.size()) caller->speed = speed;
}

}  // namespace

void RloginFilter::Start(LineBuffer* toUart, LineBuffer* toPeer, int64_t nowNs, bool localPeer) {
  *this = RloginFilter{};
  localPeer_ = localPeer;
  toUart_ = toUart;
  toPeer_ = toPeer;
  deadlineNs_ = nowNs + kHandshakeBudgetNs;
  state_ = State::kHandshake;
}

void RloginFilter::Stop() {
  if (Handshaking()) Report("the call ended before its handshake was complete");
  state_ = State::kOff;
}

void RloginFilter::Receive(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (state_) {
      case State::kHandshake: Handshake(data[i]); break;
      case State::kData: Data(data[i]); break;
      case State::kOff:
      case State::kRefused: return;
    }
  }
}

void RloginFilter::Tick(int64_t nowNs) {
  if (!Handshaking() || nowNs < deadlineNs_) return;
  char why[64];
  std::snprintf(why, sizeof why, "no complete handshake within %d seconds",
                static_cast<int>(kHandshakeBudgetNs / kNsPerSecond));
  Refuse(why);
}

void RloginFilter::Handshake(uint8_t byte) {
  if (field_ == kLeadingEmpty) {
    if (byte != kNul) return Refuse("the handshake does not begin with a NUL byte");
    field_ = kClientUser;
  } else if (byte == kNul) {
    EndField();
  } else if (byte < kFirstPrintable || byte == kDelete) {
    Refuse("the handshake holds a control character");
  } else if (text_.size() == kMaxField) {
    Refuse("a handshake string is too long");
  } else {
    text_.Append(byte);
  }
}

void RloginFilter::EndField() {
  switch (field_) {
    case kClientUser:
      caller_.clientUser = text_;
      RloginSplitClientUser(&caller_);
      if (caller_.name.empty()) return Refuse("the handshake names no client user");
      break;
    case kServerUser: caller_.serverUser = text_; break;
    default:
      SplitTerminal(text_.view(), &caller_);
      if (const char* why = RloginAdmit(&caller_, localPeer_)) return Refuse(why);
      return Answer();
  }
  text_.Clear();
  ++field_;
}

void RloginFilter::Answer() {
  toPeer_->Push(kNul);
  answered_ = true;
  state_ = State::kData;
}

void RloginFilter::Refuse(const char* why) {
  toPeer_->Push(kRefusalMark);
  toPeer_->Push(reinterpret_cast<const uint8_t*>(why), std::strlen(why));
  toPeer_->Push(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  Report(why);
  state_ = State::kRefused;
}

// A marker cut short was data after all: its first byte goes on, and the rest is read
// again, since it may begin a marker itself.
void RloginFilter::Data(uint8_t byte) {
  if (numbersOwed_ > 0) {
    --numbersOwed_;
    return;
  }
  if (byte == kMarker[markerMatched_]) {
    if (++markerMatched_ == kMarkerSize) {
      markerMatched_ = 0;
      numbersOwed_ = kWindowNumbersSize;
    }
    return;
  }
  const int held = markerMatched_;
  markerMatched_ = 0;
  if (held == 0) return Pass(byte);
  Pass(kMarker[0]);
  for (int i = 1; i < held; ++i) Data(kMarker[i]);
  Data(byte);
}

void RloginFilter::Pass(uint8_t byte) { toUart_->Push(byte); }
