// A node under test on simulated bus 0 and a peer node (ID 100) built on the transport library that
// sends transfers to it and decodes what it sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "test_port.h"
#include "board/board.h"
#include "board/transport_heap.h"
#include "canard.h"
#include "console_capture.h"
#include "motor/realtime/timer.h"
#include "platform/serial.h"
#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"
#include "vexlo_chibios/sys/sys.h"

namespace test {

struct Received {
  CanardTransferMetadata metadata;
  std::vector<uint8_t> payload;
};

class Peer {
 public:
  static constexpr CanardNodeID ID = 100;

  explicit Peer(unsigned bus) : port_(bus) {
    ins_ = canardInit([](CanardInstance*, size_t n) { return std::malloc(n); }, [](CanardInstance*, void* p) { std::free(p); });
    ins_.node_id = ID;
    queue_ = canardTxInit(1000, CANARD_MTU_CAN_CLASSIC);
  }

  void listen(CanardTransferKind kind, CanardPortID port, size_t extent = 512) {
    subs_.emplace_back();
    ASSERT_GE(canardRxSubscribe(&ins_, kind, port, extent, 2000000, &subs_.back()), 0);
  }

  void send(CanardTransferKind kind, CanardPortID port, CanardNodeID destination, const std::vector<uint8_t>& payload,
            CanardTransferID transfer_id) {
    const CanardTransferMetadata m{CanardPriorityNominal, kind, port, destination, transfer_id};
    ASSERT_GT(canardTxPush(&queue_, &ins_, ~0ULL, &m, payload.size(), payload.data()), 0);
    while (const CanardTxQueueItem* item = canardTxPeek(&queue_)) {
      sim::can::Frame f;
      f.id = item->frame.extended_can_id;
      f.size = static_cast<uint8_t>(item->frame.payload_size);
      std::memcpy(f.data, item->frame.payload, f.size);
      port_.send(f);
      std::free(canardTxPop(&queue_, item));
    }
  }

  // Decodes every frame the node sent since the last call.
  std::vector<Received>& received() {
    for (; decoded_ < port_.in.size(); decoded_++) {
      const sim::can::Frame& f = port_.in[decoded_];
      const CanardFrame frame{f.id, f.size, f.data};
      CanardRxTransfer t{};
      if (canardRxAccept(&ins_, sim::now() / 72, &frame, 0, &t, nullptr) == 1) {
        const auto* p = static_cast<const uint8_t*>(t.payload);
        got_.push_back(Received{t.metadata, std::vector<uint8_t>(p, p + t.payload_size)});
        std::free(t.payload);
      }
    }
    return got_;
  }

  std::vector<Received> on_port(CanardPortID port) {
    std::vector<Received> out;
    for (const Received& r : received()) {
      if (r.metadata.port_id == port) out.push_back(r);
    }
    return out;
  }

  TestPort& port() { return port_; }

 private:
  TestPort port_;
  CanardInstance ins_{};
  CanardTxQueue queue_{};
  std::deque<CanardRxSubscription> subs_;  // canard links the records: they must not move
  std::vector<Received> got_;
  size_t decoded_ = 0;
};

class NodeTest : public testing::Test {
 protected:
  void SetUp() override {
    sdStart(&SD1, nullptr);
    ASSERT_GE(os::config::init(&backend_), 0);
    ASSERT_TRUE(board::transport_heap_init());
    motor_timer_init();      // the node's clock
    chThdSleep(MS2ST(100));  // its start-up line leaves the UART before the capture starts
    test::capture_console();
  }
  static void wait_ms(uint32_t ms) { chThdSleep(MS2ST(ms)); }
  // Everything printed so far (the UART needs time to send it).
  static std::string console() {
    chThdSleep(MS2ST(300));
    return test::console_text();
  }

  os::stm32::ConfigStorageBackend backend_{board::ConfigStorageAddress, board::ConfigStorageSize};
};

}  // namespace test
