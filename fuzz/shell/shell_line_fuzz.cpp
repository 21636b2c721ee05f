// Random console input into the command shell. A reference model of the line editing (erase,
// ignored control bytes, 199 characters, carriage return, Ctrl-D) says which command lines must
// arrive; every call of the fuzzed command must match the model's next line exactly, no other
// command may run, and the shell must end at Ctrl-D or at the end of the input. The shell runs on
// the calling thread here: the kernel's thread creation is replaced by a direct call.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct InputStream final : BaseSequentialStream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t written = 0;
  bool put(uint8_t, systime_t) override {
    written++;
    return true;
  }
  int get(systime_t) override { return pos < size ? data[pos++] : -1; }
};

std::deque<std::vector<std::string>> g_expected;  // argument lists of the calls still to come
bool g_ended = false;

void cmd_x(BaseSequentialStream*, int argc, char* argv[]) {
  check(!g_expected.empty());
  const std::vector<std::string> want = g_expected.front();
  g_expected.pop_front();
  check(argc == static_cast<int>(want.size()));
  for (int i = 0; i < argc; i++) check(want[static_cast<size_t>(i)] == argv[i]);
  check(argv[argc] == nullptr);
}

const ShellCommand commands[] = {{"x", cmd_x}, {nullptr, nullptr}};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// What the shell must do with the input: the calls of "x", in order. Lines of other words (the
// built-ins too) must not call it; "exit" alone ends the shell like Ctrl-D.
void model(const uint8_t* data, size_t size) {
  std::string line;
  for (size_t i = 0; i < size; i++) {
    const uint8_t c = data[i];
    if (c == 4) return;
    if (c == 8 || c == 127) {
      if (!line.empty()) line.pop_back();
    } else if (c == '\r') {
      const std::vector<std::string> words = split(line);
      line.clear();
      if (words.empty() || words.size() > 1 + SHELL_MAX_ARGUMENTS) continue;
      if (words[0] == "exit" && words.size() == 1) return;
      if (words[0] == "x") g_expected.emplace_back(words.begin() + 1, words.end());
    } else if (c >= ' ' && line.size() < SHELL_MAX_LINE_LENGTH - 1) {
      line.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

// The kernel services the shell uses, for a shell that runs on the caller's thread.
Thread* chThdCreateStatic(void*, size_t, tprio_t, tfunc_t fn, void* arg) {
  fn(arg);
  return nullptr;
}
void chRegSetThreadName(const char*) {}
systime_t chTimeNow() { return 0; }
void chEvtInit(EventSource*) {}
void chEvtBroadcast(EventSource*) { g_ended = true; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputStream stream;
  stream.data = data;
  stream.size = size;
  const ShellConfig config{&stream, commands};
  g_expected.clear();
  g_ended = false;
  model(data, size);
  shellInit();
  alignas(8) static uint8_t wa[1688];
  shellCreateStatic(&config, wa, sizeof wa, LOWPRIO);
  check(g_ended);
  check(g_expected.empty());
  return 0;
}
