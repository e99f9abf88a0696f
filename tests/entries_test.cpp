// SPDX-License-Identifier: MIT
// A check of the build itself: each ctest entry runs the tests its filter
// picks, and a test that no filter picks would run nowhere, however it
// fails.

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// Whether name matches the glob pattern, * and ? as GoogleTest has them.
bool matches(const char *pattern, const char *name)
{
	if (*pattern == '\0')
		return *name == '\0';
	if (*pattern == '*')
		return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
	return *name != '\0' && (*pattern == '?' || *pattern == *name) &&
	       matches(pattern + 1, name + 1);
}

bool matches_any(const std::string &patterns, const std::string &name)
{
	std::istringstream each(patterns);
	for (std::string pattern; std::getline(each, pattern, ':');)
		if (matches(pattern.c_str(), name.c_str()))
			return true;
	return false;
}

// Whether a --gtest_filter picks the test: "POSITIVE:...-NEGATIVE:...",
// with every test for an empty positive part.
bool picks(const std::string &filter, const std::string &name)
{
	const std::size_t dash = filter.find('-');
	const std::string positive = filter.substr(0, dash);
	const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
	return (positive.empty() || matches_any(positive, name)) && !matches_any(negative, name);
}

TEST(CtestEntries, EveryTestRunsInOne)
{
	const std::vector<std::string> entries = lines_of(read_file(ENTRY_FILTERS));
	ASSERT_FALSE(entries.empty()) << ENTRY_FILTERS;
	std::set<std::string> filters; // many entries share one
	for (const std::string &entry : entries)
		filters.insert(entry.substr(entry.find(' ') + 1));
	const testing::UnitTest &all = *testing::UnitTest::GetInstance();
	std::vector<std::string> unrun;
	for (int i = 0; i < all.total_test_suite_count(); i++) {
		const testing::TestSuite &suite = *all.GetTestSuite(i);
		for (int j = 0; j < suite.total_test_count(); j++) {
			const std::string name =
			    std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
			if (std::none_of(filters.begin(), filters.end(),
			                 [&](const std::string &f) { return picks(f, name); }))
				unrun.push_back(name);
		}
	}
	EXPECT_GT(all.total_test_count(), 10);
	for (const std::string &name : unrun)
		ADD_FAILURE() << name << " runs in no ctest entry (see tests/CMakeLists.txt)";
}

// What tests/summary shows of a build that failed: a failed test's own
// output, not the build's whole log; the end of the log where the build
// itself failed.
TEST(RunSummary, ShowsWhatFailedAndNotTheWholeLog)
{
	const std::string failed_tests = R"(    Start 1: fine
    Start 2: broken
1/3 Test #1: fine .............................   Passed    0.02 sec
2/3 Test #2: broken ...........................***Failed    0.01 sec
the line that matters

3/3 Test #3: later ............................   Passed    0.01 sec

67% tests passed, 1 tests failed out of 3

The following tests FAILED:
	  2 - broken (Failed)
Errors while running CTest
)";
	struct build_case {
		const char *what;
		std::string ctest_out;
		std::vector<std::string> shown;
	};
	std::string long_log;
	for (int i = 1; i <= 100; i++)
		long_log += "log line " + std::to_string(i) + "\n";
	const build_case table[] = {
	    {"a test failed", failed_tests,
	     {"2/3 Test #2: broken ...........................***Failed    0.01 sec",
	      "the line that matters", "", "run-all: b: 1 of 3 tests failed: broken"}},
	    {"the build failed", "", {}},
	};
	for (const build_case &c : table) {
		SCOPED_TRACE(c.what);
		const temp_folder dir("summary");
		ASSERT_NE(dir.path, "");
		const std::string b = dir.path + "/b";
		const std::string setup = "mkdir \"$1\" && printf '%s' \"$2\" >\"$1/ctest.out\" && "
		                          "printf '%s' \"$3\" >\"$1/run-all.log\"";
		ASSERT_EQ(run({"/bin/sh", "-c", setup, "sh", b, c.ctest_out, long_log}).status, 0);

		const outcome r = run({std::string(SOURCE_DIR) + "/tests/summary", b});

		EXPECT_EQ(r.status, 1);
		std::vector<std::string> shown = c.shown;
		if (shown.empty()) {
			shown.push_back("run-all: b: did not build, or ctest did not finish; the end of "
			                "its log:");
			for (int i = 61; i <= 100; i++)
				shown.push_back("log line " + std::to_string(i));
		}
		EXPECT_EQ(lines_of(r.out), shown) << r.out;
		EXPECT_NE(r.err.find("run-all: FAILED"), std::string::npos) << r.err;
		if (!c.ctest_out.empty()) {
			EXPECT_NE(r.err.find("run-all: failed in b: broken\n"), std::string::npos) << r.err;
		}
	}
}

} // namespace
