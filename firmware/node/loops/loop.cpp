/*
 * Binds the node's periodic work to the table of loops. Each method first queues its messages or
 * takes in received transfers, then calls transmit() itself, so what it queued need not wait for
 * another loop.
 */
#include "node/loops/loop.h"

#include "node/esc/esc.h"
#include "node/essential/essential.h"
#include "node/reception.h"
#include "node/time.h"
#include "node/transmit.h"

// Reads the clock anew, so time spent in the handler delays the next run: called at 2300000 us,
// the 1 Hz loop is next due at 3300000.
void Loop::increment_next_execution() { next_execution_at = get_monotonic_microseconds() + next_loop_delay; }

namespace {

class Handle1HzLoop final : public ILoopMethod {
 public:
  void operator()(node::state::State& state) override {
    node::essential::publish_heartbeat(state.canard, state);
    publish_esc_feedback(state);
    transmit(state);
  }
} handle_1hz_loop;

class HandleFastLoop final : public ILoopMethod {
 public:
  void operator()(node::state::State& state) override {
    accept_transfers(state);
    transmit(state);
  }
} handle_fast_loop;

class Handle5SecondLoop final : public ILoopMethod {
 public:
  void operator()(node::state::State& state) override {
    publish_port_list(state.canard, state);
    transmit(state);
  }
} handle_5_second_loop;

class HandleEscStatusLoop final : public ILoopMethod {
 public:
  void operator()(node::state::State& state) override {
    publish_esc_status(state);
    transmit(state);
  }
} handle_esc_status_loop;

}  // namespace

namespace node::loops {
Loop loops[NUM_LOOPS] = {
    Loop(handle_1hz_loop, 1000000),
    Loop(handle_fast_loop, 1),
    Loop(handle_5_second_loop, 5000000),
    Loop(handle_esc_status_loop, 100000),
};
}  // namespace node::loops
