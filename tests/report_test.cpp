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

// Skips the test when the world harness could not make a world here.
#define SKIP_WITHOUT_WORLD(result)                                                     \
	if ((result).status == skip_status)                                            \
		GTEST_SKIP() << (result).err;

// Runs a command in a world; skips the test when no world can be made here.
#define RUN_IN_WORLD(result, world, ...)                                               \
	const outcome result = run({WORLD, world, __VA_ARGS__});                       \
	SKIP_WITHOUT_WORLD(result)

// A run that wrote world's golden report for lib at version, exited 0 and
// said nothing on stderr.
void expect_clean_report(const outcome &r, const std::string &world, libc lib = libc::glibc,
                         const std::string &version = "")
{
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	expect_golden(world, r.out, lib, version);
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

// A world's asks would never be checked without the tests' own server.
TEST(QueryRows, HaveAServerThatLogsThem)
{
	for (const std::string &world : world_names()) {
		if (world_rows(world, "asks").empty())
			continue;
		EXPECT_FALSE(read_file(std::string(GOLDEN_DIR) + "/" + world + "/dns-rules").empty())
		    << world << " has no dns-rules, so its server keeps no log of queries";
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
// lab/regen-goldens writes the goldens that the reports above are
// checked against: one for glibc, whose versions agree in dns64, and one
// a version for musl, whose versions do not; and no golden of the other
// kind is left behind for either.
TEST(GoldenRegeneration, WritesTheGoldensAsCommitted)
{
	const temp_folder into("goldens");
	ASSERT_NE(into.path, "");
	const std::string world = "dns64";
	const std::string stale = R"(mkdir "$1/dns64"
echo stale >"$1/dns64/report.glibc-2.36.golden"
echo stale >"$1/dns64/report.musl.golden")";
	ASSERT_EQ(run({"/bin/sh", "-c", stale, "sh", into.path}).status, 0);

	const outcome r = run({"/usr/bin/env", std::string("BUILD=") + BUILD_DIR,
	                       std::string(SOURCE_DIR) + "/lab/regen-goldens", "--into", into.path,
	                       world});
	if (r.status == skip_status)
		GTEST_SKIP() << r.err;

	ASSERT_EQ(r.status, 0) << r.err;
	const std::string written = into.path + "/" + world;
	const std::string committed = std::string(GOLDEN_DIR) + "/" + world;
	std::vector<std::string> goldens;
	for (const std::string &name : entries_of(committed))
		if (name.rfind("report", 0) == 0)
			goldens.push_back(name);
	ASSERT_EQ(entries_of(written), goldens);
	for (const std::string &name : goldens)
		EXPECT_EQ(read_file(written + "/" + name), read_file(committed + "/" + name)) << name;
}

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

// Runs the shell script in a user namespace of its own, as root there,
// where the kernel refuses any further namespace: its limits hold for it
// and what it starts alone.  The script's $1 is a folder of its own, and
// args follow.  CI is unset there, since under CI a skip is a failure.  Skips the test, saying why,
// where no such namespace can be made (where the kernel refuses them
// already, say, as inside this very test).
#define RUN_WHERE_NAMESPACES_ARE_REFUSED(result, script, ...)                          \
	const temp_folder refusal("refused");                                           \
	ASSERT_NE(refusal.path, "");                                                    \
	const outcome result = run({"/usr/bin/env", "-u", "CI", "/usr/bin/unshare", "--user",  \
	                            "--map-root-user", "/bin/sh", "-c",                  \
	                            refuse_namespaces + (script), "sh", refusal.path,    \
	                            __VA_ARGS__});                                       \
	if (result.status == 1 && result.out.empty() && result.err.rfind("unshare: ", 0) == 0) \
		GTEST_SKIP() << "SKIPPED: cannot make a user namespace to refuse namespaces in: " \
		             << result.err;

const std::string refuse_namespaces = R"(for limit in /proc/sys/user/max_*_namespaces; do
	echo 0 >"$limit" || exit 2
done
)";

// The harness tells a world it cannot make from a command that fails in
// it.
TEST(WorldHarness, SkipsAndSaysWhyWhereNoNamespaceCanBeMade)
{
	RUN_WHERE_NAMESPACES_ARE_REFUSED(r, "shift; exec \"$@\"", WORLD, "dualstack", "true");

	EXPECT_EQ(r.status, skip_status) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("world: SKIPPED: cannot create mount, network and pid namespaces"),
	          std::string::npos)
	    << r.err;
}

#ifdef MUSL_PROGRAM
// Where the kernel refuses namespaces (a container that restricts them), a
// run passes with every entry that makes a world Skipped and the reasons
// in its last lines; under CI the same run fails.  ctest runs a copy of
// this build's entries, so that its logs go to the test's own folder: the
// harness's tests, among them this one, which skips, and one world's
// reports.  The scripts it checks are the same in every build: the plain
// build alone runs it.
TEST(WorldHarness, RunSkipsWhereTheKernelRefusesNamespaces)
{
	const std::string script = R"(set -e
mkdir "$1/tests"
cp "$2/CTestTestfile.cmake" "$1/"
cp "$2/tests/CTestTestfile.cmake" "$1/tests/"
"$3" --test-dir "$1" -R "$5" >"$1/ctest.out" || true
"$4" "$1")";
	const std::string summary = std::string(SOURCE_DIR) + "/tests/summary";
	RUN_WHERE_NAMESPACES_ARE_REFUSED(r, script, BUILD_DIR, CTEST_COMMAND, summary,
	                                 "^(world|report\\..*glibc-.*\\.dualstack)$");

	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const std::vector<std::string> lines = lines_of(r.out);
	ASSERT_EQ(lines.size(), 4u) << r.out;
	EXPECT_NE(lines[0].find(": 0 of 2 tests passed, 2 skipped"), std::string::npos) << r.out;
	// A line a reason, with how many tests gave it and, being few, which.
	EXPECT_EQ(lines[1].rfind("run-all: skipped because: cannot create mount, network and pid "
	                         "namespaces", 0), 0u) << r.out;
	EXPECT_NE(lines[1].find(" [2 tests: "), std::string::npos) << r.out;
	EXPECT_NE(lines[1].find(".glibc-"), std::string::npos) << r.out;
	EXPECT_EQ(lines[2].rfind("run-all: skipped because: cannot make a user namespace", 0), 0u)
	    << r.out;
	EXPECT_NE(lines[2].find(" [1 test: "), std::string::npos) << r.out;
	EXPECT_NE(lines[2].find("/world]"), std::string::npos) << r.out;
	EXPECT_EQ(lines[3].rfind("run-all: passed, with 2 tests skipped", 0), 0u) << r.out;

	const outcome in_ci = run({"/usr/bin/env", "CI=true", summary, refusal.path});
	EXPECT_EQ(in_ci.status, 1);
	EXPECT_NE(in_ci.err.find("under CI every test must run"), std::string::npos) << in_ci.err;
}
#endif

// A world that runs systemd's resolver takes it from the cache that
// configure fills, and fetches nothing itself: where the cache lacks it,
// the world is skipped, saying why.  CI is unset, as above.
TEST(WorldHarness, SkipsASystemdWorldWhereTheCacheLacksItsPackages)
{
	const temp_folder empty("no-cache");
	ASSERT_NE(empty.path, "");
	const outcome r = run({"/usr/bin/env", "-u", "CI", "XDG_CACHE_HOME=" + empty.path, WORLD,
	                       "resolved", "true"});

	EXPECT_EQ(r.status, skip_status) << r.err;
	EXPECT_EQ(r.err.rfind("world: SKIPPED: systemd's resolver cannot be had: " + empty.path +
	                          "/test_resolve_host/",
	                      0),
	          0u)
	    << r.err;
	EXPECT_NE(r.err.find("not fetched yet"), std::string::npos) << r.err;
	EXPECT_TRUE(entries_of(empty.path).empty()) << "a world fetched into the cache";
}

TEST(WorldHarness, PassesOnTheCommandsFailureAndStderr)
{
	RUN_IN_WORLD(r, "dualstack", "/bin/sh", "-c", "echo out; echo err >&2; exit 3");

	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.out, "out\n");
	EXPECT_EQ(r.err, "err\n");
}

// A root with no /etc/hosts, and a resolv.conf that links to nowhere (a
// minimal root; a container whose resolv.conf is systemd's): the world
// brings its own files all the same.  Such an /etc is made inside another
// world's mount namespace, so the machine's own stays as it is; that world
// is another one, since mount leaves out a bind that is already in place.
TEST(WorldHarness, MakesItsWorldWhereEtcLacksTheFilesItReplaces)
{
	const std::string lacking_etc = R"(set -e
etc=$TMPDIR/etc machines=$TMPDIR/etc.machine
mkdir "$etc" "$machines"
mount --bind /etc "$machines"
ln -s "$machines"/* "$etc"/
rm "$etc/hosts" "$etc/resolv.conf"
ln -s /run/nowhere/stub-resolv.conf "$etc/resolv.conf"
mount --bind "$etc" /etc
! test -e /etc/hosts && ! test -e /etc/resolv.conf
exec "$@")";
	RUN_IN_WORLD(r, "offline", "/bin/bash", "-c", lacking_etc, "bash", WORLD, "dualstack",
	             PROGRAM);

	expect_clean_report(r, "dualstack");
}

#ifdef MUSL_PROGRAM
// The plain build's alone, as the other release's libraries.
// Where Debian's archive cannot be reached (here, from a world with no DNS
// server), release-libs skips, saying why in one line, and leaves nothing
// in the cache that a later run could take for a fetch.  Its status is
// printed: 77 would otherwise read as the harness's own skip.  apt is told
// not to try again, which would take seven seconds of waiting.
TEST(ReleaseLibs, SkipsSayingWhyWhereTheArchiveCannotBeReached)
{
	const std::string script = R"(echo 'Acquire::Retries "0";' >"$TMPDIR/apt.conf"
APT_CONFIG="$TMPDIR/apt.conf" XDG_CACHE_HOME="$TMPDIR/cache" "$0"
echo "status $?"
find "$TMPDIR/cache" -mindepth 2 ! -name '*.lock')";
	RUN_IN_WORLD(r, "offline", "/bin/sh", "-c", script,
	             std::string(SOURCE_DIR) + "/release/release-libs");

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "status 77\n");
	EXPECT_EQ(r.err.rfind("release-libs: apt-get update of ", 0), 0u) << r.err;
	EXPECT_NE(r.err.find(" failed: "), std::string::npos) << r.err;
	EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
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
