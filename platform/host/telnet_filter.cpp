// Telnet on a serial line, through libtelnet. A BBS caller's client expects the door to
// echo and to run in character mode with 8-bit data, so those are offered at once.
#include <cstddef>  // libtelnet.h uses size_t without including it

#include <libtelnet.h>

#include "platform/ascii.h"
#include "platform/host/lines.h"

namespace {

// What the door agrees to; every option not listed is refused.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

struct Offer {
  unsigned char command;
  unsigned char option;
};
constexpr Offer kOffers[] = {
    {TELNET_WILL, TELNET_TELOPT_ECHO},   {TELNET_WILL, TELNET_TELOPT_SGA},
    {TELNET_DO, TELNET_TELOPT_SGA},      {TELNET_WILL, TELNET_TELOPT_BINARY},
    {TELNET_DO, TELNET_TELOPT_BINARY},
};

void OnEvent(telnet_t*, telnet_event_t* event, void* user) {
  auto* filter = static_cast<TelnetFilter*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      filter->Deliver(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      filter->Transmit(event->data.buffer, event->data.size);
      break;
    default:
      // Negotiation is answered by libtelnet itself; commands, subnegotiations and its
      // complaints about a malformed stream carry nothing for the door.
      break;
  }
}

}  // namespace

TelnetFilter::~TelnetFilter() { Stop(); }

void TelnetFilter::Start(LineBuffer* toUart, LineBuffer* toPeer) {
  Stop();
  toUart_ = toUart;
  toPeer_ = toPeer;
  afterCr_ = false;
  stream_ = Stream::kData;
  keptCount_ = 0;
  telnet_ = telnet_init(kOptions, OnEvent, 0, this);
  if (telnet_ == nullptr) return;
  for (const Offer& offer : kOffers) telnet_negotiate(telnet_, offer.command, offer.option);
}

void TelnetFilter::Stop() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = nullptr;
}

// The door takes part in no subnegotiation, so none reaches libtelnet: it keeps at most
// 16 KiB of one and hands the rest on as data, and a COMPRESS2 marker makes it inflate
// all later input, though the door never agreed to that option.
void TelnetFilter::Receive(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = data[i];
    switch (stream_) {
      case Stream::kData:
        if (byte == TELNET_IAC) {
          stream_ = Stream::kIac;  // held back until the command shows
        } else {
          Keep(byte);
        }
        break;
      case Stream::kIac: Command(byte); break;
      case Stream::kOption:
        Keep(byte);
        stream_ = Stream::kData;
        break;
      case Stream::kSubnegotiationOption: stream_ = Stream::kSubnegotiation; break;  // any byte, even 0xFF
      case Stream::kSubnegotiation:
        if (byte == TELNET_IAC) stream_ = Stream::kSubnegotiationIac;
        break;
      case Stream::kSubnegotiationIac:
        if (byte == TELNET_IAC) {
          stream_ = Stream::kSubnegotiation;  // an escaped 0xFF inside it
        } else if (byte == TELNET_SE) {
          stream_ = Stream::kData;
        } else {
          Command(byte);  // an unended subnegotiation: the command counts, as libtelnet has it
        }
        break;
    }
  }
  PassKept();
}

void TelnetFilter::Command(uint8_t byte) {
  if (byte == TELNET_SB) {
    stream_ = Stream::kSubnegotiationOption;
    return;
  }
  Keep(TELNET_IAC);
  Keep(byte);
  stream_ = byte >= TELNET_WILL && byte <= TELNET_DONT ? Stream::kOption : Stream::kData;
}

void TelnetFilter::Keep(uint8_t byte) {
  kept_[keptCount_++] = byte;
  if (keptCount_ == kPassChunk) PassKept();
}

void TelnetFilter::PassKept() {
  if (keptCount_ > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(kept_), static_cast<size_t>(keptCount_));
  keptCount_ = 0;
}

// Data is sent as it is, with 0xFF doubled: that is all telnet_send would do for one byte
// with no compression agreed (the door refuses every option but three), and a byte at a
// time through its callback costs more than the rest of the line.
void TelnetFilter::Send(uint8_t byte) {
  if (byte == TELNET_IAC) toPeer_->Push(TELNET_IAC);
  toPeer_->Push(byte);
}

void TelnetFilter::Deliver(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto byte = static_cast<uint8_t>(data[i]);
    // A client's Enter arrives as CR NUL or CR LF; the door wants the CR alone.
    bool endsCr = afterCr_ && (byte == kNul || byte == kLineFeed);
    afterCr_ = byte == kCarriageReturn;
    if (!endsCr) toUart_->Push(byte);
  }
}

void TelnetFilter::Transmit(const char* data, size_t n) {
  toPeer_->Push(reinterpret_cast<const uint8_t*>(data), n);
}
