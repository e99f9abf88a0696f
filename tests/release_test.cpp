// Tests of what a user gets besides the report: a program that loads the C
// library alone, a manual page that renders cleanly and installs where man
// finds it, and a README whose sample and table say what the program
// really prints.  None of them needs a resolver world.

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string man_page = std::string(SOURCE_DIR) + "/test_resolve_host.1";

// The text between the first pair of backquotes in s, or "".
std::string backquoted(const std::string &s)
{
	const std::size_t open = s.find('`');
	const std::size_t close = open == std::string::npos ? open : s.find('`', open + 1);
	return close == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
}

// The README's lines from the one after marker on.
std::vector<std::string> readme_after(const std::string &marker)
{
	const std::vector<std::string> lines = lines_of(read_file(std::string(SOURCE_DIR) + "/README.md"));
	for (std::size_t i = 0; i < lines.size(); i++) {
		if (lines[i] == marker)
			return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
	}
	ADD_FAILURE() << "README.md has no line " << marker;
	return {};
}

#ifdef READELF
TEST(Program, NeedsOnlyTheCLibrary)
{
	const outcome r = run({READELF, "--dynamic", PROGRAM});
	ASSERT_EQ(r.status, 0) << r.err;

	std::vector<std::string> needed;
	for (const std::string &line : lines_of(r.out)) {
		if (line.find("(NEEDED)") != std::string::npos)
			needed.push_back(line.substr(line.find('[')));
	}
	EXPECT_EQ(needed, std::vector<std::string>{"[libc.so.6]"}) << r.out;
}
#endif

// groff's own output device, the one man uses on a UTF-8 terminal, and
// plain ASCII.
class ManPage : public testing::TestWithParam<const char *> {};

TEST_P(ManPage, RendersWithoutWarnings)
{
	std::vector<std::string> argv = {GROFF, "-man", "-ww", "-z"};
	if (*GetParam() != '\0')
		argv.push_back(std::string("-T") + GetParam());
	argv.push_back(man_page);

	const outcome r = run(argv);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, ManPage, testing::Values("", "utf8", "ascii"),
                         [](const auto &info) {
	                         return *info.param ? std::string(info.param) : "default";
                         });

class Install : public testing::Test {
protected:
	void SetUp() override
	{
		std::string name = temp_dir() + "/install-XXXXXX";
		ASSERT_NE(mkdtemp(name.data()), nullptr);
		prefix = name;
	}
	void TearDown() override
	{
		if (!prefix.empty())
			fs::remove_all(prefix);
	}
	std::string prefix;
};

TEST_F(Install, PutsProgramAndManPageWhereManFindsThem)
{
	const outcome installed = run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix});
	ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

	EXPECT_EQ(read_file(prefix + "/bin/test_resolve_host"), read_file(PROGRAM));
	EXPECT_EQ(read_file(prefix + "/share/man/man1/test_resolve_host.1"), read_file(man_page));

	const outcome shown = run({"/usr/bin/env", "MANPAGER=cat", "MANWIDTH=80", MAN, "-M",
	                           prefix + "/share/man", "1", "test_resolve_host"});
	EXPECT_EQ(shown.status, 0) << shown.err;
	EXPECT_NE(shown.out.find("TEST_RESOLVE_HOST(1)"), std::string::npos) << shown.out;
	EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << shown.out;
}

// The fenced block after the marker is the named file, byte for byte.
TEST(Readme, SampleIsAGoldenReport)
{
	const std::string world = "offline";
	const std::vector<std::string> after =
	    readme_after("<!-- sample: tests/worlds/" + world + "/report.golden -->");
	ASSERT_GE(after.size(), 2u);
	ASSERT_EQ(after[0], "```");

	std::string sample;
	std::size_t i = 1;
	for (; i < after.size() && after[i] != "```"; i++)
		sample += after[i] + "\n";
	ASSERT_LT(i, after.size()) << "the sample's block is not closed";

	expect_golden(world, sample);
}

// Each row names a case, a status and a world whose golden report shows
// that case failing with that status.
TEST(Readme, MarkTableIsBackedByGoldenReports)
{
	const std::vector<std::string> after = readme_after("<!-- marks: tests/worlds -->");
	int rows = 0;
	// The header and its rule come first.
	for (std::size_t i = 2; i < after.size() && after[i].rfind('|', 0) == 0; i++, rows++) {
		std::vector<std::string> cells;
		std::istringstream row(after[i].substr(1));
		for (std::string cell; std::getline(row, cell, '|');)
			cells.push_back(cell);
		ASSERT_EQ(cells.size(), 4u) << after[i];
		const std::string title = backquoted(cells[0]);
		const std::string code = cells[1].substr(1, cells[1].size() - 2);
		const std::string world = backquoted(cells[3]);

		const std::vector<std::string> report = lines_of(read_file(golden_path(world)));
		std::size_t at = 0;
		while (at < report.size() && report[at] != "--- Test: " + title + " ---")
			at++;
		ASSERT_LT(at, report.size()) << "no case " << title << " in world " << world;
		const std::string failed = "Result: FAILED (error code: " + code + ", ";
		bool found = false;
		for (; at < report.size() && !report[at].empty(); at++)
			found = found || report[at].rfind(failed, 0) == 0;
		EXPECT_TRUE(found) << title << " does not fail with " << code << " in world " << world;
	}
	EXPECT_GT(rows, 0) << "the table has no rows";
}

} // namespace
