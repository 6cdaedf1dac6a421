#pragma once
// The 8259A interrupt controller as the PC wires it: one chip, eight edge-triggered
// request lines IRQ0-IRQ7 on vectors 8-15, fixed priority with IRQ0 highest.
// Platform code only; the program reaches it through ports 0x20 and 0x21.
#include <cstdint>

constexpr uint16_t kPicPortCommand = 0x20;  // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t kPicPortData = 0x21;     // IMR; ICW2-ICW4 during initialisation
constexpr int kPicLineCount = 8;
constexpr uint8_t kPicPcVectorBase = 0x08;  // where the PC's BIOS puts IRQ0
constexpr uint8_t kPicNonSpecificEoi = 0x20;  // OCW2: end the highest interrupt in service

// Power-on as the machine presents it: every line masked, nothing requested or in
// service, IRR selected for reads of port 0x20, vector base 8.
void PicReset();

uint8_t PicRead(uint16_t port);
void PicWrite(uint16_t port, uint8_t value);

// Level of request line irq (0-7). A rising edge requests; a line that drops before its
// request is taken withdraws it, as on the chip.
void PicSetLine(int irq, bool level);

// The line the CPU would be interrupted by now (unmasked, requested, and no line of equal
// or higher priority in service), or -1.
int PicPendingIrq();
uint8_t PicVectorOf(int irq);
// The CPU's acknowledge: the request moves from IRR to ISR.
void PicAcknowledge(int irq);

// Register views for tests.
uint8_t PicImr();
uint8_t PicIrr();
uint8_t PicIsr();
