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

// The 8250 registers, as offsets from the port's base address, and the bits the driver uses.
// In a namespace of their own, so that they never meet the short names of other files.
namespace comdrv {

enum UartRegister : uint16_t {
  kUartData = 0,  // RBR read, THR written; DLL while DLAB is set
  kUartIer = 1,   // DLM while DLAB is set
  kUartIir = 2,
  kUartLcr = 3,
  kUartMcr = 4,
  kUartLsr = 5,
  kUartMsr = 6,
  kUartRegisterCount = 7,
};

constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kLcrWordLength8 = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // gates the UART's interrupt onto the IRQ line
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDcd = 0x80;

// The 8259 interrupt controller.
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
void ComFlushRx();
void ComFlushTx();
void ComInterrupt();
void ComExitHook();

// Read-only views for tests.
const ComRing& ComRxRing();
const ComRing& ComTxRing();
bool ComPortIsOpen();
