// How the drive does on each motor preset of the simulated plant, at full duty cycle and at the
// makers' test points that lie below the firmware's speed limit: spin-up time, zero-cross failures
// per minute, the highest steady speed and the limit that bounded it, current and supply voltage.
// Runs torvin-sim (fast pace) once per case, commanded from its console, with a motor trace.
// Usage: bench_drive [seconds at the setpoint, default 40]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Case {
  const char* preset;
  double vbus;
  int poles;
  double duty_cycle;
  // The maker's test row at this throttle, or 0 when the row is not compared.
  double maker_rpm, maker_amps;
};

// Presets of the plant: A racing 2306 on 6S, B propulsion 2814 on 4S, C large 5008 on 6S.
const Case CASES[] = {
    {"a", 23.75, 14, 1.0, 0, 0},      {"b", 16.8, 14, 1.0, 0, 0},      {"c", 23.44, 28, 1.0, 0, 0},
    {"b", 16.8, 14, 0.25, 3650, 2.1}, {"b", 16.8, 14, 0.5, 5690, 6.5}, {"c", 23.44, 28, 0.4, 2958, 3.76},
};

constexpr double BOOT_S = 1.5;    // the console's commands count once the self-test is over
constexpr double REBOOT_S = 2.5;  // after the pole count is saved
constexpr double COMMAND_AT_S = BOOT_S + REBOOT_S;
constexpr double SETPOINT_REPEAT_S = 10;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool run_sim(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The trace columns this bench reads, per row.
struct Row {
  double t, rpm, duty_cycle, i_bus, v_bus;
};

std::vector<Row> read_trace(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string n; std::getline(header, n, ',');) names.push_back(n);
  auto col = [&](const char* name) {
    for (size_t i = 0; i < names.size(); i++) {
      if (names[i] == name) return i;
    }
    return names.size();
  };
  const size_t c_t = col("time_s"), c_rpm = col("rotor_rpm"), c_dc = col("duty_cycle"), c_i = col("i_bus"), c_v = col("v_bus");
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::vector<double> v;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) v.push_back(std::atof(cell.c_str()));
    if (v.size() == names.size()) rows.push_back({v[c_t], v[c_rpm], v[c_dc], v[c_i], v[c_v]});
  }
  return rows;
}

// The number after a label in the last "stat" block.
double stat_value(const std::string& console, const char* label, int field = 0) {
  const size_t at = console.rfind(label);
  if (at == std::string::npos) return NAN;
  const char* p = console.c_str() + at + std::string(label).size();
  char* end = nullptr;
  double v = std::strtod(p, &end);
  for (int i = 0; i < field; i++) v = std::strtod(end, &end);
  return v;
}

const char* limit_name(int mask) {
  if (mask & 2) return "current";
  if (mask & 1) return "speed (open-loop RPM limit)";
  if (mask & 4) return "duty-cycle slope";
  return "supply and load";
}

void run_case(const Case& c, double hold_s, const std::string& dir) {
  const std::string script_path = dir + "/script.txt", trace_path = dir + "/trace.csv", out_path = dir + "/console.txt";
  // The console's setpoints live 30 s: the bench sends its setpoint again every 10 s.
  std::ofstream script(script_path);
  script << "wait " << BOOT_S << "\ncfg set mot_num_poles " << c.poles << "\ncfg save\nreboot\nwait " << REBOOT_S << "\ndc arm\n";
  for (double left = hold_s; left > 0; left -= SETPOINT_REPEAT_S) {
    script << "dc " << c.duty_cycle << "\nwait " << (left < SETPOINT_REPEAT_S ? left : SETPOINT_REPEAT_S) << "\n";
  }
  script << "stat\n";
  script.close();
  const double duration = COMMAND_AT_S + hold_s + 0.5;
  char vbus[32], dur[32];
  snprintf(vbus, sizeof vbus, "%g", c.vbus);
  snprintf(dur, sizeof dur, "%g", duration);
  const bool ok = run_sim({TORVIN_SIM_PATH, "--pace", "fast", "--duration", dur, "--console", "pipe", "--motor", c.preset, "--vbus", vbus,
                           "--flash", dir + "/flash.bin", "--script", script_path, "--trace", trace_path, "--trace-every", "600"},
                          out_path);
  const std::string console = read_file(out_path);
  const std::vector<Row> rows = read_trace(trace_path);
  if (!ok || rows.empty()) {
    printf("%s  dc %.2f: the simulator did not run through\n", c.preset, c.duty_cycle);
    return;
  }

  // RUNNING is where the controller first raises the duty cycle above the spin-up's end value.
  const double spinup_end_dc = 2.5 / c.vbus + 0.02;
  double running_at = NAN;
  for (const Row& r : rows) {
    if (r.t > COMMAND_AT_S && r.duty_cycle > spinup_end_dc) {
      running_at = r.t;
      break;
    }
  }
  const double t_end = rows.back().t;
  double rpm = 0, amps = 0, volts = 0;
  int n = 0;
  for (const Row& r : rows) {
    if (r.t >= t_end - 5.0) {
      rpm += r.rpm;
      amps += r.i_bus;
      volts += r.v_bus;
      n++;
    }
  }
  rpm /= n;
  amps /= n;
  volts /= n;
  const double zc_failures = stat_value(console, "ZC failures   ");
  const double running_min = (t_end - running_at) / 60.0;
  const int limits = static_cast<int>(stat_value(console, "Active limits "));
  const size_t unexpected = [&] {
    size_t k = 0;
    for (size_t at = console.find("Unexpected stop"); at != std::string::npos; at = console.find("Unexpected stop", at + 1)) k++;
    return k;
  }();

  printf(
      "%s  dc %.2f  %5.2f V: spin-up %.2f s, %6.1f ZC failures/min, %6.0f RPM (firmware %5.0f), %5.1f A at %5.2f V, "
      "bounded by %s, %zu unexpected stops",
      c.preset, c.duty_cycle, c.vbus, running_at - COMMAND_AT_S, zc_failures / running_min, rpm, stat_value(console, "RPM/DC        "),
      amps, volts, limit_name(limits), unexpected);
  if (c.maker_rpm > 0) {
    printf("; maker: %5.0f RPM %5.2f A (%+.0f %% speed, %+.0f %% current)", c.maker_rpm, c.maker_amps, 100 * (rpm / c.maker_rpm - 1),
           100 * (amps / c.maker_amps - 1));
  }
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double hold_s = argc > 1 ? std::atof(argv[1]) : 40.0;
  char dir_template[] = "/tmp/bench_drive.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  printf("drive on the simulated presets, %g s at each setpoint (fast pace):\n", hold_s);
  for (const Case& c : CASES) run_case(c, hold_s, dir);
  // The firmware's objects are linked into every benchmark and are never destroyed.
  fflush(stdout);
  _exit(0);
}
