#include "platform/pic8259.h"

#include <bit>

namespace {

// Command words told apart by bits 3 and 4 of a write to the command port.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kIcw2VectorMask = 0xF8;
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kOcw2LevelMask = 0x07;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kAllMasked = 0xFF;

// Initialisation words still owed on the data port after an ICW1.
enum class InitStep : uint8_t { kNone, kIcw2, kIcw3, kIcw4 };

struct PicState {
  uint8_t imr = kAllMasked;
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t lines = 0;
  uint8_t vectorBase = kPicPcVectorBase;
  bool readIsr = false;
  bool needsIcw3 = false;
  bool needsIcw4 = false;
  InitStep init = InitStep::kNone;
};

PicState pic;

uint8_t Bit(int irq) { return static_cast<uint8_t>(1u << irq); }

// Index of the lowest set bit (the highest priority), or kPicLineCount when none.
int HighestPriority(uint8_t bits) { return std::countr_zero(static_cast<unsigned>(bits | 1u << kPicLineCount)); }

void StartInitialisation(uint8_t icw1) {
  // The chip forgets its requests and mask; lines already high need a new rising edge.
  pic.imr = 0;
  pic.irr = 0;
  pic.readIsr = false;
  pic.needsIcw3 = (icw1 & kIcw1Single) == 0;
  pic.needsIcw4 = (icw1 & kIcw1NeedsIcw4) != 0;
  pic.init = InitStep::kIcw2;
}

void ContinueInitialisation(uint8_t value) {
  if (pic.init == InitStep::kIcw2) pic.vectorBase = value & kIcw2VectorMask;
  // ICW3 (cascade wiring) and ICW4 (8086 mode, buffering) change nothing on a lone chip.
  if (pic.init == InitStep::kIcw2 && pic.needsIcw3) {
    pic.init = InitStep::kIcw3;
  } else if (pic.init != InitStep::kIcw4 && pic.needsIcw4) {
    pic.init = InitStep::kIcw4;
  } else {
    pic.init = InitStep::kNone;
  }
}

void Ocw2(uint8_t value) {
  uint8_t command = value & kOcw2CommandMask;
  if (command == kPicNonSpecificEoi) {
    int irq = HighestPriority(pic.isr);
    if (irq < kPicLineCount) pic.isr &= static_cast<uint8_t>(~Bit(irq));
  } else if (command == kOcw2SpecificEoi) {
    pic.isr &= static_cast<uint8_t>(~Bit(value & kOcw2LevelMask));
  }
  // Rotation commands are not used on the PC's fixed-priority setup.
}

void Ocw3(uint8_t value) {
  if (value & kOcw3ReadRegister) pic.readIsr = (value & kOcw3ReadIsr) != 0;
}

}  // namespace

void PicReset() { pic = PicState{}; }

uint8_t PicRead(uint16_t port) {
  if (port == kPicPortData) return pic.imr;
  return pic.readIsr ? pic.isr : pic.irr;
}

void PicWrite(uint16_t port, uint8_t value) {
  if (port == kPicPortData) {
    if (pic.init != InitStep::kNone) {
      ContinueInitialisation(value);
    } else {
      pic.imr = value;
    }
  } else if (value & kIcw1) {
    StartInitialisation(value);
  } else if (value & kOcw3) {
    Ocw3(value);
  } else {
    Ocw2(value);
  }
}

void PicSetLine(int irq, bool level) {
  if (irq < 0 || irq >= kPicLineCount) return;
  uint8_t bit = Bit(irq);
  bool wasHigh = (pic.lines & bit) != 0;
  if (level == wasHigh) return;
  if (level) {
    pic.lines |= bit;
    pic.irr |= bit;
  } else {
    pic.lines &= static_cast<uint8_t>(~bit);
    pic.irr &= static_cast<uint8_t>(~bit);
  }
}

// Worked out when the CPU looks, about once a byte, rather than at each of the several
// line changes and commands a byte's interrupt takes.
int PicPendingIrq() {
  const int candidate = HighestPriority(pic.irr & static_cast<uint8_t>(~pic.imr));
  return candidate < HighestPriority(pic.isr) ? candidate : -1;
}

uint8_t PicVectorOf(int irq) { return static_cast<uint8_t>(pic.vectorBase + irq); }

void PicAcknowledge(int irq) {
  uint8_t bit = Bit(irq);
  pic.irr &= static_cast<uint8_t>(~bit);
  pic.isr |= bit;
}

uint8_t PicImr() { return pic.imr; }
uint8_t PicIrr() { return pic.irr; }
uint8_t PicIsr() { return pic.isr; }
