// SPDX-License-Identifier: MIT
// The lab's own tests: the world harness (lab/world), which makes the
// resolver worlds and says why where it cannot; the goldens'
// regeneration; and what a world's files ask of the tests.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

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

// Run by hand, with no WORLD_DNS_SERVER (which ctest sets), a world finds
// the DNS server of a build folder beside lab/ on its own.
TEST(WorldHarness, FindsABuildFoldersDnsServerOfItsOwn)
{
	const outcome o = run({"/usr/bin/env", "-u", "WORLD_DNS_SERVER", WORLD, "dualstack", "getent", "hosts", "google.com"});
	if (o.status == skip_status)
		GTEST_SKIP() << o.err;
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_NE(o.out.find(" google.com\n"), std::string::npos) << o.out << o.err;
}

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
// this build's entries of worlds, so that its logs go to the test's own
// folder: of each way of making worlds one at least, those run inside one
// (a world's reports, the watch's, Prometheus'), those that start theirs
// from a test (the cluster's, valgrind's, the generated setups', the
// report's arguments'), and the harness's tests, among them this one,
// which skips.  The scripts it checks are the same in every build: the
// plain build alone runs it.
TEST(WorldHarness, RunSkipsWhereTheKernelRefusesNamespaces)
{
	const std::string script = R"(set -e
mkdir "$1/tests"
cp "$2/CTestTestfile.cmake" "$1/"
cp "$2/tests/CTestTestfile.cmake" "$1/tests/"
"$3" --test-dir "$1" -R "$5" -j 8 >"$1/ctest.out" || true
"$4" "$1")";
	const std::string summary = std::string(SOURCE_DIR) + "/tests/summary";
	const std::string entries =
	    "^(world|cluster|generated|valgrind|report\\.arguments|watch|prometheus|report\\..*glibc-.*\\.dualstack)$";
	const outcome listed = run({CTEST_COMMAND, "--test-dir", BUILD_DIR, "-N", "-R", entries});
	const std::size_t at = listed.out.rfind("Total Tests: ");
	ASSERT_NE(at, std::string::npos) << listed.out;
	const std::string worlds = std::to_string(std::atol(listed.out.c_str() + at + 13));
	RUN_WHERE_NAMESPACES_ARE_REFUSED(r, script, BUILD_DIR, CTEST_COMMAND, summary, entries);

	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const std::vector<std::string> lines = lines_of(r.out);
	ASSERT_EQ(lines.size(), 4u) << r.out;
	EXPECT_NE(lines[0].find(": 0 of " + worlds + " tests passed, " + worlds + " skipped"), std::string::npos)
	    << r.out;
	// A line a reason, with how many tests gave it and, being few, which.
	EXPECT_EQ(lines[1].rfind("run-all: skipped because: cannot create mount, network and pid "
	                         "namespaces", 0), 0u) << r.out;
	EXPECT_NE(lines[1].find(" [" + worlds + " tests]"), std::string::npos) << r.out;
	EXPECT_EQ(lines[2].rfind("run-all: skipped because: cannot make a user namespace", 0), 0u)
	    << r.out;
	EXPECT_NE(lines[2].find(" [1 test: "), std::string::npos) << r.out;
	EXPECT_NE(lines[2].find("/world]"), std::string::npos) << r.out;
	EXPECT_EQ(lines[3].rfind("run-all: passed, with " + worlds + " tests skipped", 0), 0u) << r.out;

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

} // namespace
