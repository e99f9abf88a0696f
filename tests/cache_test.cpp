// SPDX-License-Identifier: MIT
// Tests of release/cached, which keeps the other Debian release's libraries
// for every test run on a machine: runs at once must fetch once, and none
// may take another's half-written fetch for its input.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

// In the plain build alone, which uses the cache.
#ifdef MUSL_PROGRAM
namespace {

const std::string cached = std::string(SOURCE_DIR) + "/release/cached";

// A fill that counts its runs beside the cache and writes many files, the
// one that says it is whole last, so that a folder taken before its fill
// ended would lack some of them.
constexpr int files_a_fill = 200;
const std::string slow_fill = R"(set -e
echo run >>"$0"
i=0
while [ $i -lt )" + std::to_string(files_a_fill) + R"( ]; do echo $i >"$1/$i"; i=$((i + 1)); done
echo "$2" >"$1/whole")";

// Callers started together, each printing the folder it was given and,
// at once, how many files it holds.
constexpr int callers = 4;
const std::string callers_at_once = R"(cached=$1 folder=$2 fill=$3 runs=$4
i=0
while [ $i -lt )" + std::to_string(callers) + R"( ]; do
	{ "$cached" "$folder" /bin/sh -c "$fill" "$runs" && ls -A "$folder" | wc -l; } >"$folder.$i" &
	i=$((i + 1))
done
wait)";

TEST(Cache, RunsAtOnceFillOnceAndEachGetsTheWholeFolder)
{
	const temp_folder base("cache");
	ASSERT_NE(base.path, "");
	const std::string folder = base.path + "/entry", runs = base.path + "/runs";

	const outcome r =
	    run({"/bin/sh", "-c", callers_at_once, "sh", cached, folder, slow_fill, runs});

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	for (int i = 0; i < callers; i++)
		EXPECT_EQ(read_file(folder + "." + std::to_string(i)),
		          folder + "\n" + std::to_string(files_a_fill + 1) + "\n");
	EXPECT_EQ(read_file(runs), "run\n");
	EXPECT_EQ(read_file(folder + "/whole"), folder + "\n");
}

TEST(Cache, FailedFillLeavesNothingAndTheNextRunFillsAgain)
{
	const temp_folder base("cache");
	ASSERT_NE(base.path, "");
	const std::string folder = base.path + "/entry";

	const outcome failed =
	    run({cached, folder, "/bin/sh", "-c", "echo half >\"$1/half\"; exit 3", "sh"});
	EXPECT_EQ(failed.status, 3);
	EXPECT_EQ(failed.out, "");
	EXPECT_EQ(entries_of(base.path), std::vector<std::string>{"entry.lock"});

	const outcome next = run({cached, folder, "/bin/sh", "-c", "echo whole >\"$1/whole\"", "sh"});
	EXPECT_EQ(next.status, 0) << next.err;
	EXPECT_EQ(next.out, folder + "\n");
	EXPECT_EQ(entries_of(folder), std::vector<std::string>{"whole"});
}

} // namespace
#endif
