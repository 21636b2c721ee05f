/*
 * Gathers the console's bytes in one process-wide string, which console_text() returns as a live
 * reference.
 */
#include "console_capture.h"

#include "console_host.h"

namespace test {
namespace {
std::string g_text;
void sink(uint8_t b) { g_text.push_back(static_cast<char>(b)); }
}  // namespace

void capture_console() {
  g_text.clear();
  console_host_set_sink(sink);
}

const std::string& console_text() { return g_text; }
}  // namespace test
