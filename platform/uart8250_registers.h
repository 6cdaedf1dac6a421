#pragma once
// The 8250/16450 UART's register map as the datasheet names it: each register's offset
// from the port's base address and its bits. The UART model and the serial driver both
// program the chip through these names, so the map lives here once.
#include <cstdint>

namespace uart8250 {

enum Register : uint16_t {
  kData = 0,  // RBR read, THR written; DLL while DLAB is set
  kIer = 1,   // DLM while DLAB is set
  kIir = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6,
  kScr = 7,
};
constexpr uint16_t kRegisterSpan = 8;

// IER: which causes may interrupt.
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerWritable = 0x0F;

// IIR: bit 0 clear while a cause is pending, the cause in bits 1-2.
constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;

// LCR: word length in bits 0-1, then stop bits, parity, break and the latch select.
constexpr uint8_t kLcrWordLength7 = 0x02;
constexpr uint8_t kLcrWordLength8 = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;  // parity bit fixed: 0 with even, 1 with odd
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

// MCR: the modem outputs and loopback. On the PC, OUT2 gates the UART's interrupt onto
// its IRQ line.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kMcrWritable = 0x1F;

// LSR: receiver and transmitter status, and the error flags that reading it clears.
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

// MSR: change flags (cleared by reading it) below, the modem inputs above.
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

}  // namespace uart8250
