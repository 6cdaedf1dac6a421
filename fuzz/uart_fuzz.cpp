// The UART and PIC models driven through their ports, as a program would, while the lines
// behind them receive bytes and change their modem inputs. Three UARTs are wired (COM1
// and COM3 share IRQ4, COM2 has IRQ3), COM4 is not. Every value read is checked against
// what the registers allow, and the IRQ lines against the causes that drive them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/port_map.h"
#include "platform/uart8250.h"
#include "tests/support/memory_line.h"

using namespace uart8250;

namespace {

constexpr int kWiredComs = 3;
constexpr int kUnwiredCom = 4;
constexpr uint8_t kEmptyBus = 0xFF;
constexpr uint8_t kEoi = 0x20;
constexpr int kVectorCount = 256;

constexpr uint8_t kIerUnused = 0xF0;
constexpr uint8_t kMcrUnused = 0xE0;
constexpr uint8_t kLsrUnused = 0x80;
constexpr uint8_t kMsrInputs = 0xF0;

// An operation is two bytes: what to do (bits 5-7), which COM port (bits 3-4) and which
// register (bits 0-2); then a value.
enum Action : uint8_t {
  kWritePort,
  kReadPort,
  kLineByte,    // the caller sends the value
  kLineInputs,  // the line's modem inputs and send room from the value's bits
  kWritePic,
  kReadPic,
  kCpu,         // interrupt flag and handlers from the value's bits
  kRelax,       // a few safe points
};
constexpr int kActionShift = 5;
constexpr int kComShift = 3;
constexpr uint8_t kComMask = 0x03;
constexpr uint8_t kRegisterMask = 0x07;

constexpr uint8_t kInputCts = 0x01;
constexpr uint8_t kInputDsr = 0x02;
constexpr uint8_t kInputDcd = 0x04;
constexpr uint8_t kInputRi = 0x08;
constexpr int kSendRoomShift = 4;
constexpr uint8_t kSendRoomUnlimited = 0x0F;

constexpr uint8_t kCpuInterruptsOn = 0x01;
constexpr uint8_t kCpuHandlers = 0x02;
constexpr uint8_t kCpuHandlerSendsEoi = 0x04;
constexpr int kMaxRelax = 4;

struct Harness {
  MemoryLine lines[kWiredComs];
  bool handlerSendsEoi = false;
};

Harness* harness = nullptr;

uint16_t PortOf(int com, int reg) { return static_cast<uint16_t>(kComBaseAddress[com - 1] + reg); }

uint8_t Bit(int n) { return static_cast<uint8_t>(1u << n); }

bool ValidIir(uint8_t iir) {
  return iir == kIirNonePending || iir == kIirModemStatus || iir == kIirThre || iir == kIirReceivedData ||
         iir == kIirLineStatus;
}

// In loopback the modem inputs read back the UART's own outputs.
uint8_t LoopedInputs(uint8_t mcr) {
  uint8_t msr = 0;
  if (mcr & kMcrRts) msr |= kMsrCts;
  if (mcr & kMcrDtr) msr |= kMsrDsr;
  if (mcr & kMcrOut1) msr |= kMsrRi;
  if (mcr & kMcrOut2) msr |= kMsrDcd;
  return msr;
}

// What a driver's handler does: look at the UARTs on the line in service, then end it.
void Handler() {
  FuzzCheck(!InterruptsEnabled(), "a handler runs with interrupts off");
  const uint8_t isr = PicIsr();
  FuzzCheck(isr != 0, "a handler runs for a line in service");
  for (int com = 1; com <= kWiredComs; ++com) {
    if (isr & Bit(kComIrqLine[com - 1])) {
      FuzzCheck(ValidIir(inportb(PortOf(com, kIir))), "IIR in a handler");
    }
  }
  if (harness->handlerSendsEoi) outportb(kPicPortCommand, kEoi);
}

void SetHandlers(bool on) {
  for (int vector = 0; vector < kVectorCount; ++vector) setvect(static_cast<uint8_t>(vector), on ? Handler : nullptr);
}

void CheckRead(int reg, bool irqBefore, uint8_t lcr, uint8_t mcr, uint8_t value) {
  const bool dlab = (lcr & kLcrDlab) != 0;
  switch (reg) {
    case kIer:
      if (!dlab) FuzzCheck((value & kIerUnused) == 0, "IER's high bits read 0");
      break;
    case kIir:
      FuzzCheck(ValidIir(value), "IIR reads a cause or none");
      // Loopback forces the OUT2 pin inactive, and on the PC that pin gates the IRQ line.
      FuzzCheck(irqBefore == (value != kIirNonePending && (mcr & kMcrOut2) != 0 && (mcr & kMcrLoopback) == 0),
                "the IRQ output is up exactly while a cause is pending and the OUT2 pin is active");
      break;
    case kMcr: FuzzCheck((value & kMcrUnused) == 0, "MCR's high bits read 0"); break;
    case kLsr:
      FuzzCheck((value & kLsrUnused) == 0, "LSR bit 7 reads 0");
      FuzzCheck(!(value & kLsrTemt) || (value & kLsrThre), "an empty transmitter has an empty THR");
      break;
    case kMsr:
      if (mcr & kMcrLoopback) FuzzCheck((value & kMsrInputs) == LoopedInputs(mcr), "loopback MSR");
      break;
    default: break;
  }
}

void ReadPort(int com, int reg) {
  const uint16_t port = PortOf(com, reg);
  if (com == kUnwiredCom) {
    FuzzCheck(inportb(port) == kEmptyBus, "an unwired port reads 0xFF");
    return;
  }
  // Taken before the read, without going through a safe point.
  const bool irqBefore = UartIrqOutput(com);
  const uint8_t lcr = UartRead(com, kLcr);
  const uint8_t mcr = UartRead(com, kMcr);
  CheckRead(reg, irqBefore, lcr, mcr, inportb(port));
}

void SetLineInputs(int com, uint8_t value) {
  if (com == kUnwiredCom) return;
  MemoryLine& line = harness->lines[com - 1];
  line.SetCts(value & kInputCts);
  line.SetDsr(value & kInputDsr);
  line.SetCarrier(value & kInputDcd);
  line.SetRi(value & kInputRi);
  const int room = value >> kSendRoomShift;
  line.SetSendCapacity(room == kSendRoomUnlimited ? MemoryLine::kUnlimited : room);
}

void Cpu(uint8_t value) {
  harness->handlerSendsEoi = (value & kCpuHandlerSendsEoi) != 0;
  SetHandlers((value & kCpuHandlers) != 0);
  if (value & kCpuInterruptsOn) {
    enable();
  } else {
    disable();
  }
}

// A request is only ever held for a line that some UART drives, and the pending line is
// an unmasked request above everything in service.
void CheckPic() {
  const uint8_t irr = PicIrr();
  uint8_t driven = 0;
  for (int com = 1; com <= kWiredComs; ++com) {
    if (UartIrqOutput(com)) driven |= Bit(kComIrqLine[com - 1]);
  }
  FuzzCheck((irr & ~driven) == 0, "a request stands only while its line is up");
  const int pending = PicPendingIrq();
  if (pending < 0) return;
  FuzzCheck((irr & ~PicImr() & Bit(pending)) != 0, "the pending line is requested and unmasked");
  FuzzCheck((PicIsr() & (Bit(pending + 1) - 1)) == 0, "nothing of equal or higher priority in service");
}

void Run(FuzzInput& in) {
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    const uint8_t value = in.Byte();
    const int com = 1 + ((op >> kComShift) & kComMask);
    const int reg = op & kRegisterMask;
    switch (static_cast<Action>(op >> kActionShift)) {
      case kWritePort: outportb(PortOf(com, reg), value); break;
      case kReadPort: ReadPort(com, reg); break;
      case kLineByte:
        if (com != kUnwiredCom) harness->lines[com - 1].Feed(std::string_view(reinterpret_cast<const char*>(&value), 1));
        break;
      case kLineInputs: SetLineInputs(com, value); break;
      case kWritePic: outportb((reg & 1) ? kPicPortData : kPicPortCommand, value); break;
      case kReadPic: inportb((reg & 1) ? kPicPortData : kPicPortCommand); break;
      case kCpu: Cpu(value); break;
      case kRelax:
        for (int i = 0; i <= value % kMaxRelax; ++i) CpuRelax();
        break;
    }
    CheckPic();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Harness h;
  harness = &h;
  MachineReset();
  for (int com = 1; com <= kWiredComs; ++com) MachineWireCom(com, &h.lines[com - 1]);
  Run(in);
  MachineReset();  // unwires the lines before they go
  harness = nullptr;
  return 0;
}
