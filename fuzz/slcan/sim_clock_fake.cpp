/*
 * Armed events sit unsorted in a small array of pointers, and each event's slot holds its index
 * there, negative once removed. Running an event means scanning for the earliest, removing it,
 * moving the clock to its time and calling it.
 */
#include "sim_clock_fake.h"

#include <cstdio>
#include <cstdlib>

#include "board_sim.h"
#include "sim.h"

namespace {

constexpr int MAX_EVENTS = 8;
sim::ticks_t g_now = 0;
uint64_t g_seq = 0;
sim::Event* g_armed[MAX_EVENTS];
int g_count = 0;

bool earlier(const sim::Event* a, const sim::Event* b) { return a->when < b->when || (a->when == b->when && a->seq < b->seq); }

// Fills the gap with the last entry: with three armed, removing index 0 moves entry 2 there and
// sets its slot to 0.
void remove_at(int i) {
  g_armed[i]->slot = -1;
  g_armed[i] = g_armed[--g_count];
  if (i < g_count) g_armed[i]->slot = i;
}

}  // namespace

namespace sim {

ticks_t now() { return g_now; }

void event_arm(Event& ev, ticks_t when) {
  ev.when = when < g_now ? g_now : when;
  ev.seq = g_seq++;
  // An armed event keeps its slot; its new time and sequence number reschedule it.
  if (ev.slot >= 0) return;
  if (g_count == MAX_EVENTS) {
    std::fprintf(stderr, "sim clock: too many events\n");
    std::abort();
  }
  ev.slot = g_count;
  g_armed[g_count++] = &ev;
}

void event_cancel(Event& ev) {
  if (ev.slot >= 0) remove_at(ev.slot);
}

uint8_t hw_minor() { return 1; }

}  // namespace sim

namespace fuzz {

namespace {

// Runs the earliest event if it is due by the limit.
bool run_next(sim::ticks_t limit) {
  if (g_count == 0) return false;
  int first = 0;
  for (int i = 1; i < g_count; i++) {
    if (earlier(g_armed[i], g_armed[first])) first = i;
  }
  sim::Event* ev = g_armed[first];
  if (ev->when > limit) return false;
  // Removed before the call, so the callback can arm the same event again.
  remove_at(first);
  g_now = ev->when;
  ev->fn(ev->ctx);
  return true;
}

}  // namespace

void run_events() {
  while (run_next(~sim::ticks_t{0})) {}
}

void run_events_for(uint64_t ticks) {
  const sim::ticks_t until = g_now + ticks;
  while (run_next(until)) {}
  g_now = until;
}

}  // namespace fuzz
