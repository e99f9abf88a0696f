// What the test programs share: running a command and collecting what it
// printed, reading files, and showing how a text differs from a file.

#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <string>
#include <vector>

// Exit status of a test program, and of tests/world, when what it needs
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

// Runs argv[0] (a path) to completion.  Safe to call from several threads.
outcome run(const std::vector<std::string> &argv, stdout_to out = stdout_to::capture);

std::string read_file(const std::string &path);

std::vector<std::string> lines_of(const std::string &text);

// Where temporary files go: TMPDIR, or /tmp.
std::string temp_dir();

// A unified diff from the file at path to text, for a failure message.
std::string diff_against(const std::string &path, const std::string &text);

// The names of the resolver worlds (the folders of tests/worlds), sorted.
std::vector<std::string> world_names();

// The report that the program must print in the named resolver world.
std::string golden_path(const std::string &world);

// Fails the current test, showing a diff, unless report is world's golden one.
void expect_golden(const std::string &world, const std::string &report);

#endif
