/*
 * Turns a list of options and a console script into one finished simulator process and its
 * collected output. run_fast() puts the pace and duration in front and hands over to run(), which
 * makes a fresh folder for the flash, script and output files, spawns the program through start()
 * and waits for it. The outputs are read only after the process has ended, so they are complete.
 * They go to files and not pipes, so a run that prints a lot cannot block on a reader.
 */
#include "sim_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

// Handed to the child, so a variable that a test sets with setenv() before a run reaches the
// simulator.
extern char** environ;

namespace scenario {

namespace {

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string temp_dir() { return test::temp_dir("scenario"); }

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle needs at least one character, as
// the search moves on by its length.
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + needle.size())) n++;
  return n;
}

pid_t start(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> full = {TORVIN_SIM_PATH};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of full, which must stay unchanged until the spawn has
  // returned.
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // A failed spawn leaves pid unspecified, so it is set back to -1 for the caller's check.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

Result run(const std::vector<std::string>& args, const std::string& script) {
  const std::string dir = temp_dir();
  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  std::vector<std::string> full = args;
  if (std::find(args.begin(), args.end(), "--flash") == args.end()) {
    // A run of its own never reads or changes the user's flash file.
    full.push_back("--flash");
    full.push_back(dir + "/flash.bin");
  }
  if (!script.empty()) {
    const std::string script_path = dir + "/script.txt";
    std::ofstream(script_path) << script;
    full.push_back("--script");
    full.push_back(script_path);
  }
  Result r;
  const pid_t pid = start(full, out_path, err_path);
  // exit_code keeps its initial -1 here, which no ended process can give.
  if (pid < 0) {
    r.log = std::string("cannot start ") + TORVIN_SIM_PATH;
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by SIGTERM (15) reports 143, as a shell would.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.console = read_file(out_path);
  r.log = read_file(err_path);
  return r;
}

Result run_fast(double seconds, std::vector<std::string> args, const std::string& script) {
  args.insert(args.begin(), {"--pace", "fast", "--duration", std::to_string(seconds), "--console", "none"});
  return run(args, script);
}

}  // namespace scenario
