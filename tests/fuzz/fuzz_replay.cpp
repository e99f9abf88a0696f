// SPDX-License-Identifier: MIT
// A main for the fuzz target where libFuzzer is not at hand (GCC): it runs
// the target on every file named, or found in a folder named, and then on
// a fixed series of inputs, so that a run is repeatable.
//
//   TARGET [-runs=N] [-seed=S] [FILE | FOLDER]...
//
// The series mixes random bytes with seeds that have a few bytes changed,
// which reach deeper into the target than noise alone.  A failing input
// aborts the program with the target's message, and the input that did it
// is written to crash-input-PID in the current folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

using input = std::vector<std::uint8_t>;

constexpr std::size_t max_len = 512;

// The target's name, for what it says: the name it was run by.
const char *name = "fuzz";

input read_input(const std::string &path)
{
	input in;
	FILE *f = std::fopen(path.c_str(), "rb");
	if (f == nullptr) {
		std::fprintf(stderr, "%s: %s: %s\n", name, path.c_str(), std::strerror(errno));
		std::exit(1);
	}
	for (int c; (c = std::getc(f)) != EOF;)
		in.push_back(static_cast<std::uint8_t>(c));
	std::fclose(f);
	return in;
}

// The regular files of a folder, sorted, or the path itself.
std::vector<std::string> files_in(const std::string &path)
{
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
		return {path};
	std::vector<std::string> files;
	while (const dirent *e = readdir(dir)) {
		const std::string file = path + "/" + e->d_name;
		struct stat st {};
		if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
			files.push_back(file);
	}
	closedir(dir);
	std::sort(files.begin(), files.end());
	return files;
}

// splitmix64: the same series on every machine, unlike the standard
// library's distributions.
std::uint64_t next_random(std::uint64_t &state)
{
	std::uint64_t z = state += 0x9e3779b97f4a7c15;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
	z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
	return z ^ (z >> 31);
}

input next_input(std::uint64_t &state, const std::vector<input> &seeds)
{
	input in;
	if (!seeds.empty() && next_random(state) % 2 == 0) {
		in = seeds[next_random(state) % seeds.size()];
		const std::uint64_t changes = 1 + next_random(state) % 4;
		for (std::uint64_t i = 0; i < changes && !in.empty(); i++)
			in[next_random(state) % in.size()] = static_cast<std::uint8_t>(next_random(state));
		return in;
	}
	in.resize(next_random(state) % max_len);
	for (std::uint8_t &b : in)
		b = static_cast<std::uint8_t>(next_random(state));
	return in;
}

// The input being run, written out by the handler below when the target
// aborts or crashes on it, so that it can be replayed.
const input *current = nullptr;
char crash_file[64];

extern "C" void save_current(int sig)
{
	const int fd = open(crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0 && current != nullptr) {
		(void)!write(fd, current->data(), current->size());
		close(fd);
		const char said[] = ": the failing input is in ";
		(void)!write(STDERR_FILENO, name, std::strlen(name));
		(void)!write(STDERR_FILENO, said, sizeof said - 1);
		(void)!write(STDERR_FILENO, crash_file, std::strlen(crash_file));
		(void)!write(STDERR_FILENO, "\n", 1);
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

void run_one(const input &in)
{
	current = &in;
	LLVMFuzzerTestOneInput(in.data(), in.size());
	current = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
	long runs = 0;
	std::uint64_t seed = 1;
	if (argc > 0) {
		const char *slash = std::strrchr(argv[0], '/');
		name = slash != nullptr ? slash + 1 : argv[0];
	}
	std::vector<std::string> paths;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg.rfind("-runs=", 0) == 0)
			runs = std::strtol(arg.c_str() + 6, nullptr, 10);
		else if (arg.rfind("-seed=", 0) == 0)
			seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
		else if (arg.rfind('-', 0) != 0)
			paths.push_back(arg);
		// Any other flag is libFuzzer's, and means nothing here.
	}

	std::snprintf(crash_file, sizeof crash_file, "crash-input-%ld", static_cast<long>(getpid()));
	for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
		signal(sig, save_current);

	std::vector<input> seeds;
	for (const std::string &path : paths) {
		for (const std::string &file : files_in(path)) {
			seeds.push_back(read_input(file));
			run_one(seeds.back());
		}
	}
	std::uint64_t state = seed;
	for (long i = 0; i < runs; i++)
		run_one(next_input(state, seeds));
	// On stderr: a target may send its own output to /dev/null.
	std::fprintf(stderr, "%s: %zu files and %ld generated inputs passed\n", name, seeds.size(), runs);
	return 0;
}
