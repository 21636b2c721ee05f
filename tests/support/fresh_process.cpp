/*
 * Runs a named job in a second copy of this program and hands its output back as text. The parent
 * passes the job name, the argument and the path of a temporary file in three environment
 * variables. The child looks the name up in its own table and writes to that file, which the
 * parent reads after waiting for the child to end. Both lookups need the registrations to have
 * filled the table first.
 */
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace test {

namespace {

constexpr const char* JOB_ENV = "TORVIN_TEST_FRESH_JOB";
constexpr const char* ARG_ENV = "TORVIN_TEST_FRESH_ARG";
constexpr const char* OUT_ENV = "TORVIN_TEST_FRESH_OUT";
constexpr int MAX_JOBS = 8;

struct Registered {
  const char* name;
  FreshJob job;
};
// Zeroed before any dynamic initialiser runs, so registrations in different source files may come
// in any order.
Registered g_jobs[MAX_JOBS];
int g_num_jobs;

FreshJob find(const char* name) {
  for (int i = 0; i < g_num_jobs; i++) {
    if (std::strcmp(g_jobs[i].name, name) == 0) return g_jobs[i].job;
  }
  return nullptr;
}

std::string env_entry(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

}  // namespace

bool register_fresh_job(const char* name, FreshJob job) {
  if (g_num_jobs == MAX_JOBS || find(name) != nullptr) {
    fprintf(stderr, "fresh-process job %s: registered twice or too many jobs\n", name);
    abort();
  }
  g_jobs[g_num_jobs++] = {name, job};
  return true;
}

std::string run_in_fresh_process(const char* name, const std::string& arg) {
  if (find(name) == nullptr) {
    ADD_FAILURE() << "no fresh-process job " << name;
    return "";
  }
  char out_path[] = "/tmp/torvin-fresh-XXXXXX";
  const int out_fd = mkstemp(out_path);
  if (out_fd < 0) {
    ADD_FAILURE() << "no temporary file for job " << name;
    return "";
  }
  close(out_fd);
  std::string job_env = env_entry(JOB_ENV, name);
  std::string arg_env = env_entry(ARG_ENV, arg);
  std::string out_env = env_entry(OUT_ENV, out_path);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; e++) env.push_back(*e);
  env.insert(env.end(), {job_env.data(), arg_env.data(), out_env.data(), nullptr});
  // Until its exec the spawned child still runs this program, so the link leads to the same binary
  // whatever the working directory.
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env.data());
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  EXPECT_EQ(spawned, 0) << "job " << name;
  EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "job " << name << " failed";
  // Read after a failed job too, so the caller still gets what was written before the failure.
  std::ifstream in(out_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(out_path);
  return text;
}

// Null also when the variable names a job that is not in the table.
FreshJob requested_fresh_job() {
  const char* name = getenv(JOB_ENV);
  return name == nullptr ? nullptr : find(name);
}

int run_requested_fresh_job() {
  const char* arg = getenv(ARG_ENV);
  const char* out_path = getenv(OUT_ENV);
  FILE* out = out_path == nullptr ? nullptr : fopen(out_path, "w");
  if (out == nullptr) return 1;
  const int status = requested_fresh_job()(arg == nullptr ? "" : arg, out);
  // Buffered output may reach the file only here, so a failing close turns even status 0 into 1.
  return fclose(out) == 0 ? status : 1;
}

}  // namespace test
