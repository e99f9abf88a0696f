// Tests of what a user gets besides the report: a program that loads the C
// library alone, a manual page that renders cleanly and installs where man
// finds it, and a README whose sample, codes and causes say what the
// program really prints.  None of them needs a resolver world.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string man_page = std::string(SOURCE_DIR) + "/test_resolve_host.1";
const std::string readme = std::string(SOURCE_DIR) + "/README.md";

// The text between the first pair of backquotes in s, or "".
std::string backquoted(const std::string &s)
{
	const std::size_t open = s.find('`');
	const std::size_t close = open == std::string::npos ? open : s.find('`', open + 1);
	return close == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
}

// The README's lines from the one after marker on.
std::vector<std::string> readme_after(const std::string &marker)
{
	const std::vector<std::string> lines = lines_of(read_file(readme));
	for (std::size_t i = 0; i < lines.size(); i++) {
		if (lines[i] == marker)
			return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
	}
	ADD_FAILURE() << "README.md has no line " << marker;
	return {};
}

#ifdef READELF
TEST(Program, NeedsOnlyTheCLibrary)
{
	EXPECT_EQ(needed_of(PROGRAM), std::vector<std::string>{"[libc.so.6]"});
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
	const std::string prefix = "/lib/ld-musl-", suffix = ".so.1";
	EXPECT_TRUE(loader.size() > prefix.size() + suffix.size() && loader.rfind(prefix, 0) == 0 &&
	            loader.compare(loader.size() - suffix.size(), suffix.size(), suffix) == 0)
	    << loader;
	const outcome alone = run({loader});
	EXPECT_EQ(alone.err.rfind("musl libc (", 0), 0u) << alone.err;
	EXPECT_EQ(needed_of(MUSL_PROGRAM), std::vector<std::string>{"[libc.so]"});
}

TEST(MuslProgram, StaticNeedsNoLoaderAndNoLibrary)
{
	SKIP_WITHOUT_MUSL();
	const std::string headers = readelf({"--program-headers"}, MUSL_STATIC_PROGRAM);
	ASSERT_NE(headers.find("LOAD"), std::string::npos) << headers;
	EXPECT_EQ(headers.find("INTERP"), std::string::npos) << headers;
	EXPECT_EQ(headers.find("DYNAMIC"), std::string::npos) << headers;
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
	for (const char *program : {MUSL_PROGRAM, MUSL_STATIC_PROGRAM}) {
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
	libc lib;
};

class Install : public testing::TestWithParam<built> {};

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
	EXPECT_EQ(read_file(prefix + "/share/man/man1/test_resolve_host.1"), read_file(man_page));

	const outcome shown = run({"/usr/bin/env", "MANPAGER=cat", "MANWIDTH=80", MAN, "-M",
	                           prefix + "/share/man", "1", "test_resolve_host"});
	EXPECT_EQ(shown.status, 0) << shown.err;
	EXPECT_NE(shown.out.find("TEST_RESOLVE_HOST(1)"), std::string::npos) << shown.out;
	EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << shown.out;
	EXPECT_NE(shown.out.find("DIAGNOSTICS"), std::string::npos) << shown.out;
}

std::vector<built> every_build()
{
	return {
	    {"glibc", BUILD_DIR, PROGRAM, libc::glibc},
#ifdef MUSL_PROGRAM
	    {"musl", MUSL_BUILD_DIR, MUSL_PROGRAM, libc::musl},
#endif
	};
}

INSTANTIATE_TEST_SUITE_P(Builds, Install, testing::ValuesIn(every_build()),
                         [](const auto &info) { return std::string(info.param.label); });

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

// A world's name goes into ctest entries' names and to tests/world: a
// folder whose name cannot stops configure, naming itself and the rule.
TEST(Configure, TakesOnlyWorldNamesThatTheHarnessTakes)
{
	const temp_folder worlds("worlds");
	ASSERT_NE(worlds.path, "");
	const std::string check = std::string(SOURCE_DIR) + "/tests/worlds.cmake";
	for (const char *name : {"two-words", "ipv4_only", "a-file"})
		ASSERT_EQ(run({"/bin/mkdir", worlds.path + "/" + name}).status, 0);
	ASSERT_EQ(run({"/bin/rm", "-r", worlds.path + "/a-file"}).status, 0);
	ASSERT_EQ(run({"/usr/bin/touch", worlds.path + "/a-file"}).status, 0);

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
	const std::vector<std::string> after =
	    readme_after("<!-- sample: tests/worlds/" + world + "/report.golden -->");
	ASSERT_GE(after.size(), 2u);
	ASSERT_EQ(after[0], "```");

	std::string sample;
	std::size_t i = 1;
	for (; i < after.size() && after[i] != "```"; i++)
		sample += after[i] + "\n";
	ASSERT_LT(i, after.size()) << "the sample's block is not closed";

	expect_golden(world, sample);
}

// A markdown table's rows after its header and rule, as trimmed cells.  A
// row without the table's number of columns fails the test and is left out.
std::vector<std::vector<std::string>> readme_table(const std::string &marker,
                                                   std::size_t columns)
{
	const std::vector<std::string> after = readme_after(marker);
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

std::vector<std::string> all_backquoted(std::string s)
{
	std::vector<std::string> texts;
	for (std::string t = backquoted(s); !t.empty(); t = backquoted(s)) {
		texts.push_back(t);
		s.erase(0, s.find('`', s.find('`') + 1) + 1);
	}
	return texts;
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

bool contains(const std::string &s, const std::string &part)
{
	return s.find(part) != std::string::npos;
}

template <typename T>
bool has(const std::vector<T> &v, const T &item)
{
	return std::find(v.begin(), v.end(), item) != v.end();
}

const std::string cross = "✗";

// A C library as the README names it: "musl 1.2.3", or "musl" (every
// version) in a cause.  Its golden reports are those for that version, or
// the library's own where a world has none for the version.
struct golden_lib {
	libc lib;
	std::string version; // "" for every version

	std::string label() const
	{
		return std::string(name_of(lib)) + (version.empty() ? "" : " " + version);
	}
	bool operator==(const golden_lib &o) const { return lib == o.lib && version == o.version; }
};

golden_lib parse_lib(const std::string &text)
{
	const std::size_t blank = text.find(' ');
	const std::string name = text.substr(0, blank);
	if (name != "glibc" && name != "musl")
		ADD_FAILURE() << "not a C library: " << text;
	return {name == "musl" ? libc::musl : libc::glibc,
	        blank == std::string::npos ? "" : text.substr(blank + 1)};
}

const std::string codes_marker = "<!-- codes: tests/worlds -->";

// The table of codes: a row a code and the C library versions that give
// one message for it, "glibc 2.36, glibc 2.41".
struct code_row {
	std::string code;
	std::vector<golden_lib> libs;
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
std::vector<golden_lib> read_explained_libs()
{
	std::vector<golden_lib> libs;
	for (const code_row &row : code_rows()) {
		for (const golden_lib &lib : row.libs) {
			EXPECT_NE(lib.version, "") << "the table of codes names versions: " << lib.label();
			if (!has(libs, lib))
				libs.push_back(lib);
		}
	}
	return libs;
}

// Read once: every cause asks.
const std::vector<golden_lib> &explained_libs()
{
	static const std::vector<golden_lib> libs = read_explained_libs();
	return libs;
}

// One case's block of a report, as the tables speak of it.
struct case_block {
	std::string code = "none"; // the failure's status, or "none" for a success
	std::string message;       // what gai_strerror says of the failure
	std::string listed;        // the list of a success
	std::string verdict;       // the mark line after the outcome
	bool crossed = false;      // any line of the block begins with ✗
};

std::map<std::string, case_block> blocks_of(const std::string &world, const golden_lib &g)
{
	const std::string failed = "Result: FAILED (error code: ";
	const std::string listed = "IP addresses: '";
	const std::string path = golden_path(world, g.lib, g.version);
	std::map<std::string, case_block> blocks;
	case_block *b = nullptr;
	for (const std::string &line : lines_of(read_file(path))) {
		if (line.rfind("--- Test: ", 0) == 0) {
			b = &blocks[line.substr(10, line.size() - 14)];
		} else if (b == nullptr) {
			continue;
		} else if (line.rfind(failed, 0) == 0) {
			const std::size_t comma = line.find(", ");
			b->code = line.substr(failed.size(), comma - failed.size());
			b->message = line.substr(comma + 2, line.size() - comma - 3);
		} else if (line.rfind(listed, 0) == 0) {
			b->listed = line.substr(listed.size(), line.size() - listed.size() - 1);
		} else if (line.rfind("✓ Expected", 0) == 0 || line.rfind("✗ Unexpected", 0) == 0 ||
		           line.rfind("✗ Expected", 0) == 0) {
			b->verdict = line;
		}
		b->crossed = b->crossed || line.rfind(cross, 0) == 0;
	}
	EXPECT_FALSE(blocks.empty()) << "no cases in " << path;
	return blocks;
}

// A resolver as the README's causes name it: a C library, at the versions
// that the README explains, and the way it resolves: "" where it asks the
// hosts file and DNS itself, "resolve" through systemd's NSS modules,
// "the stub" through resolved's stub.
struct resolver {
	golden_lib lib;
	std::string path;

	bool operator==(const resolver &o) const { return lib == o.lib && path == o.path; }
};

// The resolvers that a cause names: a list such as "glibc through resolve,
// musl 1.2.5", where "musl" is every version of musl.
std::vector<resolver> resolvers_of(const std::string &cell)
{
	std::vector<resolver> named;
	for (const std::string &item : split(cell, ", ")) {
		const std::size_t through = item.find(" through ");
		const golden_lib n = parse_lib(item.substr(0, through));
		const std::string path = through == std::string::npos ? "" : item.substr(through + 9);
		EXPECT_TRUE(path.empty() || path == "resolve" || path == "the stub") << item;
		for (const golden_lib &g : explained_libs())
			if (n.lib == g.lib && (n.version.empty() || n.version == g.version))
				named.push_back({g, path});
	}
	EXPECT_FALSE(named.empty()) << "names no C library that the README explains: " << cell;
	return named;
}

// The way that lib resolves in world, by the README's names.
std::string path_in(const std::string &world, libc lib)
{
	const std::string folder = std::string(GOLDEN_DIR) + "/" + world;
	const std::vector<std::string> files = entries_of(folder);
	const std::string sources =
	    has(files, std::string("nsswitch-hosts")) ? read_file(folder + "/nsswitch-hosts") : "";
	if (lib == libc::glibc && (contains(sources, "resolve") || contains(sources, "myhostname")))
		return "resolve";
	return has(files, std::string("stub-resolv-conf")) ? "the stub" : "";
}

// The README explains the versions of the worlds' goldens, and those that
// the tests run where they know them.
TEST(Readme, CodeTableHasEveryVersionOfTheGoldens)
{
	const std::vector<golden_lib> &explained = explained_libs();
	std::vector<std::string> versions = {
	    std::string("glibc ") + GLIBC_VERSION,
#ifdef MUSL_PROGRAM
	    std::string("glibc ") + OTHER_GLIBC_VERSION,
	    std::string("musl ") + MUSL_VERSION, std::string("musl ") + OTHER_MUSL_VERSION,
#endif
	};
	for (const std::string &world : world_names()) {
		for (const std::string &name : entries_of(std::string(GOLDEN_DIR) + "/" + world)) {
			const std::size_t dash = name.find('-');
			if (name.rfind("report.", 0) == 0 && dash != std::string::npos)
				versions.push_back(name.substr(7, dash - 7) + " " +
				                   name.substr(dash + 1, name.size() - dash - 8));
		}
	}
	for (const std::string &v : versions) {
		if (v == "musl unknown" || v == "musl other" || v == "glibc other")
			continue;
		EXPECT_TRUE(has(explained, parse_lib(v))) << "no row for " << v;
	}
}

// Every code that a golden report fails with, and the message it prints for
// it, for every C library and version.
TEST(Readme, CodeTableGivesTheMessagesOfEveryGolden)
{
	std::map<std::pair<std::string, std::string>, std::string> messages; // code, library
	for (const code_row &row : code_rows())
		for (const golden_lib &lib : row.libs)
			messages[{row.code, lib.label()}] = row.message;
	for (const std::string &world : world_names()) {
		for (const golden_lib &lib : explained_libs()) {
			for (const auto &block : blocks_of(world, lib)) {
				const case_block &b = block.second;
				if (b.code == "none")
					continue;
				SCOPED_TRACE(block.first + " in world " + world + " with " + lib.label());
				ASSERT_EQ(messages.count({b.code, lib.label()}), 1u) << "no row for " << b.code;
				EXPECT_EQ(messages.at({b.code, lib.label()}), b.message);
			}
		}
	}
}

// One cause of the README's diagnosis, under the heading of what the user
// sees: the cases it names, with the mark and the codes ("none" for a
// success where a failure was expected) or the list they show; the C
// libraries it holds for, as its text names them and as goldens; and the
// worlds that show it.
struct cause {
	std::vector<std::string> titles;
	bool crossed;
	std::vector<std::string> codes;
	std::string listed;
	std::string lib_cell;
	std::vector<resolver> resolvers;
	std::vector<std::string> worlds;
};

// The heading's mark: after its last backquoted text.
void read_heading(const std::string &heading, cause &c)
{
	const bool lists = contains(heading, "` lists `");
	const std::string mark = lists ? "" : heading.substr(heading.rfind('`') + 1);
	c.titles = all_backquoted(heading);
	c.crossed = contains(mark, cross);
	c.codes.clear();
	std::istringstream words(mark);
	for (std::string word; words >> word;) {
		word = word.substr(0, word.find(','));
		if (word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])))
			c.codes.push_back(word);
	}
	if (c.codes.empty())
		c.codes.push_back("none");
	if (lists) {
		c.listed = c.titles.back();
		c.titles.pop_back();
	}
}

// "- **glibc, musl:** text ... World: `name`." with its lines that follow.
void read_item(const std::string &item, cause &c)
{
	const std::size_t open = item.find("**") + 2;
	c.lib_cell = item.substr(open, item.find(":**") - open);
	c.resolvers = resolvers_of(c.lib_cell);
	std::size_t at = item.rfind("World: ");
	const std::size_t plural = item.rfind("Worlds: ");
	if (plural != std::string::npos && (at == std::string::npos || plural > at))
		at = plural;
	c.worlds = at == std::string::npos ? std::vector<std::string>{}
	                                   : all_backquoted(item.substr(at));
	EXPECT_FALSE(c.worlds.empty()) << "names no world: " << item;
}

// The causes after marker, to the next section or marker: a "### " heading
// a symptom, and a "- **" item a cause under it.
std::vector<cause> causes_after(const std::string &marker)
{
	std::vector<cause> causes;
	cause under;
	std::string item;
	const auto flush = [&] {
		if (item.empty())
			return;
		read_item(item, under);
		causes.push_back(under);
		item.clear();
	};
	for (const std::string &line : readme_after(marker)) {
		if (line.rfind("## ", 0) == 0 || line.rfind("<!-- ", 0) == 0)
			break;
		if (line.rfind("### ", 0) == 0) {
			flush();
			read_heading(line, under);
		} else if (line.rfind("- **", 0) == 0) {
			flush();
			item = line;
		} else if (!item.empty() && line.rfind("  ", 0) == 0) {
			item += " " + line.substr(2);
		} else {
			flush();
		}
	}
	flush();
	EXPECT_FALSE(causes.empty()) << "no causes after " << marker;
	return causes;
}

const std::string causes_marker = "<!-- causes: tests/worlds -->";
const std::string lists_marker = "<!-- lists: tests/worlds -->";

// Each cause's worlds show every case it is under, with its mark and one
// of its codes, in the golden report of each C library it names, which
// resolves there in the way it names.
TEST(Readme, CausesAreShownByTheirWorlds)
{
	for (const cause &c : causes_after(causes_marker)) {
		for (const std::string &world : c.worlds) {
			for (const resolver &r : c.resolvers) {
				SCOPED_TRACE("world " + world + " with " + r.lib.label());
				EXPECT_EQ(path_in(world, r.lib.lib), r.path) << "the way it resolves there";
				const auto blocks = blocks_of(world, r.lib);
				for (const std::string &title : c.titles) {
					SCOPED_TRACE(title);
					ASSERT_EQ(blocks.count(title), 1u) << "no such case";
					const case_block &b = blocks.at(title);
					EXPECT_TRUE(has(c.codes, b.code)) << "the world gives " << b.code;
					EXPECT_EQ(b.verdict.rfind(cross, 0) == 0, c.crossed) << b.verdict;
				}
			}
		}
	}
}

// And the other way: every ✗ of every golden report has a cause that names
// the golden's world and its resolver there, under the case and code it
// shows.
TEST(Readme, EveryCrossHasACauseNamingItsWorld)
{
	const std::vector<cause> causes = causes_after(causes_marker);
	for (const std::string &world : world_names()) {
		for (const golden_lib &lib : explained_libs()) {
			const resolver there = {lib, path_in(world, lib.lib)};
			for (const auto &block : blocks_of(world, lib)) {
				const std::string &title = block.first;
				const std::string &code = block.second.code;
				if (!block.second.crossed)
					continue;
				const bool explained =
				    std::any_of(causes.begin(), causes.end(), [&](const cause &c) {
					    return c.crossed && has(c.titles, title) && has(c.codes, code) &&
					           has(c.resolvers, there) && has(c.worlds, world);
				    });
				EXPECT_TRUE(explained)
				    << "no cause for " << title << " ✗ " << code << " with " << lib.label()
				    << (there.path.empty() ? "" : " through " + there.path) << " in world "
				    << world;
			}
		}
	}
}

// Each cause's list is what its worlds list for the case with each C
// library it names, under marks that are all ✓.
TEST(Readme, ListsAreShownByTheirWorlds)
{
	for (const cause &c : causes_after(lists_marker)) {
		ASSERT_EQ(c.titles.size(), 1u);
		for (const std::string &world : c.worlds) {
			for (const resolver &r : c.resolvers) {
				SCOPED_TRACE(c.titles[0] + " in world " + world + " with " + r.lib.label());
				EXPECT_EQ(path_in(world, r.lib.lib), r.path) << "the way it resolves there";
				const auto blocks = blocks_of(world, r.lib);
				ASSERT_EQ(blocks.count(c.titles[0]), 1u) << "no such case";
				EXPECT_EQ(blocks.at(c.titles[0]).listed, c.listed);
				EXPECT_FALSE(blocks.at(c.titles[0]).crossed);
			}
		}
	}
}

// The width of a terminal that less shows them in, outside code blocks,
// counted in characters: the README and the contributors' one.
TEST(Readme, LinesFitATerminal)
{
	constexpr std::size_t columns = 100;
	for (const std::string &path : {readme, std::string(SOURCE_DIR) + "/tests/README.md"}) {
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

// Every link to a heading of the README leads to one, by the anchors that
// web pages give headings: lower case, spaces as hyphens, punctuation gone.
TEST(Readme, LinksLeadToItsHeadings)
{
	const std::string text = read_file(readme);
	std::vector<std::string> anchors;
	for (const std::string &line : lines_of(text)) {
		if (line.rfind('#', 0) != 0)
			continue;
		std::string anchor;
		for (char ch : line.substr(line.find(' ') + 1)) {
			if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')
				anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
			else if (ch == ' ')
				anchor += '-';
		}
		anchors.push_back(anchor);
	}
	std::size_t links = 0;
	for (std::size_t at = text.find("](#"); at != std::string::npos; at = text.find("](#", at + 1)) {
		const std::string anchor = text.substr(at + 3, text.find(')', at) - at - 3);
		EXPECT_TRUE(has(anchors, anchor)) << "no heading for #" << anchor;
		links++;
	}
	EXPECT_GT(links, 0u);
}

// The manual page's DIAGNOSTICS as rendered, an entry a tagged paragraph:
// its tag, then its text.  Lines long enough to hold any paragraph whole.
std::vector<std::pair<std::string, std::string>> man_diagnostics()
{
	const outcome r = run({GROFF, "-man", "-Tutf8", "-rLL=2000n", "-P-cbou", man_page});
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<std::pair<std::string, std::string>> entries;
	bool inside = false;
	for (const std::string &line : lines_of(r.out)) {
		if (!line.empty() && line[0] != ' ')
			inside = line == "DIAGNOSTICS";
		else if (inside && line.rfind("              ", 0) == 0 && !entries.empty())
			entries.back().second += line.substr(14) + " ";
		else if (inside && line.rfind("       ", 0) == 0)
			entries.emplace_back(line.substr(7), "");
	}
	EXPECT_FALSE(entries.empty()) << "the manual page has no DIAGNOSTICS";
	return entries;
}

// The manual page diagnoses what the README does: an entry is headed by
// every case and the mark that a cause is under, and names its codes; an
// entry is headed by the case of each list.  Where a cause holds for some
// C libraries or versions only, its entry names them as the cause does.
TEST(ManPage, DiagnosticsFollowTheReadme)
{
	const auto entries = man_diagnostics();
	const auto names_libs = [](const std::string &text, const cause &c) {
		const bool all = c.resolvers.size() == explained_libs().size() &&
		                 std::all_of(c.resolvers.begin(), c.resolvers.end(),
		                             [](const resolver &r) { return r.path.empty(); });
		if (all)
			return true;
		for (const std::string &item : split(c.lib_cell, ", "))
			if (!contains(text, item))
				return false;
		return true;
	};
	for (const cause &c : causes_after(causes_marker)) {
		const bool found = std::any_of(entries.begin(), entries.end(), [&](const auto &e) {
			const std::string text = e.first + " " + e.second;
			for (const std::string &title : c.titles)
				if (!contains(e.first, title))
					return false;
			for (const std::string &code : c.codes)
				if (code != "none" && !contains(text, code))
					return false;
			return contains(e.first, c.crossed ? cross : "✓") && names_libs(text, c);
		});
		EXPECT_TRUE(found) << "no DIAGNOSTICS entry for " << c.titles.at(0) << " with "
		                   << c.lib_cell << " in world " << c.worlds.at(0);
	}
	for (const cause &c : causes_after(lists_marker)) {
		const std::string head = c.titles.at(0) + ": ";
		const bool found = std::any_of(entries.begin(), entries.end(), [&](const auto &e) {
			return e.first.rfind(head, 0) == 0 && !contains(e.first, cross) &&
			       names_libs(e.first + " " + e.second, c);
		});
		EXPECT_TRUE(found) << "no DIAGNOSTICS entry headed " << head << " for " << c.lib_cell;
	}
}

} // namespace
