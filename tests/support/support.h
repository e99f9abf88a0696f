// SPDX-License-Identifier: MIT
// What the test programs share: running a command and collecting what it
// printed, reading files, and showing how a text differs from a file.

#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "report.h"

// Exit status of a test program, and of lab/world, when what it needs
// cannot be had here.  ctest reports it as Skipped.
constexpr int skip_status = 77;

struct outcome {
	int status; // the exit status, or 128 + the signal that ended it
	std::string out;
	std::string err;
};

enum class stdout_to {
	capture,     // collected into outcome::out
	broken_pipe, // a pipe whose reader has gone, as under `| head` once it quit
};

// Runs argv[0] (a path) to completion, its standard input the file at
// stdin_from where one is named.  Safe to call from several threads.
outcome run(const std::vector<std::string> &argv, stdout_to out = stdout_to::capture,
            const std::string &stdin_from = "");

std::string read_file(const std::string &path);

std::vector<std::string> lines_of(const std::string &text);

// The lines of the file at path, each split at its tabs.
std::vector<std::vector<std::string>> tab_rows(const std::string &path);

// Where temporary files go: TMPDIR, or /tmp.
std::string temp_dir();

// A new folder under temp_dir(), removed with all it holds when the object
// goes.
class temp_folder {
public:
	explicit temp_folder(const std::string &prefix);
	~temp_folder();
	temp_folder(const temp_folder &) = delete;
	temp_folder &operator=(const temp_folder &) = delete;

	std::string path; // "" when it could not be made
};

// A unified diff from the file at path to text, for a failure message.
std::string diff_against(const std::string &path, const std::string &text);

// The links of the Markdown file at path that lead nowhere: "#anchor"
// where no heading of it has that anchor (as web pages make them: lower
// case, blanks as hyphens, punctuation gone), and "file" where no such
// file stands beside it; *links counts them all.
std::vector<std::string> broken_links(const std::string &path, int *links);

// The names of what folder holds, sorted.
std::vector<std::string> entries_of(const std::string &folder);

// The names of the resolver worlds (the folders of lab/worlds), sorted.
std::vector<std::string> world_names();

// What a world says the tests must find there, its file name: a row a line,
// split at its blanks, less blank lines and '#' comments.  *there says
// whether the world has the file at all.
// text as the file at path, read whole, as the reader's parsers take it;
// text must outlive it.
diagnosis::text_file read_whole(const char *path, const std::string &text);

std::vector<std::vector<std::string>> world_rows(const std::string &world, const std::string &name,
                                                 bool *there = nullptr);

// The C libraries the program is built against.  Their resolvers answer
// the same world differently, so each world has a golden report for each.
enum class libc { glibc, musl };

const char *name_of(libc lib);

// The report that the program built against lib, at the version given,
// must print in the named resolver world: report.golden for glibc and
// report.musl.golden for musl, which hold for every version, except in a
// world where versions answer differently, which has a golden of its own
// for each (report.musl-1.2.5.golden).
std::string golden_path(const std::string &world, libc lib = libc::glibc,
                        const std::string &version = "");

// A C library at one version.
struct lib_version {
	libc lib;
	std::string version;

	std::string label() const; // "musl 1.2.3"
	bool operator<(const lib_version &o) const;
	bool operator==(const lib_version &o) const;
};

// The C library versions whose reports the tests know: those that this
// build runs, and those that a world keeps a golden of its own for
// (report.musl-1.2.3.golden).
const std::vector<lib_version> &golden_versions();

// Reads back world's golden report for v into r; fails the current test,
// naming the golden and the line, where it is not a whole report.
bool read_golden(const std::string &world, const lib_version &v, diagnosis::report *r);

// The worlds that a cause names.
std::vector<std::string> worlds_of(const diagnosis::cause &c);

// The versions that a cause's resolver names: one, or every one of the
// golden versions of its library where it names none.
std::vector<lib_version> versions_of(const diagnosis::resolver &r);

// Whether a cause holds for the C library version v, resolving in the way
// path ("", "resolve", "the stub").
bool holds_for(const diagnosis::cause &c, const lib_version &v, const std::string &path);

template <typename T>
bool has(const std::vector<T> &v, const T &item)
{
	return std::find(v.begin(), v.end(), item) != v.end();
}

// The way that lib resolves in world: "" by itself, "resolve" through
// systemd's NSS modules (which glibc alone reads), "the stub" through
// resolved's stub in resolv.conf.
std::string path_in(const std::string &world, libc lib);

// Fails the current test, naming the golden file and showing a diff, unless
// report is world's golden one for lib at version.
void expect_golden(const std::string &world, const std::string &report, libc lib = libc::glibc,
                   const std::string &version = "");

// A run that wrote world's golden report for lib at version, exited 0 and
// said nothing on stderr.
void expect_clean_report(const outcome &r, const std::string &world, libc lib = libc::glibc,
                         const std::string &version = "");

// Skips the test when the world harness could not make a world here.
#define SKIP_WITHOUT_WORLD(result)                                                     \
	if ((result).status == skip_status)                                            \
		GTEST_SKIP() << (result).err;

// Runs a command in a world; skips the test when no world can be made here.
#define RUN_IN_WORLD(result, world, ...)                                               \
	const outcome result = run({WORLD, world, __VA_ARGS__});                       \
	SKIP_WITHOUT_WORLD(result)

// How the tests run the program with one C library at one version.
struct program_run {
	libc lib;
	std::string version;
	std::vector<std::string> command;
	std::string cannot;    // why it cannot run here, or ""
	std::string name = ""; // in a list of programs
};

// The programs of a list: the build's (release/programs, resolved at
// configure), or the release archives' (release/archive-programs).  A line a
// program, its fields apart by tabs: NAME, LIB, VERSION, why it cannot run
// here or "-", then its command.  Without the list, one program that
// cannot run, and says why.
std::vector<program_run> programs_of(const std::string &list, const std::string &missing);

// What a program printed, and the lines of the log of the world's DNS
// server (WORLD_DNS_LOG, where there is one) that its queries made, and
// the whole log of its batch.
struct batch_run {
	outcome printed;
	std::string log;
	std::string whole_log;
};

// A command run beside the programs, tagged as its queries are logged.
struct tagged_run {
	std::string tag;
	std::vector<std::string> argv;
	std::string stdin_from;
	outcome result;
};

// The tag of a program's queries in the world's server's log: its name and
// version ("OtherMusl-1.2.5").
std::string tag_of(const program_run &program);

// The lines of a log that a tag's queries made.
std::vector<std::string> logged_as(const std::string &log, const std::string &tag);

// Runs program the first time that it is asked for, beside every other
// program of its list that can run here and the commands of beside, all at
// once, each with WORLD_QUERY_TAG in its environment, by which the world's
// server tells their queries apart: where lookups wait, together they wait
// once.  beside's results are filled in.
const batch_run &run_in_batch(const program_run &program, std::vector<tagged_run> *beside = nullptr);

// For GoogleTest's messages: "glibc 2.36".
void PrintTo(const program_run &program, std::ostream *os);

#ifdef MUSL_GCC
// Why the musl programs could not be built here, when MUSL_GCC is empty.
constexpr char no_musl_gcc[] = "musl-gcc not found (Debian package musl-tools)";

// Skips the current test when the musl programs could not be built here.
#define SKIP_WITHOUT_MUSL()                                                            \
	if (std::string(MUSL_GCC).empty())                                             \
		GTEST_SKIP() << "SKIPPED: " << no_musl_gcc;
#endif

#ifdef READELF
// What readelf prints of program with the given options, or "" after
// failing the current test.
std::string readelf(const std::vector<std::string> &options, const std::string &program);

// The program interpreter that program names, or "" when it names none.
std::string interpreter_of(const std::string &program);

// The libraries that program needs, as readelf lists them: "[libc.so.6]".
std::vector<std::string> needed_of(const std::string &program);

// Fails the current test unless program is built as Debian builds its own:
// relocations read-only (RELRO) and a stack protector, and, for a dynamic
// glibc program, position-independent, bound at start and calling glibc's
// fortified functions.
void expect_hardened(const std::string &program, bool dynamic_glibc);
#endif

#endif
