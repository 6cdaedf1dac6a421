#include "serial/comdrv.h"

#include "platform/bios.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "platform/uart8250_registers.h"

using namespace comdrv;
using namespace uart8250;

namespace {

constexpr uint16_t kFirstPort = 1;
constexpr uint16_t kLastPort = 4;

// Indexed by the port number 1-4; COM3 shares COM1's line, COM4 COM2's.
constexpr uint16_t kPortBase[kLastPort + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t kPortVector[kLastPort + 1] = {0, 0x0C, 0x0B, 0x0C, 0x0B};
constexpr uint8_t kPortIrq[kLastPort + 1] = {0, 4, 3, 4, 3};

// IIR bits 1-2 name the cause; higher bits (a 16550's FIFO flags) are ignored so that
// every value maps to a cause that the service loop clears.
constexpr uint8_t kIirCauseMask = 0x03;
enum IirCause : uint8_t {
  kCauseModemStatus = 0,
  kCauseThre = 1,
  kCauseReceivedData = 2,
  kCauseLineStatus = 3,
};

constexpr uint8_t kIerResting = kIerReceivedData | kIerModemStatus;
constexpr uint8_t kMcrOpenOn = kMcrRts | kMcrOut2;  // DTR kept as found, OUT1 and loopback off

// The registers the driver uses: base+0 to base+6 (not the scratch register).
constexpr int kDriverRegisters = kMsr + 1;

// ComSetLine's codes: 8N1, 7E1, 7O1, 7 with the parity bit always 0 (space), and always 1
// (mark).
constexpr uint8_t kLcr7WithParity = kLcrWordLength7 | kLcrParityEnable;
constexpr uint8_t kLineFormats[] = {
    kLcrWordLength8,
    kLcr7WithParity | kLcrEvenParity,
    kLcr7WithParity,
    kLcr7WithParity | kLcrEvenParity | kLcrStickParity,
    kLcr7WithParity | kLcrStickParity,
};
constexpr uint8_t kLineCodeCount = sizeof(kLineFormats);
constexpr uint8_t kTwoStopBits = 2;

constexpr uint32_t kDivisorClock = 115200;  // the UART's 1.8432 MHz clock over 16
constexpr uint16_t kLowestRate = 2;         // keeps the divisor within 16 bits

constexpr unsigned kExitPauseMs = 500;
// A drain that moves nothing for 5 s is given up, counted in BIOS ticks.
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kDrainStallTicks = 5 * kBiosTicksPerDay / kSecondsPerDay;

struct DriverState {
  bool portOpen;
  uint16_t uartPorts[kDriverRegisters];
  uint8_t savedIer;
  uint8_t savedMcr;
  uint8_t savedLcr;
  InterruptHandler savedVector;
  uint8_t savedPicMask;
  uint8_t irqMaskBit;
  uint8_t vectorNumber;
  ComRing rxRing;
  ComRing txRing;
  ExitHandler savedExitHandler;
};

DriverState state;

uint16_t Reg(Register r) { return state.uartPorts[r]; }

uint16_t Advance(uint16_t index) { return index == kComRingSize ? 1 : static_cast<uint16_t>(index + 1); }

void EmptyRing(ComRing& ring) {
  disable();
  ring.head = 1;
  ring.tail = 1;
  ring.count = 0;
  enable();
}

// Read, change one bit, write back. Callers hold interrupts off, or run inside the interrupt.
void SetRegisterBit(Register r, uint8_t bit, bool on) {
  const uint8_t value = inportb(Reg(r));
  outportb(Reg(r), on ? static_cast<uint8_t>(value | bit) : static_cast<uint8_t>(value & ~bit));
}

void SetTxInterrupt(bool on) { SetRegisterBit(kIer, kIerThre, on); }

void ReceiveByte() {
  const uint8_t b = inportb(Reg(kData));
  ComRing& ring = state.rxRing;
  if (ring.count >= kComRingSize) return;  // full: the byte is lost
  ring.data[ring.head] = b;
  ring.head = Advance(ring.head);
  ++ring.count;
}

void TransmitByte() {
  ComRing& ring = state.txRing;
  if (ring.count == 0 || (inportb(Reg(kMsr)) & kMsrCts) == 0) {
    SetTxInterrupt(false);
    return;
  }
  if ((inportb(Reg(kLsr)) & kLsrThre) == 0) return;
  outportb(Reg(kData), ring.data[ring.tail]);
  ring.tail = Advance(ring.tail);
  --ring.count;
}

void ModemStatusChanged() {
  const uint8_t msr = inportb(Reg(kMsr));
  if (msr & kMsrDeltaCts) SetTxInterrupt((msr & kMsrCts) != 0);
}

// One pass of a wait on txRing: reads the carrier. That read clears the CTS change bit,
// so a CTS rise seen here would raise no modem-status cause; the transmitter interrupt
// is switched on here instead, as ComPutChar does after queuing.
bool WaitPassCarrier() {
  disable();
  const uint8_t msr = inportb(Reg(kMsr));
  if (msr & kMsrCts) SetTxInterrupt(true);
  enable();
  return (msr & kMsrDcd) != 0;
}

uint32_t TicksSince(uint32_t start) {
  const uint32_t now = BiosTicks();
  return now >= start ? now - start : now + kBiosTicksPerDay - start;  // midnight passed
}

// Ends when the ring is empty, the carrier is gone, or nothing has left for 5 s.
void DrainTx() {
  uint16_t lastCount = state.txRing.count;
  uint32_t since = BiosTicks();
  while (!ComTxEmpty() && WaitPassCarrier()) {
    if (state.txRing.count != lastCount) {
      lastCount = state.txRing.count;
      since = BiosTicks();
    } else if (TicksSince(since) >= kDrainStallTicks) {
      return;
    }
    CpuRelax();
  }
}

void MaskIrq() {
  disable();
  state.savedPicMask = inportb(kPicMask);
  outportb(kPicMask, state.savedPicMask | state.irqMaskBit);
  enable();
}

void UnmaskIrq() {
  disable();
  outportb(kPicMask, inportb(kPicMask) & static_cast<uint8_t>(~state.irqMaskBit));
  enable();
}

// Only the port's own bit goes back; the other seven keep what they have now.
void RestoreIrqMask() {
  disable();
  const uint8_t others = inportb(kPicMask) & static_cast<uint8_t>(~state.irqMaskBit);
  outportb(kPicMask, others | (state.savedPicMask & state.irqMaskBit));
  enable();
}

void TakeModemControl() {
  disable();
  state.savedMcr = inportb(Reg(kMcr));
  outportb(Reg(kMcr), (state.savedMcr & kMcrDtr) | kMcrOpenOn);
  enable();
}

void SelectPort(uint16_t port) {
  for (uint16_t r = 0; r < kDriverRegisters; ++r) state.uartPorts[r] = static_cast<uint16_t>(kPortBase[port] + r);
  state.vectorNumber = kPortVector[port];
  state.irqMaskBit = static_cast<uint8_t>(1u << kPortIrq[port]);
}

// Saves IER and clears it; a UART reads the 0 back, an empty bus does not. A BBS may have
// left DLAB set: the probe would then read and write the divisor latch's high byte and
// change the bit rate, so DLAB is cleared first and LCR kept to give back at close.
bool UartAnswers() {
  state.savedLcr = inportb(Reg(kLcr));
  outportb(Reg(kLcr), state.savedLcr & static_cast<uint8_t>(~kLcrDlab));
  state.savedIer = inportb(Reg(kIer));
  outportb(Reg(kIer), 0);
  return inportb(Reg(kIer)) == 0;
}

void ComFlushRx() { EmptyRing(state.rxRing); }

void ComFlushTx() { EmptyRing(state.txRing); }

}  // namespace

void ComStartup() {
  ExitHandler previous = GetExitHandler();
  // A second start-up (tests reset through it) must not chain the hook to itself.
  if (previous == ComExitHook) previous = state.savedExitHandler;
  state = DriverState{};
  state.savedExitHandler = previous;
  ComFlushRx();
  ComFlushTx();
  SetExitHandler(ComExitHook);
}

void ComOpen(uint16_t port, uint16_t& result) {
  if (state.portOpen) {
    result = kComAlreadyOpen;
    return;
  }
  if (port < kFirstPort || port > kLastPort) {
    result = kComBadPort;
    return;
  }
  SelectPort(port);
  if (!UartAnswers()) {
    result = kComNoUart;
    return;
  }
  result = kComOpened;
  MaskIrq();
  ComFlushTx();
  ComFlushRx();
  state.savedVector = getvect(state.vectorNumber);
  setvect(state.vectorNumber, ComInterrupt);
  state.portOpen = true;
  outportb(Reg(kLcr), kLcrWordLength8);
  TakeModemControl();
  outportb(Reg(kIer), kIerResting);
  UnmaskIrq();
}

void ComClose() {
  if (!state.portOpen) return;
  state.portOpen = false;
  outportb(Reg(kMcr), state.savedMcr);
  outportb(Reg(kIer), state.savedIer);
  // Last: with DLAB set again, a later write to base+1 would reach the divisor latch.
  outportb(Reg(kLcr), state.savedLcr);
  RestoreIrqMask();
  setvect(state.vectorNumber, state.savedVector);
}

void ComSetBaud(uint16_t rate) {
  if (!state.portOpen) return;
  if (rate < kLowestRate) rate = kLowestRate;
  const auto divisor = static_cast<uint16_t>(kDivisorClock / rate);
  disable();
  SetRegisterBit(kLcr, kLcrDlab, true);
  outport(Reg(kData), divisor);
  SetRegisterBit(kLcr, kLcrDlab, false);
  enable();
}

// Codes above 4 name no format and leave LCR as it is.
void ComSetLine(uint8_t code, uint8_t stopBits) {
  if (!state.portOpen || code >= kLineCodeCount) return;
  uint8_t value = kLineFormats[code];
  if (stopBits == kTwoStopBits) value |= kLcrTwoStopBits;
  disable();
  outportb(Reg(kLcr), (inportb(Reg(kLcr)) & kLcrBreak) | value);
  enable();
}

void ComInterrupt() {
  uint8_t iir = inportb(Reg(kIir));
  while ((iir & kIirNonePending) == 0) {
    switch (static_cast<IirCause>((iir >> 1) & kIirCauseMask)) {
      case kCauseReceivedData:
        ReceiveByte();
        break;
      case kCauseThre:
        TransmitByte();
        break;
      case kCauseModemStatus:
        ModemStatusChanged();
        break;
      case kCauseLineStatus:
        inportb(Reg(kLsr));  // errors are not reported; the read clears them
        break;
    }
    iir = inportb(Reg(kIir));
  }
  outportb(kPicCommand, kPicEoi);
}

void ComPutChar(uint8_t b) {
  if (!state.portOpen) return;
  while (!ComTxHasRoom()) {
    if (!WaitPassCarrier()) return;  // the caller is gone; the next key wait ends the door
    CpuRelax();
  }
  disable();
  ComRing& ring = state.txRing;
  ring.data[ring.head] = b;
  ring.head = Advance(ring.head);
  ++ring.count;
  // With CTS low the modem-status cause switches the transmitter on when CTS rises.
  if (inportb(Reg(kMsr)) & kMsrCts) SetTxInterrupt(true);
  enable();
}

void ComPutString(const Text& s) {
  for (int i = 0; i < s.size(); ++i) ComPutChar(s[i]);
}

uint8_t ComGetChar() {
  ComRing& ring = state.rxRing;
  if (!state.portOpen || ring.count == 0) return 0;
  disable();
  const uint8_t b = ring.data[ring.tail];
  ring.tail = Advance(ring.tail);
  --ring.count;
  enable();
  return b;
}

bool ComRxEmpty() { return !state.portOpen || state.rxRing.count == 0; }

bool ComTxEmpty() { return !state.portOpen || state.txRing.count == 0; }

bool ComTxHasRoom() { return !state.portOpen || state.txRing.count < kComRingSize; }

bool ComCarrier() { return state.portOpen && (inportb(Reg(kMsr)) & kMsrDcd) != 0; }

void ComExitHook() {
  DrainTx();
  Delay(kExitPauseMs);
  ComClose();
  SetExitHandler(state.savedExitHandler);
}

const ComRing& ComRxRing() { return state.rxRing; }

const ComRing& ComTxRing() { return state.txRing; }

bool ComPortIsOpen() { return state.portOpen; }
