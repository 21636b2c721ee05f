#include "store_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "board/board.h"
#include "flash_sim.h"
#include "platform/flash.h"
#include "vexlo_chibios/config/crc32.h"
#include "vexlo_chibios/platform/stm32/config_storage.h"

extern char** environ;

namespace store_test {

const std::vector<Expected> PARAMETERS = {
    {"rpmctl_p", CONFIG_TYPE_FLOAT, 0.0001F, 0, 1},
    {"rpmctl_d", CONFIG_TYPE_FLOAT, 0, 0, 1},
    {"rpmctl_i", CONFIG_TYPE_FLOAT, 0.001F, 0, 10},
    {"mot_tim_adv_min", CONFIG_TYPE_INT, 5, 0, 20},
    {"mot_tim_adv_max", CONFIG_TYPE_INT, 15, 0, 29},
    {"mot_tim_cp_max", CONFIG_TYPE_INT, 300, 100, 50000},
    {"mot_tim_cp_min", CONFIG_TYPE_INT, 600, 100, 50000},
    {"mot_blank_usec", CONFIG_TYPE_INT, 40, 10, 300},
    {"mot_bemf_win_den", CONFIG_TYPE_INT, 4, 3, 8},
    {"mot_bemf_range", CONFIG_TYPE_INT, 90, 10, 100},
    {"mot_zc_fails_max", CONFIG_TYPE_INT, 100, 6, 300},
    {"mot_comm_per_max", CONFIG_TYPE_INT, 4000, 1000, 10000},
    {"mot_spup_st_cp", CONFIG_TYPE_INT, 100000, 10000, 300000},
    {"mot_spup_to_ms", CONFIG_TYPE_INT, 5000, 100, 9000},
    {"mot_spup_blnk_pm", CONFIG_TYPE_INT, 100, 1, 300},
    {"mot_pwm_hz", CONFIG_TYPE_INT, 60000, 20000, 75000},
    {"mot_pwm_dt_ns", CONFIG_TYPE_INT, 600, 400, 800},
    {"enum_bemf", CONFIG_TYPE_INT, 20, 5, 500},
    {"enum_steps", CONFIG_TYPE_INT, 20, 6, 200},
    {"enum_max_step", CONFIG_TYPE_INT, 50000, 2000, 100000},
    {"pwm_enable", CONFIG_TYPE_BOOL, 0, 0, 1},
    {"pwm_min_usec", CONFIG_TYPE_INT, 1000, 800, 1200},
    {"pwm_max_usec", CONFIG_TYPE_INT, 2000, 1800, 2200},
    {"uavcan.node.id", CONFIG_TYPE_INT, 255, 0, 255},
    {"uavcan.pub.feedback.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.pub.power.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.pub.dynamics.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.pub.status.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.sub.readiness.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.sub.note_response.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"uavcan.sub.setpoint.id", CONFIG_TYPE_INT, 65535, 0, 65535},
    {"control_mode_rpm", CONFIG_TYPE_BOOL, 1, 0, 1},
    {"id_in_esc_group", CONFIG_TYPE_INT, 255, 0, 255},
    {"ttl_milliseconds", CONFIG_TYPE_INT, 500, 0, 1000},
    {"mot_v_min", CONFIG_TYPE_FLOAT, 2.5F, 0.5F, 10},
    {"mot_v_spinup", CONFIG_TYPE_FLOAT, 0.5F, 0.01F, 10},
    {"mot_spup_vramp_t", CONFIG_TYPE_FLOAT, 3, 0, 10},
    {"mot_dc_accel", CONFIG_TYPE_FLOAT, 0.09F, 0.001F, 0.5F},
    {"mot_dc_slope", CONFIG_TYPE_FLOAT, 5, 0.1F, 20},
    {"mot_num_poles", CONFIG_TYPE_INT, 14, 2, 100},
    {"ctl_dir", CONFIG_TYPE_INT, 0, 0, 1},
    {"mot_rpm_min", CONFIG_TYPE_INT, 1000, 50, 5000},
    {"mot_i_max", CONFIG_TYPE_FLOAT, 20, 1, 60},
    {"mot_i_max_p", CONFIG_TYPE_FLOAT, 0.2F, 0.01F, 2},
    {"mot_lpf_freq", CONFIG_TYPE_FLOAT, 20, 1, 200},
    {"mot_stop_thres", CONFIG_TYPE_INT, 7, 1, 100},
};

std::vector<float> defaults() {
  std::vector<float> v;
  for (const Expected& p : PARAMETERS) v.push_back(p.default_);
  return v;
}

uint32_t value_crc(const std::vector<float>& values) {
  return os::config::crc32(values.data(), static_cast<int>(values.size() * sizeof(float)));
}

uint32_t address_of(Copy copy) { return copy == Copy::primary ? board::ConfigStorageAddress : board::ConfigBackupStorageAddress; }

int start_on_board_copies() {
  static os::stm32::ConfigStorageBackend primary(board::ConfigStorageAddress, board::ConfigStorageSize);
  static os::stm32::ConfigStorageBackend backup(board::ConfigBackupStorageAddress, board::ConfigStorageSize);
  return os::config::init(&primary, &backup);
}

void poke_image(uint32_t layout_hash, uint32_t crc, const std::vector<float>& values, Copy copy) {
  std::vector<uint8_t> bytes(board::ConfigStorageSize, 0xFF);
  std::memcpy(bytes.data(), &layout_hash, 4);
  std::memcpy(bytes.data() + 4, &crc, 4);
  std::memcpy(bytes.data() + 8, values.data(), values.size() * sizeof(float));
  sim::flash_poke(address_of(copy), bytes.data(), bytes.size());
}

void poke_image(uint32_t layout_hash, const std::vector<float>& values, Copy copy) {
  poke_image(layout_hash, value_crc(values), values, copy);
}

void erase_copies() {
  const std::vector<uint8_t> erased(board::ConfigStorageSize, 0xFF);
  for (Copy copy : {Copy::primary, Copy::backup}) sim::flash_poke(address_of(copy), erased.data(), erased.size());
}

std::vector<uint8_t> region(Copy copy) {
  const uint8_t* p = flash_memory(address_of(copy));
  return {p, p + board::ConfigStorageSize};
}

std::vector<float> current_values() {
  std::vector<float> v;
  for (int i = 0; configNameByIndex(i) != nullptr; i++) v.push_back(configGet(configNameByIndex(i)));
  return v;
}

std::string temp_flash_file() {
  char dir[] = "/tmp/torvin-store-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  return std::string(dir) + "/flash.bin";
}

namespace {

constexpr const char* FLASH_ENV = "TORVIN_STORE_PROBE_FLASH";
constexpr const char* RESULT_ENV = "TORVIN_STORE_PROBE_RESULT";

// The second run: what the firmware's start-up loads from the file. Not run on its own.
TEST(StoreProbe, DISABLED_LoadFromFlashFile) {
  const char* flash = getenv(FLASH_ENV);
  const char* result = getenv(RESULT_ENV);
  ASSERT_TRUE(flash != nullptr && result != nullptr) << "run by load_in_new_process only";
  sim::flash_use_file(flash);
  const int res = start_on_board_copies();
  FILE* out = fopen(result, "w");
  ASSERT_NE(out, nullptr);
  fprintf(out, "%d\n", res);
  for (float v : current_values()) fprintf(out, "%a\n", static_cast<double>(v));
  fclose(out);
}

}  // namespace

Loaded load_in_new_process(const std::string& flash_file) {
  const std::string result_file = flash_file + ".loaded";
  std::string flash_env = std::string(FLASH_ENV) + "=" + flash_file;
  std::string result_env = std::string(RESULT_ENV) + "=" + result_file;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; e++) env.push_back(*e);
  env.push_back(flash_env.data());
  env.push_back(result_env.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=StoreProbe.DISABLED_LoadFromFlashFile";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

  Loaded loaded;
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return loaded;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the loading run failed";
  std::ifstream in(result_file);
  in >> loaded.init_result;
  std::string line;
  while (in >> line) loaded.values.push_back(std::strtof(line.c_str(), nullptr));
  return loaded;
}

}  // namespace store_test
