// Runs the selected test cases of a firmware test program one per process, as ctest does, so that
// the program also passes when started directly: the firmware's start-up state (the frozen
// parameter store, the confirmed real-time start-up, the kernel's threads) is set once per process
// and cannot be undone by a test.
#pragma once

#include <optional>

namespace test {

// Call after testing::InitGoogleTest. When more than one case is selected, runs each in a child
// process of its own (sequentially, each child's report printed as it finishes) and returns the
// exit status for the whole run: 0 when every case passed. Returns nothing in the child and when at
// most one case is selected; the caller then runs the tests in this process.
std::optional<int> run_cases_in_own_processes();

}  // namespace test
