/*
 * Makes uniquely named folders and lists each with the process that made it, so that removal, at
 * exit or by a direct call, touches only the calling process's own.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace test {

namespace {

struct MadeDir {
  std::string path;
  pid_t owner;  // a forked child inherits the list, and must leave its parent's folders alone
};

std::vector<MadeDir>& made_dirs() {
  static std::vector<MadeDir> dirs;
  return dirs;
}

void remove_at_exit() { remove_temp_dirs(); }

}  // namespace

void remove_temp_dirs() {
  for (const MadeDir& d : made_dirs()) {
    if (d.owner != getpid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(d.path, ignored);
  }
}

std::string temp_dir(const char* what) {
  std::string path = std::string("/tmp/torvin-") + what + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder " << path;
    return "/tmp";
  }
  // made_dirs() constructs the list before the handler is registered; exit undoes them in reverse,
  // so the handler still finds the list alive.
  if (made_dirs().empty()) std::atexit(remove_at_exit);
  made_dirs().push_back({path, getpid()});
  return path;
}

}  // namespace test
