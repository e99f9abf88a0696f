// SPDX-License-Identifier: MIT
// Tests of what a user gets besides the report: a program that loads the C
// library alone, a manual page that renders cleanly and installs where man
// finds it, and a README whose sample, codes and causes say what the
// program really prints.  None of them needs a resolver world.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report.h"
#include "support.h"

namespace {

const std::string man_page = std::string(SOURCE_DIR) + "/test_resolve_host.1";
const std::string explain_man_page = std::string(SOURCE_DIR) + "/explain_resolver_report.1";
const std::string readme = std::string(SOURCE_DIR) + "/README.md";
const std::string docs = std::string(SOURCE_DIR) + "/docs/";

// The README, the contributors' one, and the documents of docs/.
const std::vector<std::string> documents = {readme, std::string(SOURCE_DIR) + "/tests/README.md",
                                            std::string(SOURCE_DIR) + "/tests/reference.md",
                                            std::string(SOURCE_DIR) + "/tests/fuzz/README.md",
                                            std::string(SOURCE_DIR) + "/lab/README.md",
                                            std::string(SOURCE_DIR) + "/diagnosis/README.md",
                                            std::string(SOURCE_DIR) + "/release/README.md",
                                            std::string(SOURCE_DIR) + "/bench/README.md",
                                            docs + "causes.md",  docs + "cluster.md",
                                            docs + "explain.md", docs + "platforms.md",
                                            docs + "release.md", docs + "report.md"};

// A document's lines from the one after marker on.
std::vector<std::string> lines_after(const std::string &path, const std::string &marker)
{
	const std::vector<std::string> lines = lines_of(read_file(path));
	for (std::size_t i = 0; i < lines.size(); i++) {
		if (lines[i] == marker)
			return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
	}
	ADD_FAILURE() << path << " has no line " << marker;
	return {};
}

// The fenced block that starts the lines, without its fences.
std::string fenced(const std::vector<std::string> &after)
{
	EXPECT_GE(after.size(), 2u);
	if (after.size() < 2 || after[0] != "```") {
		ADD_FAILURE() << "no fenced block after the marker";
		return "";
	}
	std::string block;
	std::size_t i = 1;
	for (; i < after.size() && after[i] != "```"; i++)
		block += after[i] + "\n";
	EXPECT_LT(i, after.size()) << "the block is not closed";
	return block;
}

#ifdef READELF
TEST(Program, NeedsOnlyTheCLibrary)
{
	// On arm64 the stack protector's guard is the loader's, which is glibc's
	// too.
	std::vector<std::string> glibc = {"[libc.so.6]"};
#ifdef __aarch64__
	glibc.push_back("[ld-linux-aarch64.so.1]");
#endif
	for (const char *program : {PROGRAM, EXPLAIN})
		EXPECT_EQ(needed_of(program), glibc) << program;
}

// As Debian hardens its own programs; the static musl ones, which Debian's
// musl-gcc cannot link as position-independent, have no fortified calls
// either (musl has none).
TEST(Program, IsHardenedAsDebianBuildsItsOwn)
{
	for (const char *program : {PROGRAM, EXPLAIN})
		expect_hardened(program, true);
#ifdef MUSL_PROGRAM
	SKIP_WITHOUT_MUSL();
	for (const char *program : {MUSL_STATIC_PROGRAM, MUSL_STATIC_EXPLAIN})
		expect_hardened(program, false);
#endif
}
#endif

#ifdef MUSL_PROGRAM
// As programs on Alpine: musl's loader, which is its C library too, and
// says so when run alone.  Its name carries the machine's architecture
// (ld-musl-x86_64.so.1, ld-musl-aarch64.so.1).
TEST(MuslProgram, DynamicNeedsMuslsLoaderAndLibcAlone)
{
	SKIP_WITHOUT_MUSL();
	const std::string loader = interpreter_of(MUSL_PROGRAM);
	EXPECT_EQ(interpreter_of(MUSL_EXPLAIN), loader);
	const std::string prefix = "/lib/ld-musl-", suffix = ".so.1";
	EXPECT_TRUE(loader.size() > prefix.size() + suffix.size() && loader.rfind(prefix, 0) == 0 &&
	            loader.compare(loader.size() - suffix.size(), suffix.size(), suffix) == 0)
	    << loader;
	const outcome alone = run({loader});
	EXPECT_EQ(alone.err.rfind("musl libc (", 0), 0u) << alone.err;
	for (const char *program : {MUSL_PROGRAM, MUSL_EXPLAIN})
		EXPECT_EQ(needed_of(program), std::vector<std::string>{"[libc.so]"}) << program;
}

TEST(MuslProgram, StaticNeedsNoLoaderAndNoLibrary)
{
	SKIP_WITHOUT_MUSL();
	for (const char *program : {MUSL_STATIC_PROGRAM, MUSL_STATIC_EXPLAIN}) {
		const std::string headers = readelf({"--program-headers"}, program);
		ASSERT_NE(headers.find("LOAD"), std::string::npos) << headers;
		EXPECT_EQ(headers.find("INTERP"), std::string::npos) << headers;
		EXPECT_EQ(headers.find("DYNAMIC"), std::string::npos) << headers;
	}
}

// A C++ runtime linked in, statically or not, would bring or ask for the
// symbols of its exceptions, allocation, type information or library.
// (__cxa_finalize and __cxa_atexit are the C library's.)
TEST(MuslProgram, NoCxxRuntimeInEither)
{
	SKIP_WITHOUT_MUSL();
	const char *const runtime_prefixes[] = {
	    "__cxa_throw", "__cxa_begin_catch", "__cxa_guard_", "__cxa_pure_virtual",
	    "__gxx_personality", "_ZSt", "_ZNSt", "_ZNKSt", "_Znw", "_Zna", "_Zdl", "_Zda",
	    "_ZTI", "_ZN9__gnu_cxx", "_ZN10__cxxabiv1", "_Unwind_"};
	for (const char *program :
	     {MUSL_PROGRAM, MUSL_STATIC_PROGRAM, MUSL_EXPLAIN, MUSL_STATIC_EXPLAIN}) {
		SCOPED_TRACE(program);
		const std::vector<std::string> lines = lines_of(readelf({"--syms"}, program));
		ASSERT_GT(lines.size(), 10u) << "no symbols to look at";
		for (const std::string &line : lines) {
			const std::string symbol = line.substr(line.rfind(' ') + 1);
			for (const char *prefix : runtime_prefixes)
				EXPECT_NE(symbol.rfind(prefix, 0), 0u) << line;
		}
	}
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
	argv.push_back(explain_man_page);

	const outcome r = run(argv);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, ManPage, testing::Values("", "utf8", "ascii"),
                         [](const auto &info) {
	                         return *info.param ? std::string(info.param) : "default";
                         });

struct built {
	const char *label;
	const char *build_dir;
	const char *program;
	const char *explain;
	libc lib;
};

class Install : public testing::TestWithParam<built> {};

// The source's page, as installed: the version in its title line.
std::string versioned(const std::string &page)
{
	std::string text = read_file(page);
	const std::string source = " test_resolve_host \"User Commands\"";
	const std::size_t at = text.find(source);
	if (at != std::string::npos && at < text.find('\n'))
		text.replace(at, source.size(), " \"test_resolve_host " VERSION "\" \"User Commands\"");
	return text;
}

TEST_P(Install, PutsProgramAndManPageWhereManFindsThem)
{
#ifdef MUSL_PROGRAM
	if (GetParam().lib == libc::musl)
		SKIP_WITHOUT_MUSL();
#endif
	const temp_folder folder("install");
	ASSERT_NE(folder.path, "");
	const std::string &prefix = folder.path;
	const outcome installed =
	    run({CMAKE_COMMAND, "--install", GetParam().build_dir, "--prefix", prefix});
	ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

	EXPECT_EQ(read_file(prefix + "/bin/test_resolve_host"), read_file(GetParam().program));
	EXPECT_EQ(read_file(prefix + "/bin/explain_resolver_report"), read_file(GetParam().explain));
	EXPECT_EQ(read_file(prefix + "/share/man/man1/test_resolve_host.1"), versioned(man_page));
	EXPECT_EQ(read_file(prefix + "/share/man/man1/explain_resolver_report.1"),
	          versioned(explain_man_page));

	// Both pages, one after the other.
	const outcome shown =
	    run({"/usr/bin/env", "MANPAGER=cat", "MANWIDTH=80", MAN, "-M", prefix + "/share/man", "1",
	         "test_resolve_host", "explain_resolver_report"});
	EXPECT_EQ(shown.status, 0) << shown.err;
	const std::size_t second = shown.out.find("EXPLAIN_RESOLVER_REPORT(1)");
	ASSERT_NE(second, std::string::npos) << shown.out;
	const std::string first = shown.out.substr(0, second);
	EXPECT_NE(first.find("TEST_RESOLVE_HOST(1)"), std::string::npos) << shown.out;
	EXPECT_NE(first.find("DIAGNOSTICS"), std::string::npos) << shown.out;
	for (const std::string &page : {first, shown.out.substr(second)}) {
		EXPECT_NE(page.find("EXIT STATUS"), std::string::npos) << page;
		EXPECT_NE(page.find("test_resolve_host " VERSION), std::string::npos) << page;
	}
}

std::vector<built> every_build()
{
	return {
	    {"glibc", BUILD_DIR, PROGRAM, EXPLAIN, libc::glibc},
#ifdef MUSL_PROGRAM
	    {"musl", MUSL_BUILD_DIR, MUSL_PROGRAM, MUSL_EXPLAIN, libc::musl},
#endif
	};
}

INSTANTIATE_TEST_SUITE_P(Builds, Install, testing::ValuesIn(every_build()),
                         [](const auto &info) { return std::string(info.param.label); });

// The Kubernetes manifests: each a whole object of its kind, in plain YAML
// (two blanks an indent, no tab), running the image of this version as
// nobody, with the DNS of a pod (the Job) or of its node (the DaemonSet).
TEST(Manifests, RunTheImageOfThisVersionWithTheirDns)
{
	struct manifest {
		const char *file;               // under the source folder
		std::vector<std::string> lines; // each the whole of a line, blanks aside
		bool deployed;                  // of deploy/, for a cluster
	};
	const std::vector<std::string> both = {
	    "image: REGISTRY/test_resolve_host:" VERSION, "command: [\"/explain_resolver_report\"]",
	    "fieldPath: spec.nodeName", "runAsNonRoot: true", "runAsUser: 65534", "runAsGroup: 65534", "fsGroup: 65534",
	    "readOnlyRootFilesystem: true"};
	const manifest table[] = {
	    {"deploy/job.yaml",
	     {"apiVersion: batch/v1", "kind: Job", "restartPolicy: Never", "dnsPolicy: ClusterFirst",
	      "args: [\"--run\", \"--here\", \"--pod\", \"$(POD_NAME)\", \"--node\", \"$(NODE_NAME)\"]",
	      "fieldPath: metadata.name"},
	     true},
	    {"deploy/daemonset.yaml",
	     {"apiVersion: apps/v1", "kind: DaemonSet", "hostNetwork: true", "dnsPolicy: Default",
	      "args: [\"--run\", \"--here\", \"--watch\", \"60\", \"--json\", \"--probe\", \"5\", \"--node\", \"$(NODE_NAME)\", \"--listen\", "
	      "\"0.0.0.0:9109\"]", "path: /-/healthy", "port: metrics",
	      "containerPort: 9109", "prometheus.io/scrape: \"true\"", "prometheus.io/port: \"9109\""},
	     true},
	    // The tests' Pod, played by podman in a world.
	    {"deploy/checks/pod.yaml",
	     {"apiVersion: v1", "kind: Pod", "restartPolicy: Never", "dnsPolicy: None",
	      "image: localhost/test_resolve_host:" VERSION, "command: [\"/test_resolve_host\"]",
	      "value: \"5\""},
	     false},
	};
	for (const manifest &m : table) {
		SCOPED_TRACE(m.file);
		const std::string text = read_file(std::string(SOURCE_DIR) + "/" + m.file);
		ASSERT_FALSE(text.empty());
		std::vector<std::string> got;
		for (const std::string &line : lines_of(text)) {
			EXPECT_EQ(line.find('\t'), std::string::npos) << line;
			const std::size_t start = line.find_first_not_of(' ');
			if (start == std::string::npos || line[start] == '#')
				continue;
			EXPECT_EQ(start % 2, 0u) << line;
			std::string item = line.substr(start);
			if (item.rfind("- ", 0) == 0)
				item = item.substr(2);
			got.push_back(item);
		}
		std::vector<std::string> wanted = m.lines;
		if (m.deployed)
			wanted.insert(wanted.end(), both.begin(), both.end());
		for (const std::string &line : wanted)
			EXPECT_TRUE(has(got, line)) << "no line \"" << line << "\"";
	}
}

#ifdef MANIFEST_TOOLS
// Against the API's published schemas, unknown fields included
// (deploy/checks/validate-manifests): the manifests pass, and each fault of a
// table fails, naming what is wrong.  One run for all: most of its time
// is tsc's start.  The plain build's alone: the check is a script's.
TEST(Manifests, MeetTheKubernetesSchemasUnknownFieldsIncluded)
{
	if (std::string(MANIFEST_TOOLS).empty())
		GTEST_SKIP() << "SKIPPED: " << MANIFEST_TOOLS_SKIP;
	const std::string daemonset = read_file(std::string(SOURCE_DIR) + "/deploy/daemonset.yaml");
	const std::string job = read_file(std::string(SOURCE_DIR) + "/deploy/job.yaml");
	struct fault {
		std::string manifest;
		const char *line; // replaced
		const char *by;
		const char *said;
	};
	const fault table[] = {
	    {daemonset, "      dnsPolicy: Default\n", "      dnsPolicy: Default\n      hostNetwrk: true\n",
	     "'\"hostNetwrk\"' does not exist in type 'PodSpec'"},
	    {daemonset, "              containerPort: 9109\n", "              containerPort: 9109\n              hostPrt: 9109\n",
	     "'\"hostPrt\"' does not exist in type 'ContainerPort'"},
	    {job, "  backoffLimit: 0\n", "  backoffLimit: none\n", "backoffLimit must be integer"},
	    {job, "              memory: 16Mi\n            limits:", "              memory: lots\n            limits:",
	     "memory must match format \"quantity\""},
	    {job, "apiVersion: batch/v1\n", "apiVersion: batch/v2\n", "no schema known for batch/v2 Job"},
	};
	std::vector<std::string> argv = {"/usr/bin/env", "node",
	                                 std::string(SOURCE_DIR) + "/deploy/checks/validate-manifests", MANIFEST_TOOLS};
	const std::vector<std::string> good = {"deploy/daemonset.yaml", "deploy/job.yaml", "deploy/checks/pod.yaml"};
	for (const std::string &file : good)
		argv.push_back(std::string(SOURCE_DIR) + "/" + file);
	const temp_folder dir("manifests");
	for (std::size_t i = 0; i < std::size(table); i++) {
		std::string text = table[i].manifest;
		const std::size_t at = text.find(table[i].line);
		ASSERT_NE(at, std::string::npos) << table[i].line;
		text.replace(at, std::string(table[i].line).size(), table[i].by);
		argv.push_back(dir.path + "/fault-" + std::to_string(i) + ".yaml");
		std::ofstream(argv.back()) << text;
	}
	const outcome r = run(argv);
	EXPECT_EQ(r.status, 1) << r.out << r.err;
	const std::vector<std::string> lines = lines_of(r.out);
	ASSERT_EQ(lines.size(), good.size() + std::size(table)) << r.out << r.err;
	for (std::size_t i = 0; i < good.size(); i++)
		EXPECT_NE(lines[i].find(": a valid "), std::string::npos) << lines[i];
	for (std::size_t i = 0; i < std::size(table); i++)
		EXPECT_NE(lines[good.size() + i].find(table[i].said), std::string::npos)
		    << table[i].by << ": " << lines[good.size() + i];
}
#endif

#ifdef MUSL_PROGRAM
// A static glibc program would still load glibc's NSS modules, so only the
// musl toolchain may link statically; configure says so and stops.
TEST(Configure, StaticWithoutMuslStopsAndSaysWhy)
{
	const temp_folder folder("static-glibc");
	ASSERT_NE(folder.path, "");

	const outcome r = run({CMAKE_COMMAND, "-S", SOURCE_DIR, "-B", folder.path, "-DSTATIC=ON"});

	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("STATIC=ON needs the musl toolchain"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("cmake/musl.cmake"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("NSS"), std::string::npos) << r.err;
}
#endif

// A world's name goes into ctest entries' names and to lab/world: a
// folder whose name cannot stops configure, naming itself and the rule.
// A world is a folder with a hosts file, as lab/world --list tells.
TEST(Configure, TakesOnlyWorldNamesThatTheHarnessTakes)
{
	const temp_folder worlds("worlds");
	ASSERT_NE(worlds.path, "");
	const std::string check = std::string(SOURCE_DIR) + "/lab/worlds.cmake";
	const std::string make = R"(cd "$1" && mkdir two-words ipv4_only no-hosts &&
touch two-words/hosts ipv4_only/hosts a-file)";
	ASSERT_EQ(run({"/bin/sh", "-c", make, "sh", worlds.path}).status, 0);

	const outcome taken = run({CMAKE_COMMAND, "-DDIR=" + worlds.path, "-P", check});
	EXPECT_EQ(taken.status, 0) << taken.err;
	EXPECT_EQ(taken.err, "ipv4_only;two-words\n");

	for (const char *name : {"two words", "two.words"}) {
		const std::string folder = worlds.path + "/" + name;
		ASSERT_EQ(run({"/bin/mkdir", folder}).status, 0);
		const outcome refused = run({CMAKE_COMMAND, "-DDIR=" + worlds.path, "-P", check});
		EXPECT_NE(refused.status, 0);
		// CMake folds a message's lines.
		std::string said;
		for (const std::string &line : lines_of(refused.err))
			said += line.substr(std::min(line.find_first_not_of(' '), line.size())) + " ";
		EXPECT_NE(said.find(folder + ": a world's folder name may hold only letters, "
		                                    "digits, '-' and '_'"),
		          std::string::npos)
		    << said;
		ASSERT_EQ(run({"/bin/rmdir", folder}).status, 0);
	}
}

// The fenced block after the marker is the named file, byte for byte.
TEST(Readme, SampleIsAGoldenReport)
{
	const std::string world = "offline";
	expect_golden(world, fenced(lines_after(docs + "report.md",
	                                        "<!-- sample: lab/worlds/" + world + "/report.golden -->")));
}

// The README's front door shows a part of a report and of its
// explanation: each block is whole lines of what the programs print.
TEST(Readme, ExcerptsAreWhatTheProgramsPrint)
{
	const std::string golden = std::string(SOURCE_DIR) + "/lab/worlds/aaaa-servfail/report.golden";
	const outcome explained = run({EXPLAIN}, stdout_to::capture, golden);
	ASSERT_EQ(explained.status, 1) << explained.err;
	const struct {
		std::string marker, source;
	} excerpts[] = {
	    {"<!-- excerpt: lab/worlds/aaaa-servfail/report.golden -->", read_file(golden)},
	    {"<!-- excerpt: explain_resolver_report < lab/worlds/aaaa-servfail/report.golden -->",
	     explained.out},
	};
	for (const auto &e : excerpts) {
		const std::string block = fenced(lines_after(readme, e.marker));
		EXPECT_GT(std::count(block.begin(), block.end(), '\n'), 10) << e.marker;
		const std::size_t at = ("\n" + e.source).find("\n" + block);
		EXPECT_NE(at, std::string::npos) << e.marker << "\n" << block;
	}
}

// A front door: at most 300 lines, the two commands in the first screen.
TEST(Readme, IsAFrontDoor)
{
	const std::vector<std::string> lines = lines_of(read_file(readme));
	EXPECT_LE(lines.size(), 300u);
	const auto commands = std::find(lines.begin(), lines.end(), "tests/run-all");
	ASSERT_NE(commands, lines.end());
	EXPECT_LT(commands - lines.begin(), 24);
}

// A markdown table's rows after its header and rule, as trimmed cells.  A
// row without the table's number of columns fails the test and is left out.
std::vector<std::vector<std::string>> readme_table(const std::string &marker,
                                                   std::size_t columns)
{
	const std::vector<std::string> after = lines_after(docs + "causes.md", marker);
	std::vector<std::vector<std::string>> rows;
	for (std::size_t i = 2; i < after.size() && after[i].rfind('|', 0) == 0; i++) {
		std::vector<std::string> cells;
		std::istringstream row(after[i].substr(1));
		for (std::string cell; std::getline(row, cell, '|');)
			cells.push_back(cell.substr(1, cell.size() - 2));
		EXPECT_EQ(cells.size(), columns) << after[i];
		if (cells.size() == columns)
			rows.push_back(cells);
	}
	EXPECT_FALSE(rows.empty()) << "the table after " << marker << " has no rows";
	return rows;
}

std::vector<std::string> split(const std::string &s, const std::string &by)
{
	std::vector<std::string> parts;
	for (std::size_t at = 0;;) {
		const std::size_t next = s.find(by, at);
		parts.push_back(s.substr(at, next - at));
		if (next == std::string::npos)
			return parts;
		at = next + by.size();
	}
}

// A C library as the table of codes names it: "musl 1.2.3".
lib_version parse_lib(const std::string &text)
{
	const std::size_t blank = text.find(' ');
	const std::string name = text.substr(0, blank);
	if (name != "glibc" && name != "musl")
		ADD_FAILURE() << "not a C library: " << text;
	return {name == "musl" ? libc::musl : libc::glibc,
	        blank == std::string::npos ? "" : text.substr(blank + 1)};
}

const std::string codes_marker = "<!-- codes: lab/worlds -->";

// The table of codes: a row a code and the C library versions that give
// one message for it, "glibc 2.36, glibc 2.41".
struct code_row {
	std::string code;
	std::vector<lib_version> libs;
	std::string message;
};

std::vector<code_row> code_rows()
{
	std::vector<code_row> rows;
	for (const auto &cells : readme_table(codes_marker, 3)) {
		code_row row = {cells[0], {}, cells[2]};
		for (const std::string &item : split(cells[1], ", "))
			row.libs.push_back(parse_lib(item));
		rows.push_back(row);
	}
	return rows;
}

// The C library versions that the README explains, in the order that the
// table of codes first names them: those are the ones the tests check.
std::vector<lib_version> read_explained_libs()
{
	std::vector<lib_version> libs;
	for (const code_row &row : code_rows()) {
		for (const lib_version &lib : row.libs) {
			EXPECT_NE(lib.version, "") << "the table of codes names versions: " << lib.label();
			if (!has(libs, lib))
				libs.push_back(lib);
		}
	}
	return libs;
}

// Read once: every cause asks.
const std::vector<lib_version> &explained_libs()
{
	static const std::vector<lib_version> libs = read_explained_libs();
	return libs;
}

// The README explains the versions of the worlds' goldens, and those that
// the tests run where they know them.
TEST(Readme, CodeTableHasEveryVersionOfTheGoldens)
{
	for (const lib_version &v : golden_versions())
		EXPECT_TRUE(has(explained_libs(), v)) << "no row for " << v.label();
}

// Every code that a golden report fails with, and the message it prints for
// it, for every C library and version.
TEST(Readme, CodeTableGivesTheMessagesOfEveryGolden)
{
	std::map<std::pair<int, std::string>, std::string> messages; // code, library
	for (const code_row &row : code_rows())
		for (const lib_version &lib : row.libs)
			messages[{std::stoi(row.code), lib.label()}] = row.message;
	for (const std::string &world : world_names()) {
		for (const lib_version &lib : explained_libs()) {
			diagnosis::report r{};
			if (!read_golden(world, lib, &r))
				continue;
			for (int i = 0; i < diagnosis::case_count; i++) {
				const diagnosis::case_result &c = r.cases[i];
				if (!c.failed)
					continue;
				SCOPED_TRACE(std::string(diagnosis::cases[i].title) + " in world " + world +
				             " with " + lib.label());
				ASSERT_EQ(messages.count({c.code, lib.label()}), 1u) << "no row for " << c.code;
				EXPECT_EQ(messages.at({c.code, lib.label()}), c.message);
			}
		}
	}
}

// The width of a terminal that less shows them in, outside code blocks,
// counted in characters: every document.
// What the README says the first command needs is what release-matrix
// installs into a fresh root of Debian before it runs that command there.
TEST(Readme, NamesWhatTheFirstCommandNeeds)
{
	const std::string readme = read_file(SOURCE_DIR "/README.md");
	const std::string matrix = read_file(SOURCE_DIR "/release/release-matrix");
	const std::string install = "apt-get install -y --no-install-recommends ";
	const std::size_t at = matrix.find(install + "g++");
	ASSERT_NE(at, std::string::npos) << "release-matrix installs no g++";
	const std::string packages = matrix.substr(at + install.size(), matrix.find(';', at) - at - install.size());
	std::string said = readme.substr(0, readme.find("\n\n", readme.find("The first command needs")));
	std::replace(said.begin(), said.end(), '\n', ' ');
	ASSERT_NE(said.find("The first command needs"), std::string::npos) << readme.substr(0, 2000);
	std::istringstream words(packages);
	for (std::string package; words >> package;)
		EXPECT_NE(said.find("`" + package + "`"), std::string::npos) << package << " in " << said;
	EXPECT_NE(said.find("Perl"), std::string::npos) << said;
}

TEST(Readme, LinesFitATerminal)
{
	constexpr std::size_t columns = 100;
	for (const std::string &path : documents) {
		bool in_code = false;
		const std::vector<std::string> lines = lines_of(read_file(path));
		for (std::size_t i = 0; i < lines.size(); i++) {
			const std::string &line = lines[i];
			if (line.rfind("```", 0) == 0)
				in_code = !in_code;
			const auto width = static_cast<std::size_t>(std::count_if(
			    line.begin(), line.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
			EXPECT_TRUE(in_code || width <= columns) << path << ":" << i + 1 << ": " << line;
		}
	}
}

// The README's table of versions is made from release/programs, and what
// release/programs says of this machine's release is what the build found.
TEST(Readme, VersionTableIsMadeFromTheProgramsList)
{
	const outcome r = run({std::string(SOURCE_DIR) + "/release/programs-readme", "--check"});
	EXPECT_EQ(r.status, 0) << r.err;
	std::string codename;
	for (const std::string &line : lines_of(read_file("/etc/os-release")))
		if (line.rfind("VERSION_CODENAME=", 0) == 0)
			codename = line.substr(line.find('=') + 1);
	bool listed = false;
	for (const std::string &line : lines_of(read_file(std::string(SOURCE_DIR) + "/release/programs"))) {
		std::istringstream fields(line);
		std::string kind, name, number, glibc, musl;
		if (!(fields >> kind >> name >> number >> glibc >> musl) || kind != "release" || name != codename)
			continue;
		listed = true;
		EXPECT_EQ(glibc, GLIBC_VERSION) << line;
#ifdef MUSL_VERSION
		if (std::string(MUSL_VERSION) != "unknown") {
			EXPECT_EQ(musl, MUSL_VERSION) << line;
		}
#endif
	}
	if (!listed)
		std::printf("this machine's release (%s) is not in release/programs\n", codename.c_str());
}

// Every link of a document leads to a file, and one to a heading to a
// heading of its document, by the anchors that web pages give headings:
// lower case, spaces as hyphens, punctuation gone.
TEST(Readme, LinksLeadToItsHeadings)
{
	int all = 0;
	for (const std::string &path : documents) {
		SCOPED_TRACE(path);
		int links = 0;
		EXPECT_EQ(broken_links(path, &links), std::vector<std::string>{});
		all += links;
	}
	EXPECT_GT(all, 50);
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

} // namespace
