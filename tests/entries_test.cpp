// A check of the build itself: each ctest entry runs the tests its filter
// picks, and a test that no filter picks would run nowhere, however it
// fails.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// The full names of the tests of this program that filter picks, as
// --gtest_list_tests gives them: "Suite." lines, each followed by its
// tests, indented, with a comment after a parameterised one.
std::set<std::string> tests_picked_by(const std::string &filter)
{
	const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
	const outcome r = run({self, "--gtest_list_tests", "--gtest_filter=" + filter});
	EXPECT_EQ(r.status, 0) << r.err;
	std::set<std::string> names;
	std::string suite;
	for (const std::string &line : lines_of(r.out)) {
		if (line.rfind("  ", 0) == 0)
			names.insert(suite + line.substr(2, line.find(' ', 2) - 2));
		else if (!line.empty())
			suite = line.substr(0, line.find(' '));
	}
	return names;
}

TEST(CtestEntries, EveryTestRunsInOne)
{
	const std::vector<std::string> entries = lines_of(read_file(ENTRY_FILTERS));
	ASSERT_FALSE(entries.empty()) << ENTRY_FILTERS;
	std::set<std::string> unrun = tests_picked_by("*");
	ASSERT_GT(unrun.size(), 10u);
	std::set<std::string> filters; // many entries share one
	for (const std::string &entry : entries)
		filters.insert(entry.substr(entry.find(' ') + 1));
	for (const std::string &filter : filters) {
		for (const std::string &name : tests_picked_by(filter))
			unrun.erase(name);
	}
	for (const std::string &name : unrun)
		ADD_FAILURE() << name << " runs in no ctest entry (see tests/CMakeLists.txt)";
}

} // namespace
