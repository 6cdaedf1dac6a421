#pragma once
// The UART driver: one 8250/16450 on COM1-COM4 by interrupt, with a receive ring and a
// transmit ring of 1024 bytes. Every operation on a closed port is a harmless no-op.
#include <cstdint>

#include "platform/text.h"

constexpr uint16_t kComRingSize = 1024;

// A ring with 1-based indices; head == tail both when empty and when full, count tells.
struct ComRing {
  uint8_t data[kComRingSize + 1];  // data[1..1024]
  uint16_t head;
  uint16_t tail;
  uint16_t count;
};

// The 8259 interrupt controller's ports and command, in a namespace of their own so that
// they never meet the short names of other files.
namespace comdrv {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kPicEoi = 0x20;  // non-specific end of interrupt

}  // namespace comdrv

// ComOpen's result codes.
enum ComOpenResult : uint16_t {
  kComOpened = 0,
  kComBadPort = 1,
  kComNoUart = 2,
  kComAlreadyOpen = 3,
};

void ComStartup();
void ComOpen(uint16_t port, uint16_t& result);
void ComClose();
void ComSetBaud(uint16_t rate);
void ComSetLine(uint8_t code, uint8_t stopBits);
void ComPutChar(uint8_t b);
void ComPutString(const Text& s);
uint8_t ComGetChar();
bool ComRxEmpty();
bool ComTxEmpty();
bool ComTxHasRoom();
bool ComCarrier();
void ComInterrupt();
void ComExitHook();

// Read-only views for tests.
const ComRing& ComRxRing();
const ComRing& ComTxRing();
bool ComPortIsOpen();
