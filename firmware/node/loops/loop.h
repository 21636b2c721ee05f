// The node thread's periodic loops: a table of four loops checked against the microsecond clock on
// every pass. A period counts from the end of the loop's previous run; missed periods are not
// caught up.
#pragma once

#include "node/state/state.h"

class ILoopMethod {
 public:
  virtual ~ILoopMethod() = default;
  virtual void operator()(node::state::State& state) = 0;
};

class Loop {
 public:
  Loop(ILoopMethod& method, CanardMicrosecond period) : next_loop_delay(period), handler(method) {}
  bool is_time_to_execute(CanardMicrosecond now) const { return now >= next_execution_at; }
  void increment_next_execution();

  CanardMicrosecond next_loop_delay;
  CanardMicrosecond next_execution_at = 0;  // every loop runs on the first pass
  ILoopMethod& handler;
};

namespace node::loops {
constexpr unsigned NUM_LOOPS = 4;
// 1 Hz (heartbeat, feedback), every pass (reception), 5 s (port list), 100 ms (status).
extern Loop loops[NUM_LOOPS];
}  // namespace node::loops
