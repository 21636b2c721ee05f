// torvin-sim as a subprocess of a benchmark: fast pace, no console, a flash file of its own in a
// fresh temporary folder (never the user's), optionally a console script; the wall time it took.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Each call of run_sim blocks until its child process has ended: it lays out the inputs in a new
// folder, spawns, waits, reads the captured output back and removes the folder, so calls share no
// files.
extern char** environ;

namespace bench {

struct SimRun {
  double wall_s = 0;
  // Stays -1 when the folder or the process could not be created, and is also -1 when a signal
  // ended the child.
  int exit_code = -1;
  std::string console;  // standard output
};

inline SimRun run_sim(double virtual_s, const std::vector<std::string>& extra, const std::string& script = "") {
  SimRun run;
  char dir_template[] = "/tmp/torvin-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return run;
  // The duration is passed with six decimals, so 2.5 becomes "2.500000".
  const std::string folder = dir;
  std::vector<std::string> args = {TORVIN_SIM_PATH, "--pace", "fast",    "--duration",         std::to_string(virtual_s),
                                   "--console",     "none",   "--flash", folder + "/flash.bin"};
  if (!script.empty()) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the child starts.
    std::ofstream(folder + "/script.txt") << script;
    args.insert(args.end(), {"--script", folder + "/script.txt"});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  // These pointers refer into the strings of args, which must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = folder + "/stdout";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Taken before the spawn, so the wall time includes process start-up.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::stringstream text;
  text << std::ifstream(out_path).rdbuf();
  run.console = text.str();
  const std::string cleanup = "rm -rf '" + folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
  return run;
}

}  // namespace bench
