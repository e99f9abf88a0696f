// SPDX-License-Identifier: MIT
#include "support.h"

#include "dns_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Reads errno, so it must be called before any other call that may change it. That is why run
// makes its message first and closes its pipes afterwards.
std::string error_text(const char *what)
{
	return std::string(what) + ": " + std::strerror(errno);
}

// -1 stands for an end that was never opened or is already closed, and is passed over, so the
// error paths can name all the ends they might hold.
void close_all(std::initializer_list<int> fds)
{
	for (const int fd : fds)
		if (fd >= 0)
			close(fd);
}

// Reads both pipes until each reaches its end.
void collect(int out_fd, int err_fd, outcome &o)
{
	// Both pipes are watched at once: reading one to its end first would leave a command stuck as
	// soon as it had filled the other. collect owns both descriptors and closes them.
	std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
	std::array<std::string *, 2> sinks{&o.out, &o.err};
	// Counts the streams still to be read. A descriptor of -1, as for the broken pipe, does not
	// count, and poll ignores it.
	int open_streams = 0;
	for (const pollfd &p : fds)
		open_streams += p.fd >= 0;
	while (open_streams > 0) {
		if (poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			o.err += error_text("poll");
			break;
		}
		for (std::size_t i = 0; i < fds.size(); i++) {
			// Any event leads to a read, not only POLLIN: when the writer goes, poll may report a
			// hang-up alone, and the read then gives the 0 that ends the stream.
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			std::array<char, 4096> chunk;
			const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
			if (n > 0) {
				sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
				continue;
			}
			// At the end of file, or on an error, the stream is closed and marked -1, so that poll
			// no longer reports it.
			close(fds[i].fd);
			fds[i].fd = -1;
			open_streams--;
		}
	}
	// Has something to close only when poll failed and the loop was left early.
	close_all({fds[0].fd, fds[1].fd});
}

} // namespace

// Forks, runs argv[0] with both outputs on pipes, reads them to their ends and then waits. A
// status of -1 means that the run could not be set up or waited for, with the reason in err; 127
// may also mean that argv[0] could not be executed. With stdin_from empty, the command shares this
// process's standard input.
outcome run(const std::vector<std::string> &argv, stdout_to out, const std::string &stdin_from)
{
	// Built before fork: a child of a threaded process may not allocate.
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	// Close-on-exec, so that a child started by another thread holds no
	// end of these pipes and cannot delay their end of file.
	std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1};
	if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
		const std::string error = error_text("pipe");
		close_all({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
		return {-1, "", error};
	}
	if (out == stdout_to::broken_pipe) {
		// The only reader goes before the fork, so the command's very first write already finds
		// the pipe broken. Left open here, it would make the pipe an ordinary one that nobody
		// reads.
		close(out_pipe[0]);
		out_pipe[0] = -1;
	}
	// Opened before the fork, so that a file that cannot be opened is reported by name and nothing
	// is started.
	const int in_fd = stdin_from.empty() ? -1 : open(stdin_from.c_str(), O_RDONLY | O_CLOEXEC);
	if (!stdin_from.empty() && in_fd < 0) {
		const std::string error = error_text(stdin_from.c_str());
		close_all({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
		return {-1, "", error};
	}

	const pid_t pid = fork();
	if (pid < 0) {
		const std::string error = error_text("fork");
		close_all({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
		return {-1, "", error};
	}
	if (pid == 0) {
		// A broken pipe must end the command as it would in a shell,
		// whatever this process inherited.
		struct sigaction dfl {};
		// An ignored signal stays ignored across execv, so the default has to be put back here, in
		// the child.
		dfl.sa_handler = SIG_DFL;
		sigaction(SIGPIPE, &dfl, nullptr);
		// The copies made by dup2 lose the close-on-exec flag, so the command keeps these three
		// and none of the originals.
		if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0 ||
		    (in_fd >= 0 && dup2(in_fd, STDIN_FILENO) < 0))
			_exit(127);
		execv(args[0], args.data());
		_exit(127);
	}
	// The write ends must go before collect: while this process held them, neither pipe would come
	// to its end and collect would wait for ever.
	close_all({out_pipe[1], err_pipe[1], in_fd});

	outcome o{-1, "", ""};
	// Read before waiting: a command that prints more than a pipe holds cannot exit until someone
	// reads it.
	collect(out_pipe[0], err_pipe[0], o);

	int wstatus = 0;
	while (waitpid(pid, &wstatus, 0) < 0) {
		if (errno != EINTR) {
			o.err += error_text("waitpid");
			return o;
		}
	}
	// A command ended by SIGPIPE, signal 13, gives 141, as in a shell.
	o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
	return o;
}

// A file that cannot be opened gives "", the same as an empty one; a caller to whom that matters
// must check for the file itself.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits each line at its tabs and keeps empty fields: "a\t\tb" gives "a", "" and "b". A blank
// line gives a row of one empty field, so callers check the size of a row before they index it.
std::vector<std::vector<std::string>> tab_rows(const std::string &path)
{
	std::vector<std::vector<std::string>> rows;
	for (const std::string &line : lines_of(read_file(path))) {
		std::vector<std::string> fields;
		std::size_t at = 0;
		for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
			fields.push_back(line.substr(at, tab - at));
		// What follows the last tab, or the whole line where there is none.
		fields.push_back(line.substr(at));
		rows.push_back(fields);
	}
	return rows;
}

std::vector<std::string> lines_of(const std::string &text)
{
	// A newline at the end adds no empty line, while a blank line within the text is kept:
	// "a\n\nb\n" gives three lines.
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

std::string temp_dir()
{
	const char *tmpdir = std::getenv("TMPDIR");
	// A TMPDIR that is set but empty counts as not set.
	return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// mkdtemp replaces the six X in place and makes the folder. If it fails, path stays empty, which
// is how a caller, and the destructor, can tell.
temp_folder::temp_folder(const std::string &prefix)
{
	std::string name = temp_dir() + "/" + prefix + "-XXXXXX";
	if (mkdtemp(name.data()) != nullptr)
		path = name;
}

temp_folder::~temp_folder()
{
	if (!path.empty())
		std::filesystem::remove_all(path);
}

namespace {

// The anchors that a web page gives the headings of the markdown at path.
std::vector<std::string> anchors_of(const std::string &path)
{
	std::vector<std::string> anchors;
	for (const std::string &line : lines_of(read_file(path))) {
		if (line.rfind('#', 0) != 0)
			continue;
		std::string anchor;
		// Letters go to lower case, spaces become hyphens and other punctuation is dropped: "##
		// DNS & hosts" gives "dns--hosts", with two hyphens, as the spaces on both sides of the &
		// stay.
		for (char ch : line.substr(line.find(' ') + 1)) {
			if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')
				anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
			else if (ch == ' ')
				anchor += '-';
		}
		anchors.push_back(anchor);
	}
	return anchors;
}

} // namespace

std::vector<std::string> broken_links(const std::string &path, int *links)
{
	const std::string text = read_file(path);
	std::vector<std::string> broken;
	// Links are relative to the folder of the file that holds them. A path with no slash gives "",
	// since npos + 1 is 0.
	const std::string folder = path.substr(0, path.rfind('/') + 1);
	*links = 0;
	for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
		const std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
		// A link to the web is neither followed nor counted, so *links is the number of links that
		// were checked.
		if (target.find("://") != std::string::npos)
			continue;
		++*links;
		const std::size_t hash = target.find('#');
		// "#part" points into the file itself, and "other.md#part" into a neighbour. With no hash,
		// substr up to npos takes the whole target.
		const std::string file = hash == 0 ? path : folder + target.substr(0, hash);
		// A link with an anchor needs both the file and a heading that gives that anchor; one
		// without needs only the file.
		const bool leads = hash == std::string::npos
		                       ? access(file.c_str(), F_OK) == 0
		                       : access(file.c_str(), F_OK) == 0 && has(anchors_of(file), target.substr(hash + 1));
		if (!leads)
			broken.push_back(target);
	}
	return broken;
}

std::string diff_against(const std::string &path, const std::string &text)
{
	std::string name = temp_dir() + "/diff-actual-XXXXXX";
	// mkstemp fills in the name and creates the file in one step, so tests that run side by side
	// each get their own.
	const int fd = mkstemp(name.data());
	if (fd < 0)
		return "(no diff: " + error_text("mkstemp") + ")";
	const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	// diff exits with 1 when the files differ, so its status is no sign of failure. Its errors are
	// added to the result, so that a missing file at path shows in the message.
	const outcome d = run({"/usr/bin/diff", "-u", path, name});
	unlink(name.c_str());
	return written ? d.out + d.err : "(no diff: write failed)";
}

std::vector<std::string> entries_of(const std::string &folder)
{
	std::vector<std::string> names;
	// The iterator gives no fixed order, hence the sort. It leaves out "." and "..", and throws if
	// the folder cannot be opened.
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

namespace {

// What lab/world --list says of a world, as configure kept it.
struct world_facts {
	std::string name;
	std::string way[2];                         // glibc's and musl's: "-", "resolve", "stub"
	std::map<std::string, std::string> goldens; // "musl-1.2.3" or "musl": the file
};

std::vector<world_facts> read_worlds()
{
	// A line holds a name, a systemd field that is read only to get past it, the two ways, and
	// then any number of goldens as key:file. The first colon splits a golden: "musl-1.2.3:report"
	// is filed under "musl-1.2.3".
	std::vector<world_facts> worlds;
	for (const std::string &line : lines_of(read_file(WORLDS_LIST))) {
		std::istringstream fields(line);
		world_facts w;
		std::string systemd;
		fields >> w.name >> systemd >> w.way[0] >> w.way[1];
		for (std::string golden; fields >> golden;)
			w.goldens[golden.substr(0, golden.find(':'))] = golden.substr(golden.find(':') + 1);
		worlds.push_back(w);
	}
	std::sort(worlds.begin(), worlds.end(),
	          [](const world_facts &a, const world_facts &b) { return a.name < b.name; });
	return worlds;
}

const std::vector<world_facts> &worlds()
{
	// Read at the first call and kept for the life of the program. The references that facts_of
	// gives lead into this vector, so it must not change.
	static const std::vector<world_facts> all = read_worlds();
	return all;
}

const world_facts &facts_of(const std::string &world)
{
	// What an unknown world gets: the test is marked as failed, but the caller goes on with empty
	// facts and has nothing to check for.
	static const world_facts none;
	for (const world_facts &w : worlds())
		if (w.name == world)
			return w;
	ADD_FAILURE() << "no world " << world << " in " << WORLDS_LIST << ": build again";
	return none;
}

} // namespace

std::vector<std::string> world_names()
{
	std::vector<std::string> names;
	for (const world_facts &w : worlds())
		names.push_back(w.name);
	return names;
}

diagnosis::text_file read_whole(const char *path, const std::string &text)
{
	// Builds the text_file of a successful read from a text in memory; no file is opened, and path
	// is only the name it goes by.
	diagnosis::text_file f{};
	f.path = path;
	f.state = diagnosis::file_state::read;
	f.bytes = text.c_str();
	f.size = text.size();
	return f;
}

std::vector<std::vector<std::string>> world_rows(const std::string &world, const std::string &name, bool *there)
{
	const std::string path = std::string(GOLDEN_DIR) + "/" + world + "/" + name;
	// A missing file and one of comments alone both give no rows; *there tells them apart for a
	// caller that passes it.
	if (there != nullptr)
		*there = access(path.c_str(), F_OK) == 0;
	std::vector<std::vector<std::string>> rows;
	for (const std::string &line : lines_of(read_file(path))) {
		std::istringstream words(line);
		std::vector<std::string> row;
		for (std::string w; words >> w;)
			row.push_back(w);
		// Blank lines, and lines whose first word starts with #, are not rows.
		if (!row.empty() && row[0][0] != '#')
			rows.push_back(row);
	}
	return rows;
}

const char *name_of(libc lib)
{
	return lib == libc::musl ? "musl" : "glibc";
}

std::string golden_path(const std::string &world, libc lib, const std::string &version)
{
	const std::map<std::string, std::string> &goldens = facts_of(world).goldens;
	const std::string folder = std::string(GOLDEN_DIR) + "/" + world + "/";
	// The golden of the exact version comes first, then the one for the whole library: for musl
	// 1.2.3 the keys are "musl-1.2.3" and "musl".
	for (const std::string &key : {std::string(name_of(lib)) + "-" + version, std::string(name_of(lib))})
		if (goldens.count(key) != 0)
			return folder + goldens.at(key);
	// Not a real file but a path that says what is lacking, so that a failed comparison shows it
	// in its message.
	return folder + "(no golden for " + name_of(lib) + " " + version + ")";
}

std::string lib_version::label() const
{
	return std::string(name_of(lib)) + " " + version;
}

bool lib_version::operator<(const lib_version &o) const
{
	// By library first, then by version as text, so "1.10" comes before "1.9". It serves to keep a
	// std::set and does not tell which version is newer.
	return std::make_pair(lib, version) < std::make_pair(o.lib, o.version);
}

bool lib_version::operator==(const lib_version &o) const
{
	return lib == o.lib && version == o.version;
}

namespace {

std::vector<lib_version> read_golden_versions()
{
	// The versions of the programs that this build runs in the worlds.
	std::set<lib_version> versions;
	// The fourth field is "-" for a program that can run here, and otherwise the reason why it
	// cannot; see programs_of.
	for (const std::vector<std::string> &program : tab_rows(PROGRAMS_LIST))
		if (program.size() > 3 && program[3] == "-")
			versions.insert({program[1] == "musl" ? libc::musl : libc::glibc, program[2]});
	for (const world_facts &w : worlds()) {
		for (const auto &golden : w.goldens) {
			// Split at the first hyphen: "musl-1.2.3" gives "1.2.3". A key without one stands for
			// the whole library and names no version.
			const std::size_t dash = golden.first.find('-');
			if (dash == std::string::npos)
				continue;
			versions.insert({golden.first.compare(0, dash, "musl") == 0 ? libc::musl : libc::glibc,
			                 golden.first.substr(dash + 1)});
		}
	}
	return {versions.begin(), versions.end()};
}

} // namespace

const std::vector<lib_version> &golden_versions()
{
	static const std::vector<lib_version> versions = read_golden_versions();
	return versions;
}

bool read_golden(const std::string &world, const lib_version &v, diagnosis::report *r)
{
	const std::string path = golden_path(world, v.lib, v.version);
	const std::string text = read_file(path);
	diagnosis::parse_error err{};
	const bool read = diagnosis::parse_report(text.data(), text.size(), r, &err);
	// The failure points to the file and line that the parser refused. It does not end the test,
	// so a caller must look at the result before it uses *r.
	EXPECT_TRUE(read) << path << ":" << err.line << ": " << err.what;
	return read;
}

std::vector<std::string> worlds_of(const diagnosis::cause &c)
{
	std::vector<std::string> worlds;
	// The list of worlds in a cause ends with a null pointer.
	for (int i = 0; c.worlds[i] != nullptr; i++)
		worlds.emplace_back(c.worlds[i]);
	return worlds;
}

std::vector<lib_version> versions_of(const diagnosis::resolver &r)
{
	std::vector<lib_version> named;
	// A resolver with an empty version stands for every known version of its library; otherwise
	// the text must be equal.
	for (const lib_version &v : golden_versions())
		if (name_of(v.lib) == std::string(r.lib) && (*r.version == '\0' || v.version == r.version))
			named.push_back(v);
	return named;
}

bool holds_for(const diagnosis::cause &c, const lib_version &v, const std::string &path)
{
	// The table ends at a resolver whose lib is null. The path and the version must match in the
	// same row: a match of each in different rows does not count.
	for (int i = 0; c.resolvers[i].lib != nullptr; i++)
		if (c.resolvers[i].path == path && has(versions_of(c.resolvers[i]), v))
			return true;
	return false;
}

std::string path_in(const std::string &world, libc lib)
{
	// The comparison serves as the index: 0 for glibc, 1 for musl. Only "stub" is reworded, and
	// what is neither word, such as "-", gives "".
	const std::string &way = facts_of(world).way[lib == libc::musl];
	return way == "resolve" ? way : way == "stub" ? "the stub" : "";
}

void expect_golden(const std::string &world, const std::string &report, libc lib,
                   const std::string &version)
{
	const std::string golden = golden_path(world, lib, version);
	// Compares with EXPECT_TRUE, so that a failure prints the diff and not two whole reports. What
	// is streamed is evaluated on failure only, so a match does not run diff.
	EXPECT_TRUE(report == read_file(golden))
	    << "the report differs from " << golden << ":\n" << diff_against(golden, report);
}

void expect_clean_report(const outcome &r, const std::string &world, libc lib, const std::string &version)
{
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	expect_golden(world, r.out, lib, version);
}

#ifdef READELF
std::string readelf(const std::vector<std::string> &options, const std::string &program)
{
	// --wide keeps each entry on one line, which the searches line by line below rely on.
	std::vector<std::string> argv = {READELF, "--wide"};
	argv.insert(argv.end(), options.begin(), options.end());
	argv.push_back(program);
	const outcome r = run(argv);
	EXPECT_EQ(r.status, 0) << r.err;
	// A failed readelf has already failed the test; the empty text then makes the callers find
	// nothing.
	return r.status == 0 ? r.out : "";
}

std::string interpreter_of(const std::string &program)
{
	const std::string marker = "[Requesting program interpreter: ";
	for (const std::string &line : lines_of(readelf({"--program-headers"}, program))) {
		const std::size_t at = line.find(marker);
		if (at != std::string::npos)
			return line.substr(at + marker.size(), line.rfind(']') - at - marker.size());
	}
	return "";
}

std::vector<std::string> needed_of(const std::string &program)
{
	std::vector<std::string> needed;
	for (const std::string &line : lines_of(readelf({"--dynamic"}, program))) {
		if (line.find("(NEEDED)") != std::string::npos)
			needed.push_back(line.substr(line.find('[')));
	}
	return needed;
}

namespace {

// The words of the dynamic section's entry tag ("(FLAGS_1)"), as either
// readelf prints them: binutils' put "Flags:" before them, LLVM's do not.
std::vector<std::string> dynamic_words(const std::string &dynamic, const std::string &tag)
{
	std::vector<std::string> words;
	for (const std::string &line : lines_of(dynamic)) {
		// The tag includes its parentheses, so "(FLAGS)" does not match the line of "(FLAGS_1)".
		const std::size_t at = line.find(tag);
		if (at == std::string::npos)
			continue;
		std::istringstream rest(line.substr(at + tag.size()));
		for (std::string w; rest >> w;)
			if (w != "Flags:")
				words.push_back(w);
	}
	return words;
}

} // namespace

void expect_hardened(const std::string &program, bool dynamic_glibc)
{
	SCOPED_TRACE(program);
	// A dynamic program imports __stack_chk_fail and names it among its dynamic symbols; a static
	// one holds the function itself, which only the full symbol table shows.
	const std::string symbols = readelf({dynamic_glibc ? "--dyn-syms" : "--syms"}, program);
	EXPECT_NE(readelf({"--program-headers"}, program).find("GNU_RELRO"), std::string::npos)
	    << "no read-only relocations";
	EXPECT_NE(symbols.find(" __stack_chk_fail"), std::string::npos) << "no stack protector";
	if (!dynamic_glibc)
		return;
	// binutils' readelf calls a PIE a "Position-Independent Executable
	// file", LLVM's a "Shared object file": both say DYN, and FLAGS_1 PIE.
	std::string type;
	for (const std::string &line : lines_of(readelf({"--file-header"}, program)))
		if (line.find("Type:") != std::string::npos)
			type = line;
	EXPECT_NE(type.find(" DYN ("), std::string::npos) << type;
	const std::string dynamic = readelf({"--dynamic"}, program);
	const std::vector<std::string> flags = dynamic_words(dynamic, "(FLAGS)"), flags_1 = dynamic_words(dynamic, "(FLAGS_1)");
	// Whole words are compared, so that NOW is not found inside another flag's name.
	EXPECT_TRUE(has(flags, std::string("BIND_NOW"))) << dynamic;
	EXPECT_TRUE(has(flags_1, std::string("NOW")) && has(flags_1, std::string("PIE"))) << "not position-independent, or not bound at start:\n" << dynamic;
#ifndef __clang__
	// glibc fortifies printf in C++ only for a compiler that has
	// __builtin_va_arg_pack, which GCC has and Clang has not: a Clang build
	// of this program has no fortified call to show.
	EXPECT_NE(symbols.find("_chk@GLIBC_"), std::string::npos) << "no fortified call";
#endif
}
#endif

// A test program that ran nothing but skips is Skipped to ctest, not
// Passed: a skip inside one ctest entry must not pass unseen.  Nor does
// an entry whose filter matches no test.
int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	const int status = RUN_ALL_TESTS();
	// Counts the tests that the filter let through. Running none would otherwise end in success.
	if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
		std::fprintf(stderr, "%s: no test matched the filter\n", argv[0]);
		return 1;
	}
	// A single skip is enough, even among tests that passed, to give skip_status; a failure keeps
	// its own status and is not hidden by a skip.
	if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return skip_status;
	return status;
}

std::vector<program_run> programs_of(const std::string &list, const std::string &missing)
{
	std::vector<program_run> programs;
	for (const std::vector<std::string> &f : tab_rows(list)) {
		// The fields are name, library, version, "-" or the reason why it cannot run, and then the
		// command, one argument to a field. A row without a command is dropped.
		if (f.size() < 5)
			continue;
		const libc lib = f[1] == "musl" ? libc::musl : libc::glibc;
		programs.push_back({lib, f[2], {f.begin() + 4, f.end()}, f[3] == "-" ? "" : f[3], f[0]});
	}
	// A list that is empty or cannot be read still gives one entry, with no command and with
	// missing as its reason, so the result is never empty.
	if (programs.empty())
		programs.push_back({libc::glibc, "", {}, missing, "none"});
	return programs;
}

void PrintTo(const program_run &program, std::ostream *os)
{
	*os << name_of(program.lib) << ' ' << program.version;
}

namespace {
// The list of programs that program is of: the build's, or the archives'.
std::vector<program_run> list_of([[maybe_unused]] const program_run &program)
{
	std::vector<program_run> list = programs_of(PROGRAMS_LIST, "");
#ifdef MUSL_PROGRAM
	// A program whose command is not in the build's list is taken to come from the archives. The
	// command identifies it, as it does in run_in_batch.
	if (std::none_of(list.begin(), list.end(),
	                 [&](const program_run &p) { return p.command == program.command; }))
		list = programs_of(ARCHIVES_DIR "/programs", "");
#endif
	return list;
}
} // namespace

std::string tag_of(const program_run &program)
{
	// Every character but letters, digits, dots and hyphens becomes an underscore: name "a b" with
	// version "1.2" gives "a_b-1.2". Programs run together need different tags, or logged_as would
	// mix their queries.
	std::string tag = program.name + "-" + program.version;
	std::replace_if(tag.begin(), tag.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-'; }, '_');
	return tag;
}

std::vector<std::string> logged_as(const std::string &log, const std::string &tag)
{
	std::vector<std::string> lines;
	for (const std::string &line : lines_of(log)) {
		// A line that does not parse is passed over; the rest keep the order of the log.
		lab::logged_query q;
		if (lab::parse_logged(line, &q) && q.tag == tag)
			lines.push_back(line);
	}
	return lines;
}

const batch_run &run_in_batch(const program_run &program, std::vector<tagged_run> *beside)
{
	// Results by command, kept for the life of the program, so that each command runs once however
	// many tests ask for it. A std::map does not move its elements, so the references handed out
	// stay good as others are added. Nothing locks it: calls must come from one thread at a time.
	static std::map<std::vector<std::string>, batch_run> runs;
	if (runs.count(program.command) > 0 && beside == nullptr)
		return runs[program.command];
	const char *dns_log = std::getenv("WORLD_DNS_LOG");
	std::vector<program_run> batch;
	// Where the result is already kept, batch stays empty and only the runs of beside are made.
	if (runs.count(program.command) == 0) {
		batch = list_of(program);
		// A program that already ran is left out too, so that its kept result is not replaced
		// under a reference given out earlier.
		batch.erase(std::remove_if(batch.begin(), batch.end(),
		                           [&](const program_run &p) {
			                           return !p.cannot.empty() || p.command.empty() || runs.count(p.command) > 0;
		                           }),
		            batch.end());
		// The program asked for is run even if no list has it or the filter above dropped it, so
		// that there is a result to return.
		if (std::none_of(batch.begin(), batch.end(),
		                 [&](const program_run &p) { return p.command == program.command; }))
			batch.push_back(program);
	}
	// The batch first and then beside, in their own orders: the loops after the join find their
	// results by position.
	std::vector<tagged_run> all;
	for (const program_run &p : batch)
		all.push_back({tag_of(p), p.command, "", {}});
	if (beside != nullptr)
		all.insert(all.end(), beside->begin(), beside->end());
	// Opening the file empties it, so that the log read below holds only the queries of this
	// round. It must happen before any thread starts.
	if (dns_log != nullptr)
		std::ofstream(dns_log, std::ios::trunc);
	// Each thread holds a reference into all and writes only its own result, so all must not grow
	// from here until the join.
	std::vector<std::thread> threads;
	for (tagged_run &t : all)
		threads.emplace_back([&t] {
			// env sets the tag for this one command. Setting it in this process would change it
			// for all the threads at once.
			std::vector<std::string> argv = {"/usr/bin/env", "WORLD_QUERY_TAG=" + t.tag};
			argv.insert(argv.end(), t.argv.begin(), t.argv.end());
			t.result = run(argv, stdout_to::capture, t.stdin_from);
		});
	// The results and the log are complete only when every command has ended, so nothing is read
	// before this.
	for (std::thread &t : threads)
		t.join();
	const std::string log = dns_log != nullptr ? read_file(dns_log) : "";
	for (std::size_t i = 0; i < batch.size(); i++) {
		std::string own;
		for (const std::string &line : logged_as(log, all[i].tag))
			own += line + "\n";
		// Keeps the outcome, the program's own log lines and the whole log of the round, which
		// also holds the queries of the others and of beside.
		runs[batch[i].command] = {all[i].result, own, log};
	}
	// The entries after the batch are those of beside, in the same order, and go back with their
	// results filled in.
	if (beside != nullptr)
		std::copy(all.begin() + static_cast<long>(batch.size()), all.end(), beside->begin());
	return runs[program.command];
}
