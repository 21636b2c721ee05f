// Temporary folders for the files of one test (flash images, traces, scripts).
#pragma once

#include <string>

namespace test {

// A new folder /tmp/torvin-<what>-XXXXXX. The process that made it removes it, with everything in
// it, when that process exits; a test that cannot have one fails, and gets /tmp instead.
std::string temp_dir(const char* what);

// Removes this process's folders now, for a program that ends without running its exit handlers.
void remove_temp_dirs();

}  // namespace test
