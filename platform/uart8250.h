#pragma once
// The 8250/16450 UART (no FIFO) behind each wired COM port, modelled on the datasheet.
// Platform code only; the program reaches it through the port's eight registers.
// Data moves between the UART and its line only as the device advances (at safe points):
// a byte from the line enters RBR when RBR is free, and the transmitter hands its byte
// to the line when the line can take it. No bit-rate timing is modelled.
#include <cstdint>

class SerialLine;

namespace uart8250 {

// Where the PC puts its COM ports.
constexpr int kComPorts = 4;
constexpr uint16_t kBaseAddress[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kIrqLine[kComPorts] = {4, 3, 4, 3};
constexpr uint16_t kRegisterSpan = 8;

enum Register : int {
  kData = 0,  // RBR read, THR written; DLL while DLAB is set
  kIer = 1,   // DLM while DLAB is set
  kIir = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6,
  kScr = 7,
};

constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerWritable = 0x0F;

constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;

constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kMcrWritable = 0x1F;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

// The divisor latch before anything programs it: the fastest rate.
constexpr uint16_t kPowerOnDivisor = 1;

}  // namespace uart8250

// COM ports are numbered 1-4. Nothing wired anywhere; the machine's reset.
void UartResetAll();
// The UART of COM com, at power-on, behind line (nullptr: none). A UART being unwired
// first lowers its interrupt output.
void UartWire(int com, SerialLine* line);
bool UartWired(int com);
SerialLine* UartLine(int com);  // nullptr when unwired
// The COM port and register that an I/O address belongs to; false when none.
bool UartDecode(uint16_t port, int& com, int& reg);
uint8_t UartRead(int com, int reg);
void UartWrite(int com, int reg, uint8_t value);
// Moves data and modem inputs between every wired UART and its line.
void UartAdvanceAll();
// The UART's interrupt output as gated by OUT2, for tests.
bool UartIrqOutput(int com);
