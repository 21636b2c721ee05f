// The firmware's console output (printf and puts of vexlo_chibios/sys/sys.h) for fuzz targets:
// formatted by the kernel formatter, cut at 255 characters and with LF sent as CR LF as on the
// board, and kept in memory so that the target can look at it.
#pragma once

#include <string>

namespace fuzz {

const std::string& console_text();
void console_clear();

}  // namespace fuzz
