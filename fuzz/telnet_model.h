#pragma once
// What a door behind a telnet filter should receive of a peer's bytes, from the protocol
// alone: the data, with commands, negotiations and subnegotiations of any size or option
// taken out, IAC IAC as one 0xFF, and CR NUL and CR LF as CR. For the targets that check
// the filter and the host lines that use it.
#include <cstdint>
#include <string>

#include "platform/ascii.h"

namespace telnet_model {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

class TelnetModel {
 public:
  void Feed(uint8_t b) {
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          Data(b);
        }
        break;
      case State::kIac: Command(b); break;
      case State::kOption: state_ = State::kData; break;
      case State::kSbOption: state_ = State::kSbData; break;
      case State::kSbData:
        if (b == kIac) state_ = State::kSbIac;
        break;
      case State::kSbIac:
        if (b == kIac) {
          state_ = State::kSbData;
        } else {
          // IAC SE ends it; any other command ends it too and is then taken as a command.
          if (b == kSe) {
            state_ = State::kData;
          } else {
            Command(b);
          }
        }
        break;
    }
  }
  const std::string& Expected() const { return expected_; }

 private:
  enum class State { kData, kIac, kOption, kSbOption, kSbData, kSbIac };

  void Command(uint8_t b) {
    if (b == kIac) {
      state_ = State::kData;
      Data(kIac);
    } else if (b == kSb) {
      state_ = State::kSbOption;
    } else if (b >= kWill && b <= kDont) {
      state_ = State::kOption;
    } else {
      state_ = State::kData;
    }
  }
  void Data(uint8_t b) {
    const bool endsCr = afterCr_ && (b == kNul || b == kLineFeed);
    afterCr_ = b == kCarriageReturn;
    if (!endsCr) expected_.push_back(static_cast<char>(b));
  }

  State state_ = State::kData;
  bool afterCr_ = false;
  std::string expected_;
};

}  // namespace telnet_model

using telnet_model::TelnetModel;
