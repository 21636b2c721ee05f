// Records kept over a processor reset (see carry.h): written to an anonymous memory file that the
// next start of the program inherits; its descriptor travels in the environment.
#include "carry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr const char* CARRY_ENV = "TORVIN_SIM_CARRY_FD";

ResetHook* g_reset_hooks = nullptr;
std::string g_out;                // records for the next start
std::vector<unsigned char> g_in;  // records of the previous run
bool g_loaded = false;

void append(const void* data, size_t size) { g_out.append(static_cast<const char*>(data), size); }

// Reads the previous run's records once: key length, key, size, data; repeated.
void load() {
  if (g_loaded) return;
  g_loaded = true;
  const char* env = getenv(CARRY_ENV);
  if (env == nullptr) return;
  const int fd = atoi(env);
  unsetenv(CARRY_ENV);
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0) {
    g_in.resize(static_cast<size_t>(size));
    if (pread(fd, g_in.data(), g_in.size(), 0) != size) g_in.clear();
  }
  close(fd);
}

}  // namespace

void add_reset_hook(ResetHook& hook) {
  ResetHook** pp = &g_reset_hooks;
  while (*pp != nullptr) pp = &(*pp)->next;
  *pp = &hook;
}

// Runs the hooks and hands their records to the next start through the environment.
void run_reset_hooks() {
  for (ResetHook* h = g_reset_hooks; h != nullptr; h = h->next) h->fn();
  if (g_out.empty()) return;
  const int fd = memfd_create("torvin-sim-carry", 0);
  if (fd < 0 || write(fd, g_out.data(), g_out.size()) != static_cast<ssize_t>(g_out.size())) {
    perror("torvin-sim: cannot keep the host endpoints over the reset");
    return;
  }
  setenv(CARRY_ENV, std::to_string(fd).c_str(), 1);
}

namespace carry {

void put(const char* key, const void* data, size_t size) {
  const size_t key_length = strlen(key);
  append(&key_length, sizeof key_length);
  append(key, key_length);
  append(&size, sizeof size);
  append(data, size);
}

void keep_fd(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC); }

bool get(const char* key, void* data, size_t size) {
  load();
  const size_t key_length = strlen(key);
  size_t at = 0;
  auto read_size = [&](size_t& out) {
    if (at + sizeof out > g_in.size()) return false;
    memcpy(&out, g_in.data() + at, sizeof out);
    at += sizeof out;
    return true;
  };
  size_t k = 0;
  size_t n = 0;
  while (read_size(k) && at + k <= g_in.size()) {
    const bool match = k == key_length && memcmp(g_in.data() + at, key, k) == 0;
    at += k;
    if (!read_size(n) || at + n > g_in.size()) return false;
    if (match) {
      if (n != size) return false;
      memcpy(data, g_in.data() + at, n);
      return true;
    }
    at += n;
  }
  return false;
}

int take_fd(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return fd;
}

}  // namespace carry
}  // namespace sim
