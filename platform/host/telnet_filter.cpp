// Telnet on a serial line, through libtelnet. A BBS caller's client expects the door to
// echo and to run in character mode with 8-bit data, so those are offered at once.
#include <cstddef>  // libtelnet.h uses size_t without including it

#include <libtelnet.h>

#include "platform/host/lines.h"

namespace {

constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kNul = 0;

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
  telnet_ = telnet_init(kOptions, OnEvent, 0, this);
  if (telnet_ == nullptr) return;
  for (const Offer& offer : kOffers) telnet_negotiate(telnet_, offer.command, offer.option);
}

void TelnetFilter::Stop() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = nullptr;
}

void TelnetFilter::Receive(const uint8_t* data, size_t n) {
  telnet_recv(telnet_, reinterpret_cast<const char*>(data), n);
}

void TelnetFilter::Send(uint8_t byte) {
  char c = static_cast<char>(byte);
  telnet_send(telnet_, &c, 1);
}

void TelnetFilter::Deliver(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto byte = static_cast<uint8_t>(data[i]);
    // A client's Enter arrives as CR NUL or CR LF; the door wants the CR alone.
    bool endsCr = afterCr_ && (byte == kNul || byte == kLf);
    afterCr_ = byte == kCr;
    if (!endsCr) toUart_->Push(byte);
  }
}

void TelnetFilter::Transmit(const char* data, size_t n) {
  toPeer_->Push(reinterpret_cast<const uint8_t*>(data), n);
}
