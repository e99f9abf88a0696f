// SPDX-License-Identifier: MIT
// End-to-end tests of the program's report.  Each runs the built program
// inside a resolver world of the tests' own (lab/world), so that every line
// is known in advance, and compares the whole report with the world's golden
// file.  Every report is also checked for the structure it must have whatever
// the resolver answers, which keeps the golden files honest.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report.h"
#include "support.h"
#include "dns_lab.h"

namespace {

// The cases, in the report's order, as the diagnosis reads reports by.
using expected_case = diagnosis::case_spec;

bool starts_with(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
	return s.size() >= suffix.size() &&
	       s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Checks one case's block from its Result line on; returns the lines used.
std::size_t check_outcome(const std::vector<std::string> &l, std::size_t at,
                          const expected_case &c)
{
	const std::string &result = l.at(at);
	if (starts_with(result, "Result: FAILED (error code: -")) {
		EXPECT_TRUE(ends_with(result, ")")) << result;
		EXPECT_EQ(l.at(at + 1), c.expect_success ? "✗ Unexpected failure" : "✓ Expected failure")
		    << c.title;
		return 2;
	}
	EXPECT_EQ(result, "Result: SUCCESS") << c.title;
	const std::string &listed = l.at(at + 1);
	const std::string prefix = "IP addresses: '";
	EXPECT_TRUE(starts_with(listed, prefix) && ends_with(listed, "'")) << listed;
	if (!c.expect_success) {
		EXPECT_EQ(l.at(at + 2), "✗ Expected failure but got success") << c.title;
		return 3;
	}
	const std::string list = listed.substr(prefix.size(), listed.size() - prefix.size() - 1);
	const long semicolons = std::count(list.begin(), list.end(), ';');
	EXPECT_EQ(l.at(at + 2), "✓ Expected success") << c.title;
	EXPECT_EQ(l.at(at + 3), "✓ No buffer overrun") << c.title;
	EXPECT_EQ(l.at(at + 4), "  Number of IPs: " + std::to_string(semicolons + 1) +
	                            " (semicolons: " + std::to_string(semicolons) + ")");
	EXPECT_EQ(l.at(at + 5), "✓ No double semicolons") << c.title;
	EXPECT_EQ(l.at(at + 6), "✓ Doesn't start/end with semicolon") << c.title;
	return 7;
}

// The structure every report has, whatever the resolver answered.
void expect_report_structure(const std::string &report)
{
	const std::vector<std::string> l = lines_of(report);
	ASSERT_FALSE(l.empty());
	EXPECT_EQ(l[0], "=== resolve_host() Test Suite ===");
	std::size_t at = 1;
	for (const expected_case &c : diagnosis::cases) {
		ASSERT_LT(at + 5, l.size()) << "report ends before " << c.title;
		EXPECT_EQ(l[at], "");
		EXPECT_EQ(l[at + 1], std::string("--- Test: ") + c.title + " ---");
		EXPECT_EQ(l[at + 2].rfind("Description: ", 0), 0u) << l[at + 2];
		EXPECT_EQ(l[at + 3].rfind("Hostname: ", 0), 0u) << l[at + 3];
		at += 4;
		ASSERT_NO_FATAL_FAILURE(at += check_outcome(l, at, c));
	}
	const std::vector<std::string> tail(l.begin() + static_cast<long>(std::min(at, l.size())),
	                                    l.end());
	const std::vector<std::string> summary = {
	    "",
	    "=== Test Suite Complete ===",
	    "Total tests run: 11",
	    "",
	    "Note: Some tests (google.com, IPv6) may fail depending on network availability.",
	    "This is expected and not a bug in resolve_host().",
	};
	EXPECT_EQ(tail, summary);
	EXPECT_EQ(report.back(), '\n');
}

#ifdef MUSL_PROGRAM
program_run machine_glibc()
{
	return {libc::glibc, GLIBC_VERSION, {PROGRAM}, ""};
}

program_run machine_musl()
{
	return {libc::musl, MUSL_VERSION, {MUSL_PROGRAM},
	        *MUSL_GCC != '\0' ? "" : no_musl_gcc};
}
#endif

#define SKIP_UNLESS_RUNS(program)                                                      \
	if (!(program).cannot.empty())                                                 \
		GTEST_SKIP() << "SKIPPED: " << (program).cannot;


// Each query of a log as "ADDRESS TYPE NAME ACTION".
std::vector<std::string> queries_in(const std::string &log)
{
	std::vector<std::string> got;
	for (const std::string &line : lines_of(log)) {
		lab::logged_query q;
		if (lab::parse_logged(line, &q))
			got.push_back(q.server + " " + q.type + " " + q.name + " " + q.action);
	}
	return got;
}

// Checks the log of the world's DNS server against what the world's asks
// says of lib there ("LIB asks|never ADDRESS TYPE NAME ACTION", where the
// causes say why its report reads as it does): what lib must ask may be
// among the queries whose sender the server could not tell (untold), what
// it must not ask may not be among its own.
void expect_queries(const std::string &world, libc lib, const std::string &log, const std::string &untold)
{
	const std::vector<std::string> own = queries_in(log);
	std::vector<std::string> got = own;
	for (const std::string &q : queries_in(untold))
		got.push_back(q);
	for (const std::vector<std::string> &row : world_rows(world, "asks")) {
		ASSERT_GE(row.size(), 6u) << world << "/asks: not LIB asks|never ADDRESS TYPE NAME ACTION";
		ASSERT_TRUE(row[1] == "asks" || row[1] == "never") << world << "/asks: " << row[1];
		if (row[0] != name_of(lib))
			continue;
		std::string query = row[2];
		for (std::size_t i = 3; i < row.size(); i++)
			query += " " + row[i];
		if (row[1] == "asks")
			EXPECT_TRUE(has(got, query)) << name_of(lib) << " never asked " << query
			                             << "; the server's log:\n" << log;
		else
			EXPECT_FALSE(has(own, query)) << name_of(lib) << " asked " << query
			                              << "; the server's log:\n" << log;
	}
}

// Runs inside the resolver world that its ctest entry made (lab/world
// names it in RESOLVER_WORLD), so that one world serves every version of a
// C library: making a world costs more than running the program in it.
class Report : public testing::TestWithParam<program_run> {};


TEST_P(Report, MatchesTheWorldsGolden)
{
	const program_run &program = GetParam();
	const char *world = std::getenv("RESOLVER_WORLD");
	if (world == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	SKIP_UNLESS_RUNS(program);
	const batch_run &b = run_in_batch(program);
	const outcome &r = b.printed;

	// lab/regen-goldens collects the reports from here.
	if (const char *into = std::getenv("REPORTS_INTO")) {
		std::ofstream(std::string(into) + "/report." + name_of(program.lib) + "-" +
		              program.version)
		    << r.out;
	}
	expect_clean_report(r, world, program.lib, program.version);
	expect_report_structure(r.out);
	std::string untold;
	for (const std::string &line : logged_as(b.whole_log, "-"))
		untold += line + "\n";
	expect_queries(world, program.lib, b.log, untold);
}

// Each instance is named after its program and version: Glibc_2_36.
std::string program_name(const testing::TestParamInfo<program_run> &info)
{
	std::string name = info.param.name + "_" + info.param.version;
	std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
	return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, Report,
                         testing::ValuesIn(programs_of(PROGRAMS_LIST,
                                                       "no list of programs: " PROGRAMS_LIST)),
                         program_name);
#ifdef MUSL_PROGRAM
INSTANTIATE_TEST_SUITE_P(Archive, Report,
                         testing::ValuesIn(programs_of(
                             ARCHIVES_DIR "/programs", "no release archives in " ARCHIVES_DIR
                                                       ": run ctest -L archives, whose first "
                                                       "entry makes them")),
                         program_name);
#endif

#ifdef MUSL_PROGRAM
// A scratch container: the root holds the program, the world's /etc/hosts
// and /etc/resolv.conf, and whatever else a test names, nothing more.
const char empty_root_world[] = "dualstack";

std::vector<std::string> in_empty_root(const std::string &program,
                                       const std::vector<std::string> &files = {})
{
	std::vector<std::string> argv = {WORLD, empty_root_world, EMPTY_ROOT, program};
	argv.insert(argv.end(), files.begin(), files.end());
	return argv;
}

TEST(ReportInEmptyRoot, StaticProgramNeedsNothingMore)
{
	SKIP_WITHOUT_MUSL();
	const outcome r = run(in_empty_root(MUSL_STATIC_PROGRAM));
	SKIP_WITHOUT_WORLD(r)

	expect_clean_report(r, empty_root_world, libc::musl, MUSL_VERSION);
}

TEST(ReportInEmptyRoot, DynamicProgramNeedsMuslsLoaderAlone)
{
	SKIP_WITHOUT_MUSL();
	const std::string loader = interpreter_of(MUSL_PROGRAM);
	ASSERT_NE(loader, "");
	const outcome r = run(in_empty_root(MUSL_PROGRAM, {loader}));
	SKIP_WITHOUT_WORLD(r)

	expect_clean_report(r, empty_root_world, libc::musl, MUSL_VERSION);

	// The root is really empty: without the loader the program cannot start.
	const outcome bare = run(in_empty_root(MUSL_PROGRAM));
	EXPECT_NE(bare.status, 0);
	EXPECT_EQ(bare.out, "");
}

// As on a machine without musl-tools: in a world's mount namespace,
// musl-gcc is covered by /dev/null, which is not executable.
TEST(ToolchainWithoutMusl, StopsAtConfigureNamingThePackage)
{
	SKIP_WITHOUT_MUSL();
	const temp_folder dir("no-musl");
	ASSERT_NE(dir.path, "");
	const std::string script = "mount --bind /dev/null \"$1\" && exec \"$2\" -S \"$3\" -B \"$4\" "
	                           "--toolchain \"$3/cmake/musl.cmake\"";
	const outcome r = run({WORLD, "offline", "/bin/sh", "-c", script, "sh", MUSL_GCC,
	                       CMAKE_COMMAND, SOURCE_DIR, dir.path + "/build"});
	SKIP_WITHOUT_WORLD(r)

	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("musl-gcc not found"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("musl-tools"), std::string::npos) << r.err;
}
#endif

TEST(ReportArguments, ChangeNothing)
{
	RUN_IN_WORLD(r, "dualstack", PROGRAM, "--help", "--version", "-x", "", "another argument");

	expect_clean_report(r, "dualstack");
}

#ifdef MUSL_PROGRAM
// The resolver's variables, in the search world (search corp.example,
// ndots:5, a wildcard under it): RES_OPTIONS=ndots:1 and a LOCALDOMAIN
// without the wildcard each make glibc reach google.com's own records, which
// the README's advice on RES_OPTIONS relies on.  musl reads no variable, so
// its report stays the world's.
struct variable_case {
	const char *label;
	const char *setting;
	libc lib;
	bool read;
};

std::vector<variable_case> variable_cases()
{
	return {
	    {"GlibcReadsResOptions", "RES_OPTIONS=ndots:1", libc::glibc, true},
	    {"GlibcReadsLocaldomain", "LOCALDOMAIN=nothing.test", libc::glibc, true},
	    {"MuslIgnoresResOptions", "RES_OPTIONS=ndots:1", libc::musl, false},
	    {"MuslIgnoresLocaldomain", "LOCALDOMAIN=nothing.test", libc::musl, false},
	};
}

class ReportVariables : public testing::TestWithParam<variable_case> {};

TEST_P(ReportVariables, ChangeTheReportWhenRead)
{
	const variable_case &c = GetParam();
	const program_run program = c.lib == libc::musl ? machine_musl() : machine_glibc();
	SKIP_UNLESS_RUNS(program);
	RUN_IN_WORLD(r, "search", "/usr/bin/env", c.setting, program.command.at(0));

	EXPECT_EQ(r.status, 0);
	const std::string own_records = "IP addresses: '192.0.2.10;198.51.100.20;203.0.113.30'\n";
	if (c.read) {
		EXPECT_NE(r.out.find(own_records), std::string::npos) << r.out;
		expect_report_structure(r.out);
	} else {
		expect_golden("search", r.out, c.lib, program.version);
	}
}

INSTANTIATE_TEST_SUITE_P(Variables, ReportVariables, testing::ValuesIn(variable_cases()),
                         [](const auto &info) { return std::string(info.param.label); });
#endif

struct write_failure {
	const char *label;
	const char *redirection; // of the program's stdout, in sh
	int error;               // what writing to it fails with
};

class ReportWriteFailure : public testing::TestWithParam<write_failure> {};

TEST_P(ReportWriteFailure, ExitsOneWithOneLineNamingTheError)
{
	const std::string script = std::string("exec \"$0\" ") + GetParam().redirection;
	RUN_IN_WORLD(r, "dualstack", "/bin/sh", "-c", script, PROGRAM);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, std::string("test_resolve_host: cannot write the report: ") +
	                     std::strerror(GetParam().error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Stdout, ReportWriteFailure,
                         testing::Values(write_failure{"FullDevice", ">/dev/full", ENOSPC},
                                         write_failure{"Closed", ">&-", EBADF}),
                         [](const auto &info) { return std::string(info.param.label); });

// As under `| head` once head has quit: the usual end, by SIGPIPE, silent.
TEST(ReportReaderGone, EndsTheProgramBySigpipe)
{
	const outcome r = run({WORLD, "dualstack", PROGRAM}, stdout_to::broken_pipe);
	SKIP_WITHOUT_WORLD(r)

	EXPECT_EQ(r.status, 128 + SIGPIPE);
	EXPECT_EQ(r.err, "");
}

#ifdef VALGRIND
std::vector<std::string> under_valgrind_in_dualstack()
{
	return {WORLD, "dualstack", VALGRIND, "--quiet", "--error-exitcode=99", "--leak-check=full",
	        "--show-leak-kinds=all", "--errors-for-leak-kinds=all", PROGRAM};
}

class ReportUnderValgrind : public testing::Test {
protected:
	void SetUp() override
	{
		if (std::string(VALGRIND).empty())
			GTEST_SKIP() << "SKIPPED: valgrind is not installed";
	}
};

TEST_F(ReportUnderValgrind, NoErrorsNoLeaks)
{
	const outcome r = run(under_valgrind_in_dualstack());
	SKIP_WITHOUT_WORLD(r)

	expect_clean_report(r, "dualstack");
}

// Every world's command has the same pid in its own pid namespace, while
// all worlds share the machine's /tmp: nothing one writes there by default
// may meet what another writes.
TEST_F(ReportUnderValgrind, ConcurrentWorldsKeepApart)
{
	constexpr int worlds = 4;
	std::vector<std::future<outcome>> runs;
	for (int i = 0; i < worlds; i++)
		runs.push_back(std::async(std::launch::async,
		                          [] { return run(under_valgrind_in_dualstack()); }));

	for (auto &f : runs) {
		const outcome r = f.get();
		SKIP_WITHOUT_WORLD(r)
		expect_clean_report(r, "dualstack");
	}
}
#endif

} // namespace
