#include "platform/uart8250.h"

#include <bit>

#include "platform/host.h"
#include "platform/serial_line.h"

using namespace uart8250;

namespace {

constexpr uint16_t kDivisorLowMask = 0x00FF;
constexpr uint16_t kDivisorHighMask = 0xFF00;
constexpr int kBitsPerByte = 8;
constexpr uint8_t kEmptyBus = 0xFF;  // what a read finds where nothing answers

struct Outputs {
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  friend bool operator==(const Outputs&, const Outputs&) = default;
};

// A port is advanced only from its first access on; a line that could not be brought up
// then leaves the UART answering as an empty bus.
enum class LineState : uint8_t { kUntouched, kUp, kFailed };

struct Uart {
  SerialLine* line = nullptr;
  int com = 0;
  IrqLine irqLine = {};
  ActivitySink activity = {};
  LineState state = LineState::kUntouched;
  uint8_t rbr = 0;
  uint8_t thr = 0;
  uint8_t tsr = 0;
  bool dataReady = false;
  bool thrFull = false;
  bool tsrFull = false;
  bool threPending = false;
  uint8_t lineErrors = 0;
  uint8_t ier = 0;
  uint8_t lcr = 0;
  uint8_t mcr = 0;
  uint8_t scr = 0;
  uint8_t msrDeltas = 0;
  uint16_t divisor = kPowerOnDivisor;
  uint8_t inputs = 0;  // the modem inputs as MSR's upper four bits
  // The inputs as the program last read them from MSR with interrupts on. The interrupt
  // handler's read clears the delta bits, but the waiting loop has not seen the change
  // until its own read: until then the machine must not sleep (a hangup would be missed).
  uint8_t seenInputs = 0;
  // What the interrupt logic last decided: IIR's value and the IRQ output behind the OUT2
  // gate. UpdateInterrupt alone recomputes both, after every change of the state they
  // depend on, so that a read of IIR (or any other register) costs no recomputation.
  uint8_t iir = kIirNonePending;
  bool irqOutput = false;
  // What the line was last told, so that it hears only of changes.
  Outputs toldOutputs;
  uint16_t toldDivisor = kPowerOnDivisor;
  uint8_t toldLcr = 0;
};

struct UartState {
  Uart ports[kComPorts];
  uint8_t advancing = 0;  // bit com-1: wired and touched, so advanced at safe points
};

UartState uarts;

bool ValidCom(int com) { return com >= 1 && com <= kComPorts; }
Uart& Port(int com) { return uarts.ports[com - 1]; }
uint8_t ComBit(int com) { return static_cast<uint8_t>(1u << (com - 1)); }

bool Loopback(const Uart& u) { return (u.mcr & kMcrLoopback) != 0; }
bool DlabSet(const Uart& u) { return (u.lcr & kLcrDlab) != 0; }

uint8_t Bits(bool on, uint8_t bits) { return on ? bits : 0; }

// In loopback the modem inputs are wired to the UART's own outputs.
uint8_t InputsNow(const Uart& u) {
  if (Loopback(u)) {
    return Bits(u.mcr & kMcrRts, kMsrCts) | Bits(u.mcr & kMcrDtr, kMsrDsr) | Bits(u.mcr & kMcrOut1, kMsrRi) |
           Bits(u.mcr & kMcrOut2, kMsrDcd);
  }
  const ModemInputs in = u.line->Inputs();
  return Bits(in.cts, kMsrCts) | Bits(in.dsr, kMsrDsr) | Bits(in.ri, kMsrRi) | Bits(in.dcd, kMsrDcd);
}

// Each input's change flag sits four bits below it; RI flags only its trailing edge.
constexpr int kDeltaShift = 4;
constexpr uint8_t kToggleDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;

// True when the inputs changed.
bool SampleInputs(Uart& u) {
  const uint8_t now = InputsNow(u);
  const auto changed = static_cast<uint8_t>(now ^ u.inputs);
  if (changed == 0) return false;
  const uint8_t ended = u.inputs & static_cast<uint8_t>(~now);
  u.msrDeltas |= static_cast<uint8_t>(((changed >> kDeltaShift) & kToggleDeltas) |
                                      ((ended >> kDeltaShift) & kMsrTrailingRi));
  u.inputs = now;
  u.activity.Note();
  return true;
}

uint8_t Msr(const Uart& u) { return u.msrDeltas | u.inputs; }

uint8_t Lsr(const Uart& u) {
  uint8_t lsr = u.lineErrors;
  if (u.dataReady) lsr |= kLsrDataReady;
  if (!u.thrFull) lsr |= kLsrThre;
  if (!u.thrFull && !u.tsrFull) lsr |= kLsrTemt;
  return lsr;
}

// The IIR value: the highest-priority enabled cause, or none.
uint8_t HighestCause(const Uart& u) {
  if ((u.ier & kIerLineStatus) && u.lineErrors != 0) return kIirLineStatus;
  if ((u.ier & kIerReceivedData) && u.dataReady) return kIirReceivedData;
  if ((u.ier & kIerThre) && u.threPending) return kIirThre;
  if ((u.ier & kIerModemStatus) && u.msrDeltas != 0) return kIirModemStatus;
  return kIirNonePending;
}

// On the PC, the OUT2 pin gates the UART's interrupt onto its IRQ line. In loopback the
// chip forces its modem-control pins inactive (OUT2 loops to DCD inside), so the gate is
// shut and no interrupt reaches the 8259, though IIR still reports the cause.
bool Out2Pin(const Uart& u) { return (u.mcr & kMcrOut2) != 0 && !Loopback(u); }

// The one place that recomputes IIR and the IRQ output.
void UpdateInterrupt(Uart& u) {
  u.iir = HighestCause(u);
  bool out = u.iir != kIirNonePending && Out2Pin(u);
  if (out == u.irqOutput) return;
  u.irqOutput = out;
  u.irqLine.Set(out);
}

void UpdateOutputs(Uart& u) {
  Outputs now;
  if (!Loopback(u)) {
    now.dtr = (u.mcr & kMcrDtr) != 0;
    now.rts = (u.mcr & kMcrRts) != 0;
    now.breakOn = (u.lcr & kLcrBreak) != 0;
  }
  if (now == u.toldOutputs) return;
  u.toldOutputs = now;
  u.line->SetOutputs(now.dtr, now.rts, now.breakOn);
}

// The format is told only once DLAB is clear again, so a divisor written byte by byte is
// never reported half-done.
void UpdateFormat(Uart& u) {
  if (DlabSet(u) || (u.divisor == u.toldDivisor && u.lcr == u.toldLcr)) return;
  u.toldDivisor = u.divisor;
  u.toldLcr = u.lcr;
  u.line->SetFormat(u.divisor, u.lcr);
}

void LoadShiftRegister(Uart& u) {
  if (!u.thrFull || u.tsrFull) return;
  u.tsr = u.thr;
  u.tsrFull = true;
  u.thrFull = false;
  u.threPending = true;
}

// A byte arriving while RBR is still full overwrites it and flags an overrun.
void Receive(Uart& u, uint8_t byte) {
  if (u.dataReady) u.lineErrors |= kLsrOverrun;
  u.rbr = byte;
  u.dataReady = true;
  u.activity.Note();
}

// True when the shift register's byte left.
bool StepTransmitter(Uart& u) {
  if (!u.tsrFull) return false;
  if (Loopback(u)) {
    Receive(u, u.tsr);
  } else if (u.line->CanSend()) {
    u.line->Send(u.tsr);
    u.activity.Note();
  } else {
    return false;
  }
  u.tsrFull = false;
  LoadShiftRegister(u);
  return true;
}

// Bytes from the line wait there until RBR is free, so they never overrun. True when one
// entered RBR.
bool StepReceiver(Uart& u) {
  if (Loopback(u) || u.dataReady || !u.line->HasByte()) return false;
  Receive(u, u.line->TakeByte());
  return true;
}

void Advance(Uart& u) {
  const bool inputsChanged = SampleInputs(u);
  const bool sent = StepTransmitter(u);
  const bool received = StepReceiver(u);
  if (inputsChanged || sent || received) UpdateInterrupt(u);
}

// An untouched port leaves its line alone (in a local call standard input belongs to the
// console), so a port is advanced only from its first access on. A line that cannot be
// brought up then (a bridge that never answered) leaves the UART as if nothing were wired:
// every access reads an empty bus, the driver finds no UART and the door ends.
bool Activate(Uart& u) {
  if (u.state == LineState::kUp) [[likely]] return true;
  if (u.state == LineState::kFailed) return false;
  u.state = LineState::kUp;
  u.line->Activate();
  if (HostLineFailed(u.com)) {
    u.state = LineState::kFailed;
    return false;
  }
  uarts.advancing |= ComBit(u.com);
  u.inputs = InputsNow(u);
  u.seenInputs = u.inputs;
  return true;
}

uint8_t ReadData(Uart& u) {
  if (DlabSet(u)) return static_cast<uint8_t>(u.divisor & kDivisorLowMask);
  if (u.dataReady) {
    u.dataReady = false;
    u.activity.Note();
    UpdateInterrupt(u);
  }
  return u.rbr;
}

uint8_t ReadIer(Uart& u) {
  if (DlabSet(u)) return static_cast<uint8_t>(u.divisor >> kBitsPerByte);
  return u.ier;
}

// Reporting the transmitter cause clears it.
uint8_t ReadIir(Uart& u) {
  const uint8_t iir = u.iir;
  if (iir == kIirThre) {
    u.threPending = false;
    UpdateInterrupt(u);
  }
  return iir;
}

uint8_t ReadLsr(Uart& u) {
  const uint8_t lsr = Lsr(u);
  if (u.lineErrors != 0) {
    u.lineErrors = 0;
    UpdateInterrupt(u);
  }
  return lsr;
}

uint8_t ReadMsr(Uart& u) {
  const uint8_t msr = Msr(u);
  if (u.msrDeltas != 0) {
    u.msrDeltas = 0;
    UpdateInterrupt(u);
  }
  return msr;
}

// The waiting loop's own look at the modem inputs, made with interrupts on.
uint8_t PollMsr(Uart& u) {
  u.seenInputs = u.inputs;
  return ReadMsr(u);
}

uint8_t ReadLcr(Uart& u) { return u.lcr; }
uint8_t ReadMcr(Uart& u) { return u.mcr; }
uint8_t ReadScr(Uart& u) { return u.scr; }

void WriteData(Uart& u, uint8_t value) {
  if (DlabSet(u)) {
    u.divisor = static_cast<uint16_t>((u.divisor & kDivisorHighMask) | value);
    return;
  }
  u.thr = value;
  u.thrFull = true;
  u.threPending = false;
  LoadShiftRegister(u);
  u.activity.Note();
}

void WriteIer(Uart& u, uint8_t value) {
  if (DlabSet(u)) {
    u.divisor = static_cast<uint16_t>((u.divisor & kDivisorLowMask) | (value << kBitsPerByte));
    return;
  }
  bool threEnabledNow = (value & kIerThre) && !(u.ier & kIerThre);
  u.ier = value & kIerWritable;
  if (threEnabledNow && !u.thrFull) u.threPending = true;
}

void WriteMcr(Uart& u, uint8_t value) {
  u.mcr = value & kMcrWritable;
  UpdateOutputs(u);
  SampleInputs(u);
}

void WriteLcr(Uart& u, uint8_t value) {
  u.lcr = value;
  UpdateOutputs(u);
  UpdateFormat(u);
}

void WriteScr(Uart& u, uint8_t value) { u.scr = value; }
void WriteReadOnly(Uart&, uint8_t) {}  // IIR, LSR and MSR on the 16450

// The bus calls a register's reader or writer straight from its decode table. The first
// access of either kind activates the port.
template <uint8_t (*Read)(Uart&)>
uint8_t ReadPort(void* uart) {
  Uart& u = *static_cast<Uart*>(uart);
  if (!Activate(u)) return kEmptyBus;
  return Read(u);
}

// Writes to THR, IER and MCR can change the interrupt state; the others cannot.
template <void (*Write)(Uart&, uint8_t), bool kChangesInterrupt>
void WritePort(void* uart, uint8_t value) {
  Uart& u = *static_cast<Uart*>(uart);
  if (!Activate(u)) return;
  Write(u, value);
  if constexpr (kChangesInterrupt) UpdateInterrupt(u);
}

struct RegisterAccess {
  uint8_t (*read)(void* uart);
  uint8_t (*polled)(void* uart);
  void (*write)(void* uart, uint8_t value);
};

// A register that reads the same for the handler and for a wait.
template <uint8_t (*Read)(Uart&), void (*Write)(void*, uint8_t)>
constexpr RegisterAccess kPlain = {ReadPort<Read>, ReadPort<Read>, Write};

// By register offset, as kData ... kScr number them.
constexpr RegisterAccess kRegisters[kRegisterSpan] = {
    kPlain<ReadData, WritePort<WriteData, true>>,
    kPlain<ReadIer, WritePort<WriteIer, true>>,
    kPlain<ReadIir, WritePort<WriteReadOnly, false>>,
    kPlain<ReadLcr, WritePort<WriteLcr, false>>,
    kPlain<ReadMcr, WritePort<WriteMcr, true>>,
    kPlain<ReadLsr, WritePort<WriteReadOnly, false>>,
    {ReadPort<ReadMsr>, ReadPort<PollMsr>, WritePort<WriteReadOnly, false>},
    kPlain<ReadScr, WritePort<WriteScr, false>>,
};

}  // namespace

void UartResetAll() { uarts = UartState{}; }

void UartWire(int com, SerialLine* line, IrqLine irq, ActivitySink activity) {
  if (!ValidCom(com)) return;
  Uart& u = Port(com);
  if (u.irqOutput) u.irqLine.Set(false);
  uarts.advancing &= static_cast<uint8_t>(~ComBit(com));
  u = Uart{};
  u.line = line;
  u.com = com;
  u.irqLine = irq;
  u.activity = activity;
}

bool UartWired(int com) { return ValidCom(com) && Port(com).line != nullptr; }

SerialLine* UartLine(int com) { return ValidCom(com) ? Port(com).line : nullptr; }

uint8_t UartRead(int com, int reg) { return kRegisters[reg].read(&Port(com)); }

void UartWrite(int com, int reg, uint8_t value) { kRegisters[reg].write(&Port(com), value); }

PortHandlers UartPortOf(int com, int reg) {
  const RegisterAccess& access = kRegisters[reg];
  return {access.read, access.polled, access.write, &Port(com)};
}

void UartAdvanceAll() {
  for (unsigned bits = uarts.advancing; bits != 0; bits &= bits - 1) Advance(uarts.ports[std::countr_zero(bits)]);
}

bool UartInputsUnseen() {
  for (unsigned bits = uarts.advancing; bits != 0; bits &= bits - 1) {
    const Uart& u = uarts.ports[std::countr_zero(bits)];
    if (u.inputs != u.seenInputs) return true;
  }
  return false;
}

bool UartIrqOutput(int com) { return UartWired(com) && Port(com).irqOutput; }
