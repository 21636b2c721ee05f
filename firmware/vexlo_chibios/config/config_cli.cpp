// The console's "cfg" command.
#include <cstring>

#include "vexlo_chibios/config/config.h"
#include "vexlo_chibios/util/decimal.h"
#include "vexlo_chibios/sys/sys.h"

namespace os::config {

namespace {

constexpr int ERR_INVAL = -22;

const char* const USAGE =
    "Usage:\n"
    "  cfg list\n"
    "  cfg save\n"
    "  cfg erase\n"
    "  cfg get <name>\n"
    "  cfg set <name> <value>\n"
    "Note that save or erase may halt CPU for a few milliseconds which\n"
    "may cause transient failures in real time tasks or communications.";

// Width of the name column: the longest name, fixed at the first use (the set is frozen then).
// Only the console thread prints parameters.
int _max_name_len = -1;

int nameColumnWidth() {
  if (_max_name_len < 0) {
    // Leaving -1 before the scan marks the width as computed, so even an empty parameter set is
    // scanned only once.
    _max_name_len = 0;
    for (int i = 0; configNameByIndex(i) != nullptr; i++) {
      const int len = static_cast<int>(std::strlen(configNameByIndex(i)));
      if (len > _max_name_len) _max_name_len = len;
    }
  }
  return _max_name_len;
}

int printParam(const char* name, bool verbose) {
  const int width = nameColumnWidth();
  ConfigParam descr{};
  // This lookup must come before configGet: an unknown name returns -2 here, whereas configGet
  // would halt on it.
  const int res = configGetDescr(name, &descr);
  if (res != 0) return res;
  const float value = configGet(name);
  if (descr.type == CONFIG_TYPE_FLOAT) {
    printf("%-*s = %-12f", width, name, static_cast<double>(value));
    if (verbose)
      printf("[%f, %f] (%f)", static_cast<double>(descr.min), static_cast<double>(descr.max), static_cast<double>(descr.default_));
  } else {
    // Integer and boolean parameters share this branch; the store keeps every value as a float, so
    // they are converted back for printing.
    printf("%-*s = %-12i", width, name, static_cast<int>(value));
    if (verbose) printf("[%i, %i] (%i)", static_cast<int>(descr.min), static_cast<int>(descr.max), static_cast<int>(descr.default_));
  }
  puts("");
  return 0;
}

int listParams() {
  for (int i = 0; configNameByIndex(i) != nullptr; i++) {
    // The mutex is taken separately inside each lookup, not around the loop, so a value set by
    // another thread meanwhile can appear in a listing that is already under way.
    const int res = printParam(configNameByIndex(i), true);
    if (res != 0) return res;
  }
  return 0;
}

int notEnoughArguments() {
  puts("Error: Not enough arguments");
  return ERR_INVAL;
}

int setParam(const char* name, const char* value_text) {
  // Changes the value in RAM only; it reaches flash with "cfg save". A rejected value returns -2
  // or -22 and prints nothing, while an accepted one is echoed as read back from the store.
  const int res = configSet(name, os::decimal::parseFloat(value_text));
  if (res != 0) return res;
  return printParam(name, false);
}

}  // namespace

int executeCLICommand(int argc, char* argv[]) {
  // A bare "cfg" becomes an empty command, which matches no name below and ends at the usage text
  // with -22.
  const char* command = argc > 0 ? argv[0] : "";
  if (std::strcmp(command, "list") == 0) return listParams();
  if (std::strcmp(command, "save") == 0) return configSave();
  if (std::strcmp(command, "erase") == 0) return configErase();
  // argc includes the subcommand itself, so "get" needs two words and "set" three; this check
  // keeps argv[1] and argv[2] within the array.
  if (std::strcmp(command, "get") == 0) return argc < 2 ? notEnoughArguments() : printParam(argv[1], false);
  if (std::strcmp(command, "set") == 0) return argc < 3 ? notEnoughArguments() : setParam(argv[1], argv[2]);
  puts(USAGE);
  return ERR_INVAL;
}

}  // namespace os::config
