// A fresh boot of the parameter store for every fuzz input.
#pragma once

namespace fuzz {

// Puts the store back as a processor reset and the static registration leave it: the same
// registered set, every value at its default, not frozen, no storage. Then os::config::init may
// run again.
void reboot_store();

}  // namespace fuzz
