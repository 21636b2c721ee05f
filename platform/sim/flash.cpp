// Simulated flash controller and array. The array lives in memory and, when a file backs it, every
// change is written through at once, so the file always holds what the chip would after a reset.
// Programming times follow the data sheet's typical figures, so a save takes virtual time with
// interrupts masked, as on the board.
//
// Power cuts for tests: in process through sim::flash_cut_power_after, and for the whole simulator
// through the environment variable TORVIN_SIM_POWER_CUT_AFTER=N: the first N page erases and
// half-word programs since the process started reach the array, and at the next one the process
// ends with exit status 6, the file holding what the chip would hold after that supply failure.
#include "platform/flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_sim.h"
#include "flash_sim.h"
#include "sim.h"

namespace {

constexpr sim::ticks_t PAGE_ERASE_TICKS = sim::ticks_from_ms(20);
constexpr sim::ticks_t HALFWORD_PROGRAM_TICKS = sim::ticks_from_us(52);
constexpr uint32_t SR_FLAGS = FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR;

uint8_t g_array[FLASH_TOTAL_SIZE];
bool g_backed = false;
int g_fd = -1;
std::string g_path;

uint32_t g_sr = 0;
uint32_t g_cr = FLASH_CR_LOCK;
uint32_t g_ar = 0;
bool g_key1_seen = false;
bool g_key_error = false;  // a wrong key locks the controller until reset
sim::ticks_t g_busy_until = 0;
bool g_operation_pending = false;

bool g_power_cut = false;
unsigned g_operations_left = 0;
uint64_t g_operations = 0;

constexpr const char* POWER_CUT_ENV = "TORVIN_SIM_POWER_CUT_AFTER";
constexpr int POWER_CUT_EXIT_CODE = 6;
bool g_process_cut = false;
uint64_t g_process_cut_after = 0;

[[noreturn]] void bus_fault(const char* what, uint32_t address) {
  fprintf(stderr, "torvin-sim: flash %s outside the array at 0x%08x\n", what, address);
  fflush(stderr);
  std::abort();
}

uint32_t offset_of(const char* what, uint32_t address, uint32_t len) {
  if (address < FLASH_BASE_ADDRESS || address - FLASH_BASE_ADDRESS > FLASH_TOTAL_SIZE - len) bus_fault(what, address);
  return address - FLASH_BASE_ADDRESS;
}

void persist(uint32_t offset, size_t len) {
  if (g_fd < 0) return;
  if (pwrite(g_fd, g_array + offset, len, static_cast<off_t>(offset)) != static_cast<ssize_t>(len)) {
    fprintf(stderr, "torvin-sim: cannot write the flash file %s: %s\n", g_path.c_str(), strerror(errno));
    sim::quit(2);
  }
}

void erase_memory() {
  std::memset(g_array, 0xFF, sizeof g_array);
  g_backed = true;
}

[[noreturn]] void end_process_at_power_cut() {
  fprintf(stderr, "torvin-sim: power cut after %llu flash operations\n", static_cast<unsigned long long>(g_operations));
  sim::quit(POWER_CUT_EXIT_CODE);
}

// One erase or program reaches the array unless the power has failed.
bool power_allows_operation() {
  if (g_process_cut && g_operations == g_process_cut_after) end_process_at_power_cut();
  if (!g_power_cut) return true;
  if (g_operations_left == 0) return false;
  g_operations_left--;
  return true;
}

void begin_busy(sim::ticks_t duration) {
  g_busy_until = sim::now() + duration;
  g_operation_pending = true;
  g_sr |= FLASH_SR_BSY;
}

void update_busy() {
  if (g_operation_pending && sim::now() >= g_busy_until) {
    g_operation_pending = false;
    g_sr = (g_sr & ~FLASH_SR_BSY) | FLASH_SR_EOP;
  }
}

void erase_page(uint32_t address) {
  const uint32_t page = offset_of("page erase", address, 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
  begin_busy(PAGE_ERASE_TICKS);
  if (!power_allows_operation()) return;
  std::memset(g_array + page, 0xFF, FLASH_PAGE_SIZE);
  persist(page, FLASH_PAGE_SIZE);
  g_operations++;
}

void program_halfword(uint32_t offset, uint16_t value) {
  begin_busy(HALFWORD_PROGRAM_TICKS);
  uint16_t current = 0;
  std::memcpy(&current, g_array + offset, sizeof current);
  if (current != 0xFFFFU && value != 0) {
    g_sr |= FLASH_SR_PGERR;
    return;
  }
  if (!power_allows_operation()) return;
  std::memcpy(g_array + offset, &value, sizeof value);
  persist(offset, sizeof value);
  g_operations++;
}

std::string default_path() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string dir;
  if (state != nullptr && state[0] == '/') {
    dir = state;
  } else {
    const char* home = getenv("HOME");
    dir = std::string(home != nullptr ? home : ".") + "/.local/state";
  }
  return dir + "/torvin/flash.bin";
}

void make_parent_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) sim::option_error("--flash", path.c_str(), strerror(errno));
  }
}

void opt_flash(const char* path) { sim::flash_use_file(path); }

void use_default_file_unless_chosen() {
  if (!g_backed) sim::flash_use_default_file();
}

SIM_OPTION("--flash", "FILE",
           "flash image file, 256 KiB from 0x08000000, created erased when missing (default: $XDG_STATE_HOME/torvin/flash.bin)", opt_flash);
SIM_START_HOOK(use_default_file_unless_chosen);

void read_power_cut_setting() {
  const char* text = getenv(POWER_CUT_ENV);
  if (text == nullptr) return;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-')
    sim::option_error(POWER_CUT_ENV, text, "not a number of flash operations");
  g_process_cut = true;
  g_process_cut_after = n;
}
SIM_START_HOOK(read_power_cut_setting);

}  // namespace

namespace sim {

void flash_use_file(const char* path) {
  if (g_fd >= 0) close(g_fd);
  g_fd = open(path, O_RDWR | O_CREAT, 0644);
  if (g_fd < 0) option_error("--flash", path, strerror(errno));
  g_path = path;
  struct stat st {};
  fstat(g_fd, &st);
  // A device or a pipe would take the writes and keep nothing (/dev/null), so saves would vanish.
  if (!S_ISREG(st.st_mode)) option_error("--flash", path, "not a regular file");
  if (st.st_size == 0) {
    erase_memory();
    persist(0, sizeof g_array);
    return;
  }
  if (st.st_size != static_cast<off_t>(FLASH_TOTAL_SIZE)) option_error("--flash", path, "not a 262144-byte flash image");
  if (pread(g_fd, g_array, sizeof g_array, 0) != static_cast<ssize_t>(sizeof g_array)) option_error("--flash", path, strerror(errno));
  g_backed = true;
}

void flash_use_default_file() {
  const std::string path = default_path();
  make_parent_dirs(path);
  flash_use_file(path.c_str());
}

void flash_use_memory() {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_path.clear();
  erase_memory();
}

void flash_poke(uint32_t address, const void* data, size_t len) {
  const uint32_t offset = offset_of("poke", address, static_cast<uint32_t>(len));
  std::memcpy(g_array + offset, data, len);
  persist(offset, len);
}

void flash_cut_power_after(unsigned operations) {
  g_power_cut = true;
  g_operations_left = operations;
}

void flash_restore_power() { g_power_cut = false; }

uint64_t flash_operation_count() { return g_operations; }

}  // namespace sim

uint32_t flash_sr_read() {
  update_busy();
  return g_sr;
}

void flash_sr_clear(uint32_t bits) {
  update_busy();
  g_sr &= ~(bits & SR_FLAGS);
}

uint32_t flash_cr_read() { return g_cr; }

void flash_cr_write(uint32_t value) {
  if ((g_cr & FLASH_CR_LOCK) != 0) return;
  update_busy();
  g_cr = value & (FLASH_CR_PG | FLASH_CR_PER | FLASH_CR_LOCK);
  if ((value & FLASH_CR_STRT) != 0 && (value & FLASH_CR_PER) != 0) erase_page(g_ar);
  if ((g_cr & FLASH_CR_LOCK) != 0) g_key1_seen = false;
}

void flash_ar_write(uint32_t address) {
  if ((g_cr & FLASH_CR_LOCK) == 0) g_ar = address;
}

void flash_keyr_write(uint32_t key) {
  if ((g_cr & FLASH_CR_LOCK) == 0 || g_key_error) return;
  if (!g_key1_seen && key == FLASH_KEY1) {
    g_key1_seen = true;
  } else if (g_key1_seen && key == FLASH_KEY2) {
    g_cr &= ~FLASH_CR_LOCK;
  } else {
    g_key_error = true;
  }
}

void flash_halfword_write(uint32_t address, uint16_t value) {
  if ((address & 1U) != 0) bus_fault("unaligned half-word write", address);
  const uint32_t offset = offset_of("write", address, 2);
  if ((g_cr & (FLASH_CR_LOCK | FLASH_CR_PG)) != FLASH_CR_PG) return;
  update_busy();
  program_halfword(offset, value);
}

const uint8_t* flash_memory(uint32_t address) { return g_array + offset_of("read", address, 1); }
