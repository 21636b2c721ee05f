// How fast the simulator runs the firmware when nothing is commanded: virtual seconds per wall
// second in fast pace (the firmware idles: supervision loop, console output, and whatever else is
// running on the board at this stage). Usage: bench_sim_idle [virtual-seconds]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 300.0;
  std::string duration = std::to_string(seconds);
  const char* args[] = {TORVIN_SIM_PATH, "--pace", "fast", "--duration", duration.c_str(), "--console", "none", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, const_cast<char**>(args), environ) != 0) {
    fprintf(stderr, "cannot start %s\n", args[0]);
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("idle firmware: %.0f virtual s in %.3f wall s = %.0f virtual s per wall s (exit %d)\n", seconds, wall, seconds / wall,
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  // The firmware's objects are linked into every benchmark; they are never destroyed.
  fflush(stdout);
  _exit(0);
}
