// The bxCAN controllers CAN1 (PA11 receive, PA12 transmit) and CAN2 (PB12, PB13) at the register
// level. Receive filters live in CAN1's block for both controllers: bank 0 serves CAN1, bank 14 CAN2.
#include "platform/can_hal.h"

#include "platform/core.h"
#include "platform_hal/registers.h"

namespace {

using reg::rw;

struct TxMailbox {
  rw tir, tdtr, tdlr, tdhr;
};
struct RxFifo {
  rw rir, rdtr, rdlr, rdhr;
};
struct FilterBank {
  rw fr1, fr2;
};
// The reserved arrays keep each register at its hardware offset: eight registers end at 0x20, and
// 88 words more reach 0x180. Adding or removing a member without adjusting them shifts everything
// behind it.
struct BxCan {
  rw mcr, msr, tsr, rf0r, rf1r, ier, esr, btr;  // 0x000
  uint32_t reserved0[88];
  TxMailbox tx[3];  // 0x180
  RxFifo rx[2];     // 0x1B0
  uint32_t reserved1[12];
  rw fmr, fm1r;  // 0x200
  uint32_t reserved2;
  rw fs1r;
  uint32_t reserved3;
  rw ffa1r;
  uint32_t reserved4;
  rw fa1r;
  uint32_t reserved5[8];
  FilterBank banks[28];  // 0x240
};
static_assert(sizeof(BxCan) == 0x240 + 28 * 8);

BxCan& can1() { return reg::at<BxCan, 0x40006400U>(); }
BxCan& can2() { return reg::at<BxCan, 0x40006800U>(); }

constexpr uint32_t MCR_INRQ = 1U << 0;
constexpr uint32_t MCR_SLEEP = 1U << 1;
constexpr uint32_t MCR_AWUM = 1U << 5;
constexpr uint32_t MCR_ABOM = 1U << 6;
constexpr uint32_t MSR_INAK = 1U << 0;
constexpr uint32_t TSR_TME0 = 1U << 26;
constexpr uint32_t RFR_FMP_MASK = 3U << 0;
constexpr uint32_t RFR_RFOM = 1U << 5;
constexpr uint32_t IER_FMPIE0 = 1U << 1;
constexpr uint32_t IER_FMPIE1 = 1U << 4;
constexpr uint32_t BTR_SILM = 1U << 31;
constexpr uint32_t TIR_TXRQ = 1U << 0;
constexpr uint32_t IR_RTR = 1U << 1;
constexpr uint32_t IR_IDE = 1U << 2;
constexpr unsigned IR_EXID_SHIFT = 3;
constexpr uint32_t FMR_FINIT = 1U << 0;
constexpr unsigned FMR_CAN2SB_SHIFT = 8;
constexpr uint32_t FMR_CAN2SB_MASK = 0x3FU << FMR_CAN2SB_SHIFT;
constexpr unsigned CAN2_FIRST_BANK = 14;
constexpr uint32_t APB1_CAN1 = 1U << 25;  // enable and reset bits
constexpr uint32_t APB1_CAN2 = 1U << 26;
constexpr unsigned NUM_MAILBOXES = 3;
// Mode changes take 11 recessive bits; a bus stuck dominant (or no transceiver) must not hang us.
constexpr uint32_t MODE_CHANGE_SPINS = 1000000;

BxCan* controller(uint8_t iface) {
  if (iface == 0) return &can1();
  if (iface == 1) return &can2();
  return nullptr;
}

// Polls until the acknowledge bit equals in_init, so it serves both entering and leaving
// initialisation mode. False means the polls ran out; the mode request itself stays in place.
bool wait_for_init_ack(BxCan& can, bool in_init) {
  for (uint32_t i = 0; i < MODE_CHANGE_SPINS; i++) {
    if (((can.msr & MSR_INAK) != 0) == in_init) return true;
    core_spin_hint();
  }
  return false;
}

void configure_accept_all_filter(uint8_t iface) {
  BxCan& filters = can1();
  const uint32_t bank_bit = 1U << (iface == 0 ? 0U : CAN2_FIRST_BANK);
  // The split at 14 gives banks 0..13 to CAN1 and 14..27 to CAN2. While FINIT is set, reception
  // stops on both controllers, so configuring one briefly interrupts the other.
  filters.fmr = (filters.fmr & ~FMR_CAN2SB_MASK) | (CAN2_FIRST_BANK << FMR_CAN2SB_SHIFT) | FMR_FINIT;
  // The bank is taken out of use while its mode and contents change, and activated again only when
  // complete. The other controller's bank keeps its settings, as just this one bit is touched.
  filters.fa1r &= ~bank_bit;
  filters.fs1r |= bank_bit;    // one 32-bit filter
  filters.fm1r &= ~bank_bit;   // identifier/mask mode
  filters.ffa1r &= ~bank_bit;  // into FIFO 0
  FilterBank& bank = filters.banks[iface == 0 ? 0U : CAN2_FIRST_BANK];
  bank.fr1 = 0;
  bank.fr2 = 0;  // an empty mask matches every identifier
  filters.fa1r |= bank_bit;
  filters.fmr &= ~FMR_FINIT;
}

// Writes eight bytes whatever the frame's length, so out must have room for eight. The lowest byte
// of each word comes first: 0x44332211 gives 0x11, 0x22, 0x33, 0x44.
void read_payload(const RxFifo& fifo, uint8_t* out) {
  const uint32_t lo = fifo.rdlr;
  const uint32_t hi = fifo.rdhr;
  for (unsigned i = 0; i < 4; i++) {
    out[i] = static_cast<uint8_t>(lo >> (8U * i));
    out[4 + i] = static_cast<uint8_t>(hi >> (8U * i));
  }
}

// Bytes past size stay zero. With size 6 and first 4, bytes[4] lands in bits 0..7 and bytes[5] in
// bits 8..15. With size 0 the pointer is never read.
uint32_t pack(const uint8_t* bytes, size_t size, size_t first) {
  uint32_t word = 0;
  for (size_t i = first; i < first + 4 && i < size; i++) word |= static_cast<uint32_t>(bytes[i]) << (8U * (i - first));
  return word;
}

}  // namespace

bool bxCANConfigure(uint8_t iface_index, const BxCANTimings& timings, bool silent) {
  BxCan* can = controller(iface_index);
  // The range check has to come before the register is built, since a zero timing value would wrap
  // when one is subtracted.
  if (can == nullptr || !bxCANTimingsInRange(timings)) return false;
  // The bit timing register can be written only in initialisation mode, so the request and its
  // acknowledge come before everything else.
  can->mcr = (can->mcr & ~MCR_SLEEP) | MCR_INRQ;
  if (!wait_for_init_ack(*can, true)) return false;
  can->mcr = MCR_INRQ | MCR_ABOM | MCR_AWUM;  // automatic retransmission, transmit order by identifier
  // Each field holds its value minus one. Prescaler 4, segments 6 and 2 and jump width 1 give
  // 0x00150003; at 36 MHz that is 9 quanta of 1/9 microsecond, or 1 Mbit/s.
  can->btr = (silent ? BTR_SILM : 0U) | (static_cast<uint32_t>(timings.max_resync_jump_width - 1U) << 24) |
             (static_cast<uint32_t>(timings.bit_segment_2 - 1U) << 20) | (static_cast<uint32_t>(timings.bit_segment_1 - 1U) << 16) |
             (timings.bit_rate_prescaler - 1U);
  can->ier = IER_FMPIE0 | IER_FMPIE1;
  configure_accept_all_filter(iface_index);
  can->mcr &= ~MCR_INRQ;
  // False here means the controller did not see the bus idle in time, although all settings are
  // already written.
  return wait_for_init_ack(*can, false);
}

// True means the caller is done with the frame, either queued or dropped as stale. False means
// nothing was queued: bad arguments, no free mailbox, or a pending frame that must go first. A
// deadline equal to the current time still counts as valid.
bool bxCANPush(uint8_t iface_index, uint64_t current_time_usec, uint64_t deadline_usec, uint32_t extended_can_id, size_t payload_size,
               const void* payload) {
  BxCan* can = controller(iface_index);
  if (can == nullptr || payload_size > 8) return false;
  if (deadline_usec < current_time_usec) return true;  // stale: dropped, never sent
  // One snapshot serves all three mailboxes. A mailbox that empties during the loop still counts
  // as pending, which at worst refuses a frame that could have gone.
  const uint32_t tsr = can->tsr;
  int free_box = -1;
  // The scan continues after finding a free mailbox, because a later one may hold a frame that
  // blocks this one. With 0x100 pending, 0x100 and 0x200 are refused, while 0x080 may overtake it.
  for (unsigned i = 0; i < NUM_MAILBOXES; i++) {
    if ((tsr & (TSR_TME0 << i)) != 0) {
      if (free_box < 0) free_box = static_cast<int>(i);
      continue;
    }
    // A pending frame of the same or higher priority leaves first, which keeps equal identifiers in order.
    if ((can->tx[i].tir >> IR_EXID_SHIFT) <= (extended_can_id & 0x1FFFFFFFU)) return false;
  }
  if (free_box < 0) return false;
  TxMailbox& box = can->tx[free_box];
  const auto* bytes = static_cast<const uint8_t*>(payload);
  box.tdtr = static_cast<uint32_t>(payload_size);
  box.tdlr = pack(bytes, payload_size, 0);
  box.tdhr = pack(bytes, payload_size, 4);
  // Written last: TXRQ hands the mailbox to the hardware, so length and data must already be
  // there.
  box.tir = ((extended_can_id & 0x1FFFFFFFU) << IR_EXID_SHIFT) | IR_IDE | TIR_TXRQ;
  return true;
}

// FIFO 0 is emptied before FIFO 1 is looked at. Standard and remote frames are released and
// skipped within the same call, so false means that no extended data frame was found, and the
// outputs are then untouched.
bool bxCANPop(uint8_t iface_index, uint32_t* out_extended_can_id, size_t* out_payload_size, uint8_t* out_payload) {
  BxCan* can = controller(iface_index);
  if (can == nullptr) return false;
  rw* const rfr[2] = {&can->rf0r, &can->rf1r};
  for (unsigned f = 0; f < 2; f++) {
    while ((*rfr[f] & RFR_FMP_MASK) != 0) {
      const RxFifo& fifo = can->rx[f];
      const uint32_t rir = fifo.rir;
      const bool wanted = (rir & IR_IDE) != 0 && (rir & IR_RTR) == 0;
      if (wanted) {
        *out_extended_can_id = rir >> IR_EXID_SHIFT;
        // The length code on the bus can be 9 to 15, yet a classic CAN frame carries at most eight
        // bytes, hence the clamp.
        const uint32_t dlc = fifo.rdtr & 0xFU;
        *out_payload_size = dlc > 8 ? 8 : dlc;
        read_payload(fifo, out_payload);
      }
      *rfr[f] = RFR_RFOM;  // release the FIFO's output slot
      if (wanted) return true;
    }
  }
  return false;
}

void can_hal_enable_and_reset(uint8_t iface_index) {
  if (controller(iface_index) == nullptr) return;
  reg::Rcc& rcc = reg::rcc();
  const uint32_t bits = iface_index == 0 ? APB1_CAN1 : APB1_CAN1 | APB1_CAN2;  // CAN2 works through CAN1's filters
  rcc.apb1enr |= bits;
  // Only the controller's own bit is reset, so bringing up CAN2 leaves a running CAN1 alone.
  // Resetting CAN1 also clears the shared filters, so interface 0 has to be set up before
  // interface 1.
  const uint32_t reset_bit = iface_index == 0 ? APB1_CAN1 : APB1_CAN2;
  rcc.apb1rstr |= reset_bit;
  rcc.apb1rstr &= ~reset_bit;
  if (iface_index == 0) {
    rcc.apb2enr |= reg::APB2ENR_IOPAEN;
    // In pulled input mode the output register selects the direction of the pull. It is set before
    // the mode changes so that the line never gets pulled down, which is the dominant level.
    reg::gpioa().odr |= 1U << 11;  // pull-up on the receive line
    reg::gpio_configure(reg::gpioa(), 11, reg::PIN_INPUT_PULL);
    reg::gpio_configure(reg::gpioa(), 12, reg::PIN_AF_PUSH_PULL_50MHZ);
  } else {
    rcc.apb2enr |= reg::APB2ENR_IOPBEN;
    reg::gpiob().odr |= 1U << 12;
    reg::gpio_configure(reg::gpiob(), 12, reg::PIN_INPUT_PULL);
    reg::gpio_configure(reg::gpiob(), 13, reg::PIN_AF_PUSH_PULL_50MHZ);
  }
}

// Returns the raw registers, whose low two bits count the waiting frames; reading them releases
// nothing. An unknown interface reads as two empty FIFOs.
CanRxFifoStatus can_hal_read_rx_fifo_status(uint8_t iface_index) {
  BxCan* can = controller(iface_index);
  if (can == nullptr) return CanRxFifoStatus{0, 0};
  return CanRxFifoStatus{can->rf0r, can->rf1r};
}
