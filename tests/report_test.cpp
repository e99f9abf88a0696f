// End-to-end tests of the program's report.  Each runs the built program
// inside a resolver world of the tests' own (tests/world), so that every line
// is known in advance, and compares the whole report with the world's golden
// file.  Every report is also checked for the structure it must have whatever
// the resolver answers, which keeps the golden files honest.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct outcome {
	int status; // the exit status, or 128 + the signal that ended it
	std::string out;
	std::string err;
};

// Runs argv to completion and collects both of its output streams.
outcome run(const std::vector<std::string> &argv)
{
	std::array<int, 2> out_pipe{}, err_pipe{};
	if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0)
		return {-1, "", std::string("pipe: ") + std::strerror(errno)};

	const pid_t pid = fork();
	if (pid < 0) {
		const std::string error = std::string("fork: ") + std::strerror(errno);
		for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
			close(fd);
		return {-1, "", error};
	}
	if (pid == 0) {
		dup2(out_pipe[1], STDOUT_FILENO);
		dup2(err_pipe[1], STDERR_FILENO);
		for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
			close(fd);
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	close(out_pipe[1]);
	close(err_pipe[1]);

	outcome o{-1, "", ""};
	std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
	std::array<std::string *, 2> sinks{&o.out, &o.err};
	int open_streams = 2;
	while (open_streams > 0) {
		if (poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (std::size_t i = 0; i < fds.size(); i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			std::array<char, 4096> chunk;
			const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
			if (n > 0) {
				sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
				continue;
			}
			close(fds[i].fd);
			fds[i].fd = -1;
			open_streams--;
		}
	}

	int wstatus = 0;
	if (waitpid(pid, &wstatus, 0) != pid)
		return o;
	o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
	return o;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string golden_path(const std::string &world)
{
	return std::string(GOLDEN_DIR) + "/" + world + "/report.golden";
}

// A unified diff from the golden file to the actual report.
std::string diff_against(const std::string &golden, const std::string &actual)
{
	char path[] = "/tmp/report-actual-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return "(no diff: mkstemp failed)";
	const bool written = write(fd, actual.data(), actual.size()) ==
	                     static_cast<ssize_t>(actual.size());
	close(fd);
	const outcome d = run({"/usr/bin/diff", "-u", golden, path});
	unlink(path);
	return written ? d.out + d.err : "(no diff: write failed)";
}

void expect_golden(const std::string &world, const std::string &report)
{
	const std::string golden = golden_path(world);
	EXPECT_EQ(report, read_file(golden)) << diff_against(golden, report);
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

struct expected_case {
	const char *title;
	bool expect_success;
};

const expected_case table[] = {
    {"IPv4 localhost", true},   {"IPv6 localhost", true},  {"Any family localhost", true},
    {"Max results = 1", true},  {"Max results = 2", true}, {"Invalid hostname", false},
    {"Empty hostname", false},  {"google.com IPv4", true}, {"google.com IPv6", true},
    {"Numeric IPv4", true},     {"Numeric IPv6", true},
};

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
	for (const expected_case &c : table) {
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

// Runs the program in a world; skips the test when no world can be made here.
#define RUN_IN_WORLD(result, world, ...)                                              \
	const outcome result = run({WORLD, world, __VA_ARGS__});                       \
	if (result.status == WORLD_SKIP)                                               \
		GTEST_SKIP() << result.err;

class Report : public testing::TestWithParam<const char *> {};

TEST_P(Report, MatchesGoldenInWorld)
{
	RUN_IN_WORLD(r, GetParam(), PROGRAM);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	expect_golden(GetParam(), r.out);
	expect_report_structure(r.out);
}

INSTANTIATE_TEST_SUITE_P(Worlds, Report,
                         testing::Values("dualstack", "ipv4only", "offline", "crowded",
                                         "silent"),
                         [](const auto &info) { return std::string(info.param); });

TEST(ReportArguments, ChangeNothing)
{
	RUN_IN_WORLD(r, "dualstack", PROGRAM, "--help", "-x", "", "another argument");

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	expect_golden("dualstack", r.out);
}

#ifdef VALGRIND
TEST(ReportUnderValgrind, NoErrorsNoLeaks)
{
	if (std::string(VALGRIND).empty())
		GTEST_SKIP() << "valgrind is not installed";
	RUN_IN_WORLD(r, "dualstack", VALGRIND, "--quiet", "--error-exitcode=99",
	             "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
	             PROGRAM);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	expect_golden("dualstack", r.out);
}
#endif

} // namespace
