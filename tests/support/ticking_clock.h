#pragma once
// A BIOS clock that moves on one tick at every pump. It is always due, so an idle
// program's safe points pump it, and every read of the BIOS data area is one: each read
// sees a later count than the one before (a safe point may pump more than once), and a
// wait on the tick count runs its course at once. It can also stop the diskette motors
// at a given tick.
#include "platform/bios.h"
#include "platform/machine.h"

class TickingClock : public HostSource {
 public:
  explicit TickingClock(int64_t start) : now_(start) {
    BiosSetTicks(start);
    MachineAddSource(this);
  }
  ~TickingClock() override {
    MachineRemoveSource(this);
    BiosSetTicks(-1);
  }
  TickingClock(const TickingClock&) = delete;
  TickingClock& operator=(const TickingClock&) = delete;

  void Pump() override {
    ++now_;
    if (now_ == motorsStopAt) BiosSetMotorStatus(0);
    BiosSetTicks(now_);
  }
  int PollFds(pollfd*, int) override { return 0; }
  int64_t DueNs() override { return MachineNowNs(); }

  // Starts the count again at ticks.
  void Set(int64_t ticks) {
    now_ = ticks;
    BiosSetTicks(ticks);
  }
  // The count a read now sees.
  int64_t Now() const { return now_; }

  int64_t motorsStopAt = -1;

 private:
  int64_t now_;
};
