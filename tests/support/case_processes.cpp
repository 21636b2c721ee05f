/*
 * Forks one child for each selected test case and sums up their exit statuses in the parent. The
 * parent applies the filter itself, since it needs the names before any test runs, and it never
 * runs a case when it forks. A child narrows gtest's filter to its one case, cuts down the printer
 * and returns nothing, so that the caller's normal path runs the case and its exit status comes
 * back through waitpid().
 */
#include "case_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace test {

namespace {

// gtest's filter syntax: positive patterns, then optionally '-' and negative patterns, each list
// separated by ':'; '*' matches any string and '?' one character.
bool glob_matches(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  // The star first stands for nothing, then takes one character and stays in place. For "A*C" on
  // "ABC" it fails on "BC", takes the B and matches "C".
  if (*pattern == '*') return glob_matches(pattern + 1, text) || (*text != '\0' && glob_matches(pattern, text + 1));
  // The end of the text is tested first, so '?' cannot match it and the recursion never steps past
  // the terminator.
  return *text != '\0' && (*pattern == '?' || *pattern == *text) && glob_matches(pattern + 1, text + 1);
}

bool any_matches(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  // In "A.x:B.*" (7 characters) the patterns start at 0 and 4; the last end is 7, so start becomes
  // 8 and the loop stops. Empty patterns, as in "A::B", are skipped.
  while (start <= patterns.size()) {
    const size_t end = std::min(patterns.find(':', start), patterns.size());
    if (end > start && glob_matches(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

bool selected(const std::string& filter, const testing::TestInfo& info) {
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  // rfind with position 0 tests for a prefix; either the suite or the case can carry it.
  const bool disabled = name.rfind("DISABLED_", 0) == 0 || std::string(info.name()).rfind("DISABLED_", 0) == 0;
  if (disabled && !GTEST_FLAG_GET(also_run_disabled_tests)) return false;
  const size_t dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  // A filter of only negative patterns, such as "-Slow.*", has an empty positive part, which
  // selects everything before the exclusions.
  return any_matches(positive.empty() ? "*" : positive, name) && !any_matches(negative, name);
}

std::vector<std::string> selected_cases() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  std::vector<std::string> names;
  for (int s = 0; s < all.total_test_suite_count(); s++) {
    const testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); t++) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      if (selected(filter, info)) names.push_back(std::string(info.test_suite_name()) + "." + info.name());
    }
  }
  return names;
}

// In a child: only the case's own lines of the report (start, failures, result), so that the
// children's reports read as one run.
class CaseLines : public testing::EmptyTestEventListener {
 public:
  // Takes ownership of the printer. Events not forwarded below, such as the run's banners and
  // totals, fall to the empty base class and print nothing.
  explicit CaseLines(testing::TestEventListener* printer) : printer_(printer) {}
  ~CaseLines() override { delete printer_; }
  void OnTestStart(const testing::TestInfo& info) override { printer_->OnTestStart(info); }
  void OnTestPartResult(const testing::TestPartResult& result) override { printer_->OnTestPartResult(result); }
  void OnTestEnd(const testing::TestInfo& info) override { printer_->OnTestEnd(info); }

 private:
  testing::TestEventListener* printer_;
};

void print_case_lines_only() {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  // Release() takes the printer out of gtest's list and passes its ownership on, so it no longer
  // prints by itself. It gives null when the printer is not in the list, and then nothing is
  // added.
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  if (printer != nullptr) listeners.Append(new CaseLines(printer));
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::optional<int> run_cases_in_own_processes() {
  // Listing is left to gtest in this process, as no case runs.
  if (GTEST_FLAG_GET(list_tests)) return std::nullopt;
  const std::vector<std::string> cases = selected_cases();
  if (cases.size() <= 1) return std::nullopt;

  printf("[==========] Running %zu tests, each in a process of its own.\n", cases.size());
  fflush(stdout);
  std::vector<std::string> failed;
  for (const std::string& name : cases) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    // A failed fork ends the whole run with status 1, without the remaining cases or the summary.
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      GTEST_FLAG_SET(filter, name);
      print_case_lines_only();
      // Leaves the loop in the child, so only the parent forks further cases.
      return std::nullopt;
    }
    int status = 0;
    // -1 does not count as a normal exit, so a case whose status is lost is listed as failed.
    if (waitpid(pid, &status, 0) < 0) status = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed.push_back(name + " (" + describe(status) + ")");
      printf("[  FAILED  ] %s\n", failed.back().c_str());
    }
  }
  printf("[==========] %zu tests ran.\n[  PASSED  ] %zu tests.\n", cases.size(), cases.size() - failed.size());
  if (!failed.empty()) {
    printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const std::string& f : failed) printf("[  FAILED  ] %s\n", f.c_str());
  }
  fflush(stdout);
  return failed.empty() ? 0 : 1;
}

}  // namespace test
