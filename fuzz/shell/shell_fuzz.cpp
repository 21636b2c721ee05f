// The command shell's line input and word splitting: the input is typed on the shell's stream and
// ends the stream. The shell runs on the fake kernel's thread to its end; its output and the
// calls of the table's commands are compared with a model of the shell's documented behaviour:
// echo and editing (printable bytes and bytes from 0x80 up to 199 per line, backspace and delete,
// carriage return, Ctrl-D, every other control byte ignored), splitting at blanks, the argument
// limit, the built-in words ahead of the caller's table, "WORD ?" for the rest, and the end of the
// shell (logout, "exit", end of input), after which it reads nothing more and signals its end once.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "platform/shell.h"

namespace {

using fuzz::check;
using Words = std::vector<std::string>;

constexpr size_t MAX_STORED = SHELL_MAX_LINE_LENGTH - 1;

class TypedStream final : public BaseSequentialStream {
 public:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    read_ = 0;
    output.clear();
  }
  bool put(uint8_t b, systime_t) override {
    output += static_cast<char>(b);
    return true;
  }
  int get(systime_t) override { return read_ < size_ ? data_[read_++] : -1; }
  size_t bytes_read() const { return read_; }
  std::string output;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t read_ = 0;
};

TypedStream g_stream;
std::vector<Words> g_calls;
std::string g_info_text;  // what "info" prints: fixed for the build

void cmd_args(BaseSequentialStream*, int argc, char* argv[]) {
  check(argc >= 0 && argc <= SHELL_MAX_ARGUMENTS && argv[argc] == nullptr, "a command gets at most 4 arguments and a null after them");
  Words call;
  for (int i = 0; i < argc; i++) call.emplace_back(argv[i]);
  g_calls.push_back(call);
}

void cmd_shadowed(BaseSequentialStream*, int, char*[]) { check(false, "a built-in word comes before the table"); }

const ShellCommand COMMANDS[] = {{"args", cmd_args}, {"info", cmd_shadowed}, {nullptr, nullptr}};
const ShellConfig CONFIG{&g_stream, COMMANDS};
THD_WORKING_AREA(g_shell_area, 2048);
EventListener g_ended;

// The shell's replies to a line, as its interface describes them.
struct Model {
  std::string output;
  std::vector<Words> calls;
  size_t bytes_read = 0;

  static Words split(const std::string& line) {
    Words words;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t", start)) != std::string::npos) {
      const size_t end = line.find_first_of(" \t", start);
      words.push_back(line.substr(start, end - start));
      start = end;
    }
    return words;
  }

  // False when the line ends the shell.
  bool run(const std::string& line) {
    Words words = split(line);
    if (words.empty()) return true;
    const std::string word = words[0];
    const Words args(words.begin() + 1, words.end());
    const bool builtin = word == "exit" || word == "help" || word == "info" || word == "systime";
    if (args.size() > SHELL_MAX_ARGUMENTS) {
      output += "too many arguments\r\n";
    } else if (builtin && !args.empty()) {
      output += "Usage: " + word + "\r\n";
    } else if (word == "exit") {
      return false;
    } else if (word == "help") {
      output += "Commands: help exit info systime args info \r\n";
    } else if (word == "info") {
      output += g_info_text;
    } else if (word == "systime") {
      output += "0\r\n";  // the fake kernel's time stands still
    } else if (word == "args") {
      calls.push_back(args);
    } else {
      output += word + " ?\r\n";
    }
    return true;
  }

  void type(const uint8_t* data, size_t size) {
    std::string line;
    for (bytes_read = 0; bytes_read < size;) {
      const uint8_t c = data[bytes_read++];
      if (c == 4) {
        output += "^D\r\nlogout";
        return;
      }
      if (c == 8 || c == 127) {
        if (!line.empty()) {
          output += "\b \b";
          line.pop_back();
        }
      } else if (c == 13) {
        output += "\r\n";
        if (!run(line)) return;
        line.clear();
      } else if (c >= ' ' && line.size() < MAX_STORED) {
        output += static_cast<char>(c);
        line += static_cast<char>(c);
      }
    }
    output += "\r\nlogout";
  }
};

void run_shell(const uint8_t* data, size_t size) {
  g_stream.reset(data, size);
  g_calls.clear();
  Thread* shell = shellCreateStatic(&CONFIG, g_shell_area, sizeof g_shell_area, NORMALPRIO + 1);
  check(chRegGetThreadName(shell) != nullptr && std::string(chRegGetThreadName(shell)) == "shell", "the shell thread is named");
  check(chEvtGetAndClearEvents(ALL_EVENTS) == 1, "the shell signals its end once");
}

// "info" prints the same seven lines every time; taken once and checked for their labels.
void take_info_text() {
  static const uint8_t typed[] = {'i', 'n', 'f', 'o', '\r'};
  run_shell(typed, sizeof typed);
  const std::string& out = g_stream.output;
  const std::string head = "info\r\n";
  const std::string tail = "\r\nlogout";
  check(out.size() > head.size() + tail.size() && out.compare(0, head.size(), head) == 0 &&
            out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
        "info runs");
  g_info_text = out.substr(head.size(), out.size() - head.size() - tail.size());
  size_t pos = 0;
  for (const char* label : {"Kernel:", "Compiler:", "Architecture:", "Core:", "Port:", "Platform:", "Build time:"}) {
    check(g_info_text.compare(pos, std::string(label).size(), label) == 0, "info prints its labelled lines in order");
    pos = g_info_text.find("\r\n", pos);
    check(pos != std::string::npos, "every info line ends in CR LF");
    pos += 2;
  }
  check(pos == g_info_text.size(), "info prints seven lines");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  shellInit();
  chEvtRegisterMask(&shell_terminated, &g_ended, 1);
  take_info_text();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Model model;
  model.type(data, size);
  run_shell(data, size);
  check(g_stream.output == model.output, "the shell's output is the model's");
  check(g_calls == model.calls, "commands get the words of their line");
  check(g_stream.bytes_read() == model.bytes_read, "the shell reads nothing after its end");
  return 0;
}
