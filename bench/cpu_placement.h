#pragma once
// Where a round trip runs. On one processor, the client, the server thread and the host take
// turns on the same CPU, so the time is the work each side does: the figure that shows what the
// host adds. On any processor, each wake-up may also have to bring an idle CPU back, which on a
// virtual machine can cost more than the whole exchange and varies with what else runs there.
//
// While it lives, a OneCpu placement pins the calling thread (and so every thread and process it
// starts) and every thread of the given process to one processor; the previous masks come back
// when it ends. AnyCpu changes nothing.

#include <sched.h>
#include <sys/types.h>

#include <map>

namespace lumaveil::bench {

enum class Placement { oneCpu, anyCpu };

class CpuPlacement {
 public:
  CpuPlacement(Placement placement, pid_t otherProcess);
  ~CpuPlacement();
  CpuPlacement(const CpuPlacement&) = delete;
  CpuPlacement& operator=(const CpuPlacement&) = delete;

  // False when the processor could not be set for every thread.
  bool applied() const { return applied_; }
  // The processor used, or -1 for any.
  int cpu() const { return cpu_; }

 private:
  bool pin(pid_t task, const cpu_set_t& mask);

  int cpu_ = -1;
  bool applied_ = true;
  std::map<pid_t, cpu_set_t> saved_;  // task (0: the calling thread) -> its mask before
};

}  // namespace lumaveil::bench
