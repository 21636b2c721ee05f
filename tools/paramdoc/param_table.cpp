// Prints the firmware's own parameter table as the node shows it: every parameter in storage order
// with its type, default and range, its position in the register List and the register value kind
// and flags of the Access service, then the registers without a parameter that the List names.
// docs/parameters.md is generated from this output (tools/paramdoc/gen_parameters.py).
//
// usage: param_table OUT.tsv
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "flash_sim.h"
#include "kernel_sim.h"
#include "node/essential/essential.h"
#include "sim.h"
#include "vexlo_chibios/config/config.h"

namespace {

// Starts the parameter store on simulated erased flash and writes one tab-separated row per
// parameter, then rows for further registers. main stores the output path in this global because
// the function given to kernel_run takes no arguments. The work is done in dump, which runs under
// the simulated kernel and ends the process itself. Each row is built in two parts: dump prints
// the first six columns and print_register the other five.
const char* g_out_path = nullptr;

// An erased flash region: the store starts from the defaults.
class ErasedStorage final : public os::config::IStorageBackend {
 public:
  int read(unsigned, void* data, unsigned len) override {
    std::memset(data, 0xFF, len);
    return 0;
  }
  // Writes and erases report success but keep nothing, so reads go on returning 0xFF.
  int write(unsigned, const void*, unsigned) override { return 0; }
  int erase() override { return 0; }
};
ErasedStorage g_storage;

const char* type_name(ConfigDataType type) {
  switch (type) {
    case CONFIG_TYPE_FLOAT:
      return "FLOAT";
    case CONFIG_TYPE_INT:
      return "INT";
    case CONFIG_TYPE_BOOL:
      return "BOOL";
  }
  return "?";
}

const char* kind_name(uint8_t tag) {
  // The position in this array is the union tag of the register value, so the order must follow
  // the tags.
  static const char* const names[] = {"empty",     "string",    "unstructured", "bit",       "integer64",
                                      "integer32", "integer16", "integer8",     "natural64", "natural32",
                                      "natural16", "natural8",  "real64",       "real32",    "real16"};
  return tag < sizeof names / sizeof names[0] ? names[tag] : "?";
}

// Returns -1 for a name that the List does not contain.
int list_index(std::string_view name) {
  for (size_t i = 0; i < node::essential::all_register_names_size; i++) {
    if (node::essential::all_register_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

void print_register(FILE* out, const char* name) {
  uavcan_register_Value_1_0 value{};
  // Starts as "empty", the kind that is printed if the call below leaves the value untouched.
  value._tag_ = uavcan_register_Value_1_0_empty_TAG_;
  const node::essential::RegisterCriteria criteria = node::essential::get_response_value(name, value);
  std::fprintf(out, "\t%d\t%s\t%d\t%d\t", list_index(name), kind_name(value._tag_), criteria._mutable ? 1 : 0, criteria.persistent ? 1 : 0);
  // Only strings have text to show. For other kinds the last column stays empty after the trailing
  // tab.
  if (value._tag_ != uavcan_register_Value_1_0_string_TAG_) return;
  for (size_t i = 0; i < value.string.value.count; i++) {
    const char c = static_cast<char>(value.string.value.elements[i]);
    // A raw line break would split the row, so it is written as a backslash and an "n".
    if (c == '\n') {
      std::fputs("\\n", out);
    } else {
      std::fputc(c, out);
    }
  }
}

int dump() {
  FILE* out = std::fopen(g_out_path, "w");
  // _exit ends the whole process from inside the simulated kernel, without running exit handlers
  // or static destructors.
  if (out == nullptr || os::config::init(&g_storage) < 0) _exit(1);
  std::fprintf(out, "index\tname\ttype\tdefault\tmin\tmax\tlist_index\tkind\tmutable\tpersistent\ttext\n");
  // The index runs in storage order until configNameByIndex returns null.
  for (int i = 0; const char* name = configNameByIndex(i); i++) {
    ConfigParam d{};
    (void)configGetDescr(name, &d);
    // Nine significant digits are enough to read a 32-bit float back exactly. The row is left open
    // for print_register to complete.
    std::fprintf(out, "%d\t%s\t%s\t%.9g\t%.9g\t%.9g", i, name, type_name(d.type), static_cast<double>(d.default_),
                 static_cast<double>(d.min), static_cast<double>(d.max));
    print_register(out, name);
    std::fprintf(out, "\n");
  }
  ConfigParam unused{};
  for (const std::string_view listed : node::essential::all_register_names) {
    // The copy supplies the terminating zero that a string_view does not promise and the C
    // interface needs.
    const std::string name(listed);
    // A result of 0 means the name is a parameter, and its row was already printed above.
    if (configGetDescr(name.c_str(), &unused) == 0) continue;
    std::fprintf(out, "-\t%s\t-\t-\t-\t-", name.c_str());
    print_register(out, name.c_str());
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "-\tuavcan.node.description\t-\t-\t-\t-");
  print_register(out, "uavcan.node.description");
  std::fprintf(out, "\n");
  // _exit does not flush stdio buffers, so the file must be closed first. A late write error shows
  // up in fclose and turns into status 1.
  _exit(std::fclose(out) == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.tsv\n", argv[0]);
    return 2;
  }
  g_out_path = argv[1];
  sim::set_pace(sim::Pace::fast);
  sim::flash_use_memory();
  // The path, the pace and the in-memory flash have to be set before this call, because dump uses
  // them and leaves through _exit.
  kernel_run(dump);
}
