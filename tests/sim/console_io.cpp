// The console of torvin-sim as a user reaches it: a script of typed lines with pauses, a file or
// pipe on standard input, the terminal in raw mode and a pseudo-terminal for serial terminal
// programs; all of them across a reboot of the firmware.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim_run.h"

extern char** environ;

using scenario::count;
using scenario::run_fast;

namespace {

// Tick count printed by the "systime" reply that follows the given echoed line.
long systime_after(const std::string& console, size_t from) {
  const size_t at = console.find("systime\r\n", from);
  return at == std::string::npos ? -1 : std::strtol(console.c_str() + at + 9, nullptr, 10);
}

TEST(ConsoleScript, TypesEachLineAndPausesInVirtualTime) {
  const auto r = run_fast(5.0, {}, "systime\nwait 2.5\nsystime\n  wait\t0.5  \nsystime\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(count(r.console, "systime\r\n"), 3u) << r.console;
  const size_t first = r.console.find("systime\r\n");
  const long t0 = systime_after(r.console, first);
  const long t1 = systime_after(r.console, first + 1);
  const long t2 = systime_after(r.console, r.console.find("systime\r\n", first + 1) + 1);
  // The shell starts 0.3 s after reset and finds the first line waiting; a pause counts from the
  // moment the line before it was typed. 5000 ticks per second.
  EXPECT_NEAR(t0, 1500, 10);
  EXPECT_NEAR(t1, 12500, 10);
  EXPECT_NEAR(t2 - t1, 2500, 10);
}

TEST(ConsoleScript, GoesOnAfterARebootWhereItStood) {
  const auto r = run_fast(6.0, {}, "reboot\nwait 3\nsystime\nhelp x\n");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(count(r.log, "processor reset (software)"), 1u) << r.log;
  EXPECT_EQ(count(r.console, "Booted\r\n"), 2u);
  EXPECT_EQ(count(r.console, "reboot\r\n"), 1u) << "the script must not start over";
  const size_t second_boot = r.console.rfind("Booted\r\n");
  EXPECT_GT(r.console.find("systime\r\n"), second_boot);
  EXPECT_NE(r.console.find("help x\r\nUsage: help\r\n"), std::string::npos);
}

// A long script or pipe without pauses is typed as fast as the shell takes it, and not faster:
// every line is answered, none is cut or joined to another.
std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += line;
  return out;
}

TEST(ConsoleScript, AHundredLinesWithoutPausesAreAnsweredLineForLine) {
  const auto r = run_fast(8.0, {}, repeated("cfg get mot_num_poles\n", 100));
  ASSERT_EQ(r.exit_code, 0) << r.log;
  // The first echo may fall into the start-up log; the answers are whole.
  EXPECT_EQ(count(r.console, "\r\nmot_num_poles               = 14 "), 100u) << r.console;
  EXPECT_EQ(count(r.console, "Usage"), 0u) << r.console;
}

TEST(ConsoleScript, MalformedPauseEndsTheRun) {
  for (const char* bad : {"wait\n", "wait x\n", "wait -1\n", "wait 2s\n"}) {
    const auto r = run_fast(2.0, {}, bad);
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.log.find("script line 1"), std::string::npos) << r.log;
  }
  // A word merely starting with "wait" is typed like any other.
  const auto r = run_fast(1.0, {}, "waiting\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.console.find("waiting\r\nwaiting ?\r\n"), std::string::npos);
}

// A torvin-sim process with chosen standard input and a flash file of its own; its standard error is
// kept in a pipe so that a test can read what it says while it runs, its standard output in a file.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& args, int stdin_fd) : dir_(scenario::temp_dir()) {
    std::vector<std::string> full = {TORVIN_SIM_PATH, "--flash", dir_ + "/flash.bin"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    err_fd_ = err[0];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, (dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_fd_);
  }

  // Reads standard error until the text appears (true) or the time runs out.
  bool wait_log(const std::string& text, int timeout_ms = 60000) { return wait_for(err_fd_, log_, text, timeout_ms); }
  const std::string& log() const { return log_; }
  std::string console() const {
    std::ifstream in(dir_ + "/stdout", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits until the console output holds the text (true) or the time runs out.
  bool wait_console(const std::string& text, int timeout_ms = 60000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (console().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      usleep(10000);
    }
    return true;
  }
  // Stops the process for a while, as a suspended or overloaded host would.
  void stop_for(int ms) {
    kill(pid_, SIGSTOP);
    usleep(static_cast<useconds_t>(ms) * 1000);
    kill(pid_, SIGCONT);
  }
  // Waits for the process to end; its exit status, or -1 when it is still running after the time.
  int wait_exit(int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  // Reads fd into collected until the text appears (true) or the time runs out.
  static bool wait_for(int fd, std::string& collected, const std::string& text, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (collected.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      collected.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string log_;
};

// The console without the supervision loop's once-a-second ADC report, wherever it fell.
std::string without_adc_reports(const std::string& console) {
  static const std::regex report(
      "Here is the current and voltage readings from the ADC:\r\n|Current: [^\r]*\r\n|Voltage: [^\r]*\r\n|Phase [0-2] value: [^\r]*\r\n");
  return std::regex_replace(console, report, "");
}

int open_null() { return open("/dev/null", O_RDONLY); }

TEST(ConsolePty, ServesATerminalProgramAcrossAReboot) {
  const int null_fd = open_null();
  SimProcess sim({"--console", "pty", "--pace", "realtime", "--duration", "30"}, null_fd);
  ASSERT_TRUE(sim.wait_log("\n")) << sim.log();
  const size_t at = sim.log().find("console on ");
  ASSERT_NE(at, std::string::npos) << sim.log();
  const std::string path = sim.log().substr(at + 11, sim.log().find('\n', at) - at - 11);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;

  std::string seen;
  ASSERT_TRUE(SimProcess::wait_for(fd, seen, "started pnp\r\n", 60000)) << seen;
  // Raw line: the carriage return reaches the firmware as typed and nothing is echoed twice.
  ASSERT_EQ(write(fd, "help x\r", 7), 7);
  ASSERT_TRUE(SimProcess::wait_for(fd, seen, "Usage: help\r\n", 60000)) << seen;
  EXPECT_EQ(count(without_adc_reports(seen), "help x"), 1u);
  ASSERT_EQ(write(fd, "reboot\r", 7), 7);
  ASSERT_TRUE(sim.wait_log("processor reset (software)")) << sim.log();
  seen.clear();
  ASSERT_TRUE(SimProcess::wait_for(fd, seen, "Booted\r\n", 60000)) << seen;
  ASSERT_EQ(write(fd, "help x\r", 7), 7);
  EXPECT_TRUE(SimProcess::wait_for(fd, seen, "Usage: help\r\n", 60000)) << seen;
  EXPECT_EQ(sim.console(), "") << "console bytes go to the pseudo-terminal only";
  close(fd);
  close(null_fd);
}

TEST(ConsoleTerminal, RawModeUntilCtrlRightBracketQuits) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  SimProcess sim({"--pace", "realtime", "--duration", "30"}, slave);
  ASSERT_TRUE(sim.wait_log("press Ctrl-] to quit")) << sim.log();
  termios t{};
  // Typed keys reach the firmware one by one: no line editing or echo by the host's terminal.
  for (int i = 0; i < 500 && tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) != 0; i++) usleep(10000);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  // Typed once the start-up log is over; the once-a-second ADC report may still come between the
  // echo and the reply, however fast the host is, so it is taken out before looking.
  ASSERT_TRUE(sim.wait_console("started pnp\r\n")) << sim.console();
  ASSERT_EQ(write(master, "help x\r", 7), 7);
  ASSERT_TRUE(sim.wait_console("Usage: help")) << sim.console();
  EXPECT_NE(without_adc_reports(sim.console()).find("help x\r\nUsage: help\r\n"), std::string::npos) << sim.console();
  ASSERT_EQ(write(master, "\x1d", 1), 1);
  EXPECT_EQ(sim.wait_exit(), 0);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "the terminal is restored";
  close(slave);
  close(master);
}

TEST(ConsolePipe, FileOnStandardInputWithLineFeedsAsEnter) {
  const std::string path = scenario::temp_dir() + "/input.txt";
  std::ofstream(path) << "help x\nsystime\r\nreboot\n";
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  SimProcess sim({"--console", "pipe", "--pace", "fast", "--duration", "4"}, fd);
  EXPECT_EQ(sim.wait_exit(), 0) << sim.log();
  const std::string console = sim.console();
  EXPECT_NE(console.find("help x\r\nUsage: help\r\n"), std::string::npos) << console;
  EXPECT_NEAR(systime_after(console, 0), 1500, 10);
  EXPECT_EQ(count(console, "reboot\r\n"), 1u) << "a reboot goes on after the bytes already typed";
  EXPECT_EQ(count(console, "Booted\r\n"), 2u);
  close(fd);
}

TEST(ConsolePipe, EveryPipedLineRuns) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string input = repeated("stat\n", 400);
  ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(p[1]);
  SimProcess sim({"--console", "pipe", "--pace", "fast", "--duration", "20"}, p[0]);
  EXPECT_EQ(sim.wait_exit(120000), 0) << sim.log();
  EXPECT_EQ(count(sim.console(), "\r\nPower V/A "), 400u);
  EXPECT_EQ(count(sim.console(), "?\r\n"), 0u) << "no line cut or joined to another";
  close(p[0]);
}

// Real-time pace after the host stops the simulator for two seconds: virtual time goes on from
// where it stood instead of racing to make up the time, and the simulator says so. However busy
// the host is, virtual time can only lose more: the check is one-sided.
TEST(RealtimePace, AStalledHostIsNotMadeUpFor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  SimProcess sim({"--console", "pipe", "--pace", "realtime", "--duration", "120"}, p[0]);
  ASSERT_TRUE(sim.wait_console("started pnp\r\n")) << sim.console();
  // Virtual seconds from the shell's systime, and the wall clock when the answer was seen.
  const auto systime = [&](size_t nth) {
    EXPECT_EQ(write(p[1], "systime\n", 8), 8);
    double wall = 0;
    long ticks = -1;
    for (int i = 0; i < 6000 && ticks < 0; i++) {
      const std::string console = without_adc_reports(sim.console());
      size_t at = 0;
      for (size_t k = 0; k < nth && at != std::string::npos; k++) at = console.find("systime\r\n", k == 0 ? 0 : at + 1);
      const size_t end = at == std::string::npos ? at : console.find("\r\n", at + 9);
      if (end != std::string::npos) {
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        ticks = std::strtol(console.c_str() + at + 9, nullptr, 10);
      } else {
        usleep(10000);
      }
    }
    return std::make_pair(ticks / 5000.0, wall);
  };
  const auto [v1, w1] = systime(1);
  sim.stop_for(2000);
  const auto [v2, w2] = systime(2);
  ASSERT_GT(v2, v1);
  EXPECT_LE(v2 - v1, (w2 - w1) - 1.0) << "the two stopped seconds are not made up for";
  EXPECT_TRUE(sim.wait_log("behind real time")) << sim.log();
  close(p[1]);
  close(p[0]);
}

}  // namespace
