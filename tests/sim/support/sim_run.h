// Runs torvin-sim as a subprocess and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace scenario {

struct Result {
  int exit_code = -1;   // the process's exit status, or 128 + signal
  std::string console;  // standard output: the console UART as sent
  std::string log;      // standard error: the simulator's own messages
};

// Runs the simulator with the given options (add "--pace", "fast" and "--duration" yourself or use
// run_fast). Input on standard input is empty; a script can be given as text.
Result run(const std::vector<std::string>& args, const std::string& script = "");
// Starts the simulator with exactly these options, standard input empty and its two outputs written
// to the given files; the process ID, or -1 when it cannot start. The caller waits for it.
pid_t start(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path);
// Fast pace, the given virtual duration, the console fed by the script text (may be empty).
Result run_fast(double seconds, std::vector<std::string> args = {}, const std::string& script = "");

// A fresh temporary folder for one test (flash files, traces).
std::string temp_dir();
// Number of times the text occurs in the haystack.
size_t count(const std::string& haystack, const std::string& needle);

}  // namespace scenario
