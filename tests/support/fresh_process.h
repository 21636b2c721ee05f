// Jobs that a test runs in a new process of its own test program, where every static of the
// firmware is as fresh as after a reset of the board (the parameter store not yet started, for
// example), while the test's own process keeps its state.
#pragma once

#include <cstdio>
#include <string>

namespace test {

// Writes its findings to `out` and returns the process's exit status (0 when it did its work).
// Runs inside the simulated kernel's main thread, like the tests.
using FreshJob = int (*)(const std::string& arg, FILE* out);

// Registers a job under a name, at static initialisation (`const bool x = register_fresh_job(...)`).
bool register_fresh_job(const char* name, FreshJob job);

// Starts this program again to run the named job with `arg` and returns what the job wrote. A job
// that is unknown, exits with a failure or halts fails the calling test.
std::string run_in_fresh_process(const char* name, const std::string& arg);

// For the test main: the job this process was started for, or null when it runs tests.
FreshJob requested_fresh_job();
// Runs the requested job and returns its exit status.
int run_requested_fresh_job();

}  // namespace test
