// A participant on a simulated CAN bus driven by a test: sends queued frames, records what it
// receives and when.
#pragma once

#include <vector>

#include "can_bus.h"
#include "sim.h"

namespace test {

class TestPort final : public sim::can::Participant {
 public:
  explicit TestPort(unsigned bus) : bus_(bus) { sim::can::attach(bus, *this); }
  ~TestPort() { sim::can::detach(*this); }
  void send(const sim::can::Frame& f) {
    out.push_back(f);
    sim::can::kick(bus_);
  }
  bool offer(sim::can::Frame& f) override {
    if (out.empty()) return false;
    f = out.front();
    return true;
  }
  void transmitted() override { out.erase(out.begin()); }
  void receive(const sim::can::Frame& f) override {
    in.push_back(f);
    at.push_back(sim::now());
  }
  std::vector<sim::can::Frame> out, in;
  std::vector<sim::ticks_t> at;

 private:
  unsigned bus_;
};

}  // namespace test
