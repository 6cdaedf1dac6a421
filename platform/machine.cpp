#include "platform/machine.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/pc.h"
#include "platform/pc_wiring.h"
#include "platform/pic8259.h"
#include "platform/port_map.h"
#include "platform/serial_line.h"
#include "platform/time_units.h"
#include "platform/uart8250.h"

namespace {

constexpr int kMaxSources = 16;
constexpr int kMaxPollFds = 32;
// Safe points in a row without activity before the program counts as idle.
constexpr int kQuietSafePoints = 3;
// While busy, the clock is read only every so many safe points, and the sources are
// pumped when this much time has passed since the last pump.
constexpr uint32_t kSafePointsPerClockRead = 64;
constexpr int64_t kBusyPumpIntervalNs = kNsPerMs;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

struct MachineState {
  HostSource* sources[kMaxSources] = {};
  int sourceCount = 0;
  uint8_t irqHolders[kPicLineCount] = {};
  bool activity = false;
  int quietSafePoints = 0;
  uint32_t safePointsSinceClock = 0;
  int64_t lastPumpNs = 0;
  // The earliest deadline a wait named with MachineWakeBy, kNoDeadline when none is ahead.
  int64_t wakeByNs = kNoDeadline;
};

MachineState machine;

int FindSource(HostSource* source) {
  for (int i = 0; i < machine.sourceCount; ++i) {
    if (machine.sources[i] == source) return i;
  }
  return -1;
}

// Indexed, not iterated, so that a pump that adds or removes a source stays in bounds.
void PumpAll() {
  for (int i = 0; i < machine.sourceCount; ++i) machine.sources[i]->Pump();
  machine.lastPumpNs = MachineNowNs();
}

// The earliest of the deadline, the one a wait named and the sources' due times;
// kNoDeadline when none.
int64_t EarliestWake(int64_t deadline) {
  int64_t wake = deadline < machine.wakeByNs ? deadline : machine.wakeByNs;
  for (int i = 0; i < machine.sourceCount; ++i) {
    int64_t due = machine.sources[i]->DueNs();
    if (due != 0 && due < wake) wake = due;
  }
  return wake;
}

// Rounded up, so that a sleep never ends just before what it waits for.
int TimeoutMs(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<int>((ns + kNsPerMs - 1) / kNsPerMs);
}

void Sleep(int64_t deadline) {
  pollfd fds[kMaxPollFds];
  int firstFd[kMaxSources + 1] = {};
  int count = 0;
  bool workCanCome = false;
  for (int i = 0; i < machine.sourceCount; ++i) {
    firstFd[i] = count;
    if (count == kMaxPollFds) continue;
    const int added = machine.sources[i]->PollFds(fds + count, kMaxPollFds - count);
    if (added > 0 && !machine.sources[i]->CarriesOnlySignals()) workCanCome = true;
    count += added;
  }
  firstFd[machine.sourceCount] = count;
  int64_t wake = EarliestWake(deadline);
  // With nothing due and no descriptor that could bring work (a signal only ends the
  // program), the sleep could last for ever: a poll of an empty bus, say, would never
  // come back to find that nothing answers.
  if (!workCanCome && wake == kNoDeadline) return;
  // Nothing due: sleep until a descriptor or a signal, with no wake-up to look around.
  // A signal ends the sleep early (EINTR); the runtime's pipe then has its byte.
  const int timeoutMs = wake == kNoDeadline ? -1 : TimeoutMs(wake - MachineNowNs());
  if (poll(fds, static_cast<nfds_t>(count), timeoutMs) >= 0) {
    for (int i = 0; i < machine.sourceCount; ++i) {
      machine.sources[i]->Polled(fds + firstFd[i], firstFd[i + 1] - firstFd[i]);
    }
  }
  // A named deadline wakes the machine once; the wait that named it names the next. Its
  // passing is news the program has yet to look at, so the safe points on the way to
  // that look must not sleep again.
  if (machine.wakeByNs <= MachineNowNs()) {
    machine.wakeByNs = kNoDeadline;
    machine.activity = true;
  }
}

void AdvanceDevices() {
  if (InterruptsEnabled()) UartAdvanceAll();
}

void Idle(int64_t deadline) {
  PumpAll();
  AdvanceDevices();
  if (machine.activity) return;
  for (int i = 0; i < machine.sourceCount; ++i) machine.sources[i]->BeforeSleep();
  Sleep(deadline);
  PumpAll();
}

void PumpWhenDue() {
  if (++machine.safePointsSinceClock < kSafePointsPerClockRead) return;
  machine.safePointsSinceClock = 0;
  if (MachineNowNs() - machine.lastPumpNs >= kBusyPumpIntervalNs) PumpAll();
}

void RunSafePoint(int64_t deadline, bool mayIdle) {
  if (InterruptsEnabled()) {
    UartAdvanceAll();
    PcTakeInterrupt();
  }
  if (machine.activity) {
    machine.activity = false;
    machine.quietSafePoints = 0;
  } else if (machine.quietSafePoints < kQuietSafePoints) {
    ++machine.quietSafePoints;
  }
  // A modem input the program has not read yet (the handler took its delta bits) is news
  // whatever the quiet count says: sleeping now could hold a hung-up door until a deadline.
  if (mayIdle && machine.quietSafePoints >= kQuietSafePoints && !UartInputsUnseen()) {
    Idle(deadline);
  } else {
    PumpWhenDue();
  }
}

}  // namespace

void MachineAddSource(HostSource* source) {
  if (source == nullptr || FindSource(source) >= 0) return;
  if (machine.sourceCount == kMaxSources) {
    std::fputs("tessiv: too many host sources\n", stderr);
    std::abort();
  }
  machine.sources[machine.sourceCount++] = source;
}

void MachineRemoveSource(HostSource* source) {
  int at = FindSource(source);
  if (at < 0) return;
  for (int i = at + 1; i < machine.sourceCount; ++i) machine.sources[i - 1] = machine.sources[i];
  machine.sources[--machine.sourceCount] = nullptr;
}

void SafePoint() { RunSafePoint(kNoDeadline, true); }

void SafePointBusy() { RunSafePoint(kNoDeadline, false); }

void MachineNoteActivity() { machine.activity = true; }

void MachineWakeBy(int64_t deadlineNs) {
  if (deadlineNs < machine.wakeByNs) machine.wakeByNs = deadlineNs;
}

void MachineWaitUntil(int64_t deadlineNs) {
  while (MachineNowNs() < deadlineNs) RunSafePoint(deadlineNs, true);
  // The program acts on the end of its wait: what it then polls must not put it to sleep
  // before it has (a key it decoded meanwhile, say).
  machine.activity = true;
}

int64_t MachineNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

namespace {

bool LineWiredElsewhere(SerialLine* line, int com) {
  for (int other = 1; other <= kComPorts; ++other) {
    if (other != com && UartLine(other) == line) return true;
  }
  return false;
}

// The bus's safe point: what a port access made with interrupts on, enable() and
// CpuRelax() run.
void BusSafePoint(bool mayIdle) { RunSafePoint(kNoDeadline, mayIdle); }

ActivitySink Activity() { return {&machine.activity}; }

// A device's interrupt output, onto the 8259 through the count of its holders.
void SetIrqLevel(void*, int irq, bool level) { MachineSetIrq(irq, level); }

// The UART's registers on the bus at its base address, or the empty bus there.
void MapUart(int com, bool wired) {
  const auto base = kComBaseAddress[com - 1];
  for (int reg = 0; reg < uart8250::kRegisterSpan; ++reg) {
    const auto port = static_cast<uint16_t>(base + reg);
    if (wired) {
      PcMapPort(port, UartPortOf(com, reg));
    } else {
      PcUnmapPort(port);
    }
  }
}

}  // namespace

void MachineWireCom(int com, SerialLine* line) {
  if (com < 1 || com > kComPorts) return;
  SerialLine* old = UartLine(com);
  if (old != nullptr && !LineWiredElsewhere(old, com)) MachineRemoveSource(old);
  UartWire(com, line, IrqLine{SetIrqLevel, nullptr, kComIrqLine[com - 1]}, Activity());
  MapUart(com, line != nullptr);
  if (line != nullptr) MachineAddSource(line);
}

void MachineReset() {
  machine = MachineState{};
  machine.lastPumpNs = MachineNowNs();
  UartResetAll();
  PicReset();
  PcReset(BusSafePoint, Activity());
}

void MachineSetIrq(int irq, bool level) {
  if (irq < 0 || irq >= kPicLineCount) return;
  uint8_t& holders = machine.irqHolders[irq];
  if (level) {
    ++holders;
  } else if (holders > 0) {
    --holders;
  } else {
    return;
  }
  PicSetLine(irq, holders > 0);
}

void MachineShutdown() {
  for (int i = machine.sourceCount - 1; i >= 0; --i) machine.sources[i]->Shutdown();
}
