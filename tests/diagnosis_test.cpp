// SPDX-License-Identifier: MIT
// Tests of the diagnosis: the causes of diagnosis/causes against the golden
// reports of the worlds that show them, both ways; the texts made of them;
// the reading of a report; and, inside each world, the checks that tell a
// cause from the others that fit the same report.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cerrno>

#include "files.h"
#include "report.h"
#include "support.h"
#include "text.h"

namespace {

// Ours against the C library's on in: the value, where each stops, and
// ERANGE.
template <typename Ours, typename Theirs> void expect_as_the_library(const char *in, Ours ours, Theirs theirs)
{
	char *our_end, *their_end;
	errno = 0;
	const auto ours_read = ours(in, &our_end);
	const int our_errno = errno;
	errno = 0;
	EXPECT_EQ(ours_read, theirs(in, &their_end));
	EXPECT_EQ(our_errno, errno);
	EXPECT_EQ(our_end - in, their_end - in);
}

// How long --run waits for the report at most: every case waiting out
// every time-out that glibc reads, of each name, server and attempt, A and
// AAAA apart, and resolved's own limit where the hosts line names resolve.
TEST(RunBound, CountsEveryTimeOutThatGlibcReads)
{
	const struct {
		const char *resolv_conf, *res_options;
		bool resolve;
		long ms;
	} table[] = {
	    {"nameserver 192.0.2.1\n", nullptr, false, 11L * 1 * 1 * 2 * 5 * 2000},
	    {"", nullptr, false, 11L * 1 * 1 * 2 * 5 * 2000}, // glibc asks 127.0.0.1
	    // Three servers read, of 1 s, 2/3 s and 4/3 s: a second each at least.
	    {"nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n"
	     "search a.example b.example c.example\noptions timeout:1 attempts:3\n",
	     nullptr, false, 11L * 4 * 3 * (1 + 1 + 1) * 2000},
	    // Of 5 s, 10/2 s: glibc's defaults, two servers.
	    {"nameserver 192.0.2.1\nnameserver 192.0.2.2\n", nullptr, false, 11L * 1 * 2 * (5 + 5) * 2000},
	    {"nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\noptions timeout:30\n", nullptr,
	     false, 11L * 1 * 2 * (30 + 20 + 40) * 2000},
	    {"nameserver 192.0.2.1\noptions timeout:1 attempts:1\n", "timeout:2", false, 11L * 1 * 1 * 1 * 2 * 2000},
	    {"nameserver 192.0.2.1\noptions timeout:99 attempts:9\n", nullptr, false, 11L * 1 * 1 * 5 * 30 * 2000},
	    {"nameserver 127.0.0.53\noptions timeout:1 attempts:1\n", nullptr, true,
	     11L * (1 * 1 * 1 * 1 * 2000 + diagnosis::resolved_query_ms)},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.resolv_conf);
		const std::string text = t.resolv_conf;
		static diagnosis::resolv_conf rc;
		diagnosis::parse_resolv_glibc(read_whole("/etc/resolv.conf", text), true, nullptr, t.res_options, "a", &rc);
		EXPECT_EQ(diagnosis::lookups_bound_ms(rc, diagnosis::case_count, t.resolve), t.ms);
	}
}

// Text that reaches a terminal: what is no printable UTF-8 as \xNN, the
// rest as it is, a sequence cut across writes put back together.
TEST(Escaping, ShowsWhatATerminalWouldObeyAsBytes)
{
	const struct {
		std::vector<std::string> writes;
		std::string shown;
	} table[] = {
	    {{"plain ✓ ✗ and\ttab\n"}, "plain ✓ ✗ and\ttab\n"},
	    {{"\x1b]0;title\x07\x1b[2J"}, "\\x1b]0;title\\x07\\x1b[2J"},
	    {{"del\x7f nul", std::string(1, '\0'), " cr\r"}, "del\\x7f nul\\x00 cr\\x0d"},
	    {{"csi \xc2\x9b" "1m, nbsp \xc2\xa0"}, "csi \\xc2\\x9b1m, nbsp \xc2\xa0"},
	    {{"bad \xff \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80"},
	     "bad \\xff \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
	    {{"split \xe2\x9c", "\x93 cut \xe2\x9c"}, "split ✓ cut \\xe2\\x9c"},
	};
	for (const auto &t : table) {
		char *text = nullptr;
		std::size_t size = 0;
		std::FILE *sink = open_memstream(&text, &size);
		ASSERT_NE(sink, nullptr);
		std::FILE *shown = diagnosis::escaping(sink);
		ASSERT_NE(shown, sink);
		for (const std::string &w : t.writes) {
			std::fwrite(w.data(), 1, w.size(), shown);
			std::fflush(shown);
		}
		std::fclose(shown);
		std::fclose(sink);
		EXPECT_EQ(std::string(text, size), t.shown);
		std::free(text);
	}
}

// The reader's own decimal readers against the C library's, which are the
// definition.
TEST(DecimalReading, ReadsAsTheCLibraryDoesInBaseTen)
{
	const char *inputs[] = {"0", "42", "  \t\n-17x", "+9", "-", "+", "", "x1", " ", "007", "-0",
	                        "2147483648", "4294967295", "4294967296", "9223372036854775807",
	                        "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
	                        "18446744073709551615", "18446744073709551616", "-18446744073709551615",
	                        "99999999999999999999999", "-1", "12 34", "1.5", "0b1", "0x10"};
	for (const char *in : inputs) {
		SCOPED_TRACE(std::string("\"") + in + "\"");
		expect_as_the_library(in, diagnosis::decimal_long,
		                      [](const char *t, char **e) { return std::strtol(t, e, 10); });
		expect_as_the_library(in, diagnosis::decimal_ulong,
		                      [](const char *t, char **e) { return std::strtoul(t, e, 10); });
		expect_as_the_library(in, diagnosis::decimal_ullong,
		                      [](const char *t, char **e) { return std::strtoull(t, e, 10); });
	}
}

// The reading of a report: a golden, then that golden spoilt in the ways
// that a report from a user can be, each with the line and what is wrong.
TEST(ReportReading, SaysWhereAndWhyATextIsNoWholeReport)
{
	const std::string good = read_file(golden_path("offline"));
	const std::string title = "Invalid hostname";
	const std::size_t title_at = good.find("--- Test: " + title) + 10;
	const std::size_t result_at = good.find("Result:", title_at);
	const auto line_at = [&](std::size_t at) {
		return static_cast<int>(std::count(good.begin(), good.begin() + static_cast<long>(at), '\n')) + 1;
	};
	const int lines = line_at(good.size()) - 1;
	struct spoilt {
		const char *what;
		std::string text;
		int line;
		const char *said;
	};
	const spoilt table[] = {
	    {"empty", "", 1, "the report ends where the first line belongs"},
	    {"binary", std::string("\x7f" "ELF\n\0\1", 7), 2, "a NUL byte"},
	    {"not a report", "hello\n", 1, "does not begin with its banner"},
	    {"cut mid-case", good.substr(0, result_at), line_at(result_at),
	     "the report ends where the result belongs"},
	    {"cut mid-line", good.substr(0, good.size() - 3), lines, "no line feed"},
	    {"out of order", std::string(good).replace(title_at, title.size(), "Empty hostname"),
	     line_at(title_at), "the case \"Empty hostname\" where \"Invalid hostname\" belongs"},
	    {"a case added", std::string(good).replace(title_at, title.size(), "IPv6 only host"),
	     line_at(title_at), "a case \"IPv6 only host\" that this diagnosis does not know"},
	    {"more after it", good + "\n", lines + 1, "more after the end of the report"},
	};
	diagnosis::report r{};
	diagnosis::parse_error err{};
	ASSERT_TRUE(diagnosis::parse_report(good.data(), good.size(), &r, &err)) << err.what;
	EXPECT_TRUE(r.cases[7].failed);
	EXPECT_EQ(r.cases[7].code, -3);
	EXPECT_STREQ(r.cases[7].message, "Temporary failure in name resolution");
	EXPECT_STREQ(r.cases[0].list, "127.0.0.1;127.0.0.1");
	EXPECT_TRUE(r.cases[8].crossed);
	EXPECT_FALSE(r.cases[5].crossed);
	for (const spoilt &s : table) {
		SCOPED_TRACE(s.what);
		err = {};
		EXPECT_FALSE(diagnosis::parse_report(s.text.data(), s.text.size(), &r, &err));
		EXPECT_EQ(err.line, s.line);
		EXPECT_NE(std::string(err.what).find(s.said), std::string::npos) << err.what;
	}
}

TEST(ReportReading, ListsMatchTheirShapes)
{
	struct shape {
		const char *pattern;
		const char *list;
		bool matches;
	};
	const shape table[] = {
	    {"127.0.0.1;127.0.0.1", "127.0.0.1;127.0.0.1", true},
	    {"127.0.0.1", "127.0.0.1;127.0.0.1", false},
	    {"127.0.0.1;::1", "127.0.0.1", false},
	    {"*", "192.0.2.53", true},
	    {"*", "192.0.2.53;192.0.2.54", false},
	    {"*", "", false},
	    {"64:ff9b::/96+", "64:ff9b::c000:20a;64:ff9b::c633:6414", true},
	    {"64:ff9b::/96+", "64:ff9b::c000:20a;2001:db8::1", false},
	    {"64:ff9b::/96+", "192.0.2.10", false},
	    {"10.0.0.0/8;*", "10.1.2.3;::1", true},
	    {"192.0.2.0/25", "192.0.2.200", false},
	};
	for (const shape &s : table)
		EXPECT_EQ(diagnosis::matches_list(s.pattern, s.list), s.matches)
		    << s.pattern << " against " << s.list;
}

// The tests of the causes read data and scripts, the same in every build:
// the plain build alone runs them.
#ifdef MUSL_PROGRAM
const std::string causes_file = "diagnosis/causes";
const std::string render = std::string(SOURCE_DIR) + "/diagnosis/render";

std::vector<const diagnosis::cause *> all_causes()
{
	std::vector<const diagnosis::cause *> all;
	for (int i = 0; i < diagnosis::cause_count; i++)
		all.push_back(&diagnosis::causes[i]);
	return all;
}

std::string where(const diagnosis::cause &c)
{
	return "cause " + std::string(c.name) + " of " + causes_file;
}

// The texts made of the causes are those committed.
TEST(Diagnosis, ReadmeAndManualPageAreMadeFromTheCauses)
{
	const outcome r = run({render, "--check"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
}

// The words that a report prints for what a condition asks.
std::vector<std::string> report_words(const diagnosis::condition &c)
{
	std::vector<std::string> words;
	if (c.kind == diagnosis::outcome::fails) {
		std::istringstream codes(c.arg);
		for (std::string code; codes >> code;)
			words.push_back("`error code: " + code + "`");
	} else if (c.kind == diagnosis::outcome::lists &&
	           std::string(c.arg).find_first_of("*/") == std::string::npos) {
		words.push_back("`IP addresses: '" + std::string(c.arg) + "'`");
	} else if (!diagnosis::cases[diagnosis::case_index(c.cases[0])].expect_success) {
		words.push_back("Expected failure but got success");
	}
	return words;
}

// A user who searches docs/causes.md for a line of the report lands on its
// causes: each symptom's heading holds the first case's title and the
// report's words for the outcome, and each cause under it names the other
// cases of the symptom.
TEST(Diagnosis, ReadmeHeadsEachSymptomWithTheReportsWords)
{
	const std::vector<std::string> lines = lines_of(read_file(std::string(SOURCE_DIR) + "/docs/causes.md"));
	for (const diagnosis::cause *c : all_causes()) {
		SCOPED_TRACE(where(*c));
		const diagnosis::condition &symptom = c->shows[0];
		if (symptom.cases[0] == nullptr)
			continue; // the report has no case for it
		const std::string title = std::string("`") + symptom.cases[0] + "`";
		bool found = false;
		for (std::size_t i = 0; i < lines.size() && !found; i++) {
			const std::string &h = lines[i];
			if (h.rfind("## " + title + ": ", 0) != 0)
				continue;
			const std::vector<std::string> words = report_words(symptom);
			if (!std::all_of(words.begin(), words.end(), [&](const std::string &w) {
				    return h.find(w) != std::string::npos;
			    }))
				continue;
			std::string under;
			for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("#", 0) != 0; j++)
				under += lines[j] + " ";
			const std::string for_text = std::string("**") + c->for_text + "**";
			found = under.find(for_text) != std::string::npos;
			for (int k = 1; found && symptom.cases[k] != nullptr; k++)
				EXPECT_NE(under.find(std::string("`") + symptom.cases[k] + "`"), std::string::npos)
				    << h;
		}
		EXPECT_TRUE(found) << "no heading " << title << " with the report's words over "
		                   << "the cause";
	}
}

// A tree at top where render runs as in the sources: its folders linked to
// the sources' own, but for diagnosis/causes, which the caller writes, and
// diagnosis/facts.h, where one is given.
bool render_top(const std::string &top, const std::string &facts = "")
{
	const std::string dir = top + "/diagnosis", src = std::string(SOURCE_DIR);
	// Every source of the reader, where render looks for the facts' finders.
	std::vector<std::string> links = {"/bin/sh", "-c", "d=$1 && shift && ln -s \"$0\" \"$@\" \"${0%/*}\"/*.cpp \"$d\"",
	                                  render, dir + "/", src + "/diagnosis/causes.h", src + "/diagnosis/marks.h"};
	if (facts.empty())
		links.push_back(src + "/diagnosis/facts.h");
	return run({"/bin/mkdir", dir, top + "/lab"}).status == 0 && run(links).status == 0 &&
	       run({"/bin/ln", "-s", src + "/lab/world", src + "/lab/worlds", top + "/lab/"}).status == 0 &&
	       (facts.empty() || run({"/bin/sh", "-c", "printf '%s' \"$1\" >\"$2\"", "sh", facts,
	                              dir + "/facts.h"}).status == 0);
}

// A record that breaks the format stops render before it writes anything,
// naming the file, the line and the forms that the field takes.
TEST(Diagnosis, RenderRefusesABrokenRecordSayingWhy)
{
	struct broken {
		const char *record;
		const char *said;
	};
	const broken table[] = {
	    {"For: glibc 2.36 and later", "causes:3: not a resolver: glibc 2.36 and later"},
	    {"For: musl\nShows: IPv4 localhost: error -2", "Shows given twice"},
	    {"Shows: IPv4 localhost error code: -2", "causes:3: not an outcome: -2"},
	    {"Shows: IPv4 localhost", "causes:3: not CASES: OUTCOME"},
	    {"Shows: IPv4 localhost: lists 127.0.0.1;;", "not a list's pattern: 127.0.0.1;;"},
	    {"Seen: nohosts", "causes:5: no such field: Seen"},
	    {"Worlds: nohosts\n\n  stray", "causes:12: a continued line with no field above it"},
	    {"Evidence: ipv6-off", "causes:3: no such fact: ipv6-off"},
	    {"Evidence: ipv6_disabled", "causes:3: not a fact: ipv6_disabled"},
	    {"Harmless: no", "causes:3: Harmless is \"yes\" or absent"},
	    {"Decides: dns, no-reply | dns, silent", "causes:3: no such mark: silent"},
	    {"Decides: dns,no-reply", "causes:3: not a mark: dns,no-reply"},
	    {"Shows: none", "causes:3: Decides: a cause that the report has no case for decides none"},
	    {"Worlds: nohost", "causes:3: no world named nohost under lab/worlds"},
	    // A remedy that edits a file of the runtime's needs the runtime's.
	    {"Means: Add the line to `/etc/hosts`.", "causes:3: its Means edits a file that a runtime writes: it "
	                                             "needs In-container"},
	    {"Means: Name another server.", "causes:3: its Means edits a file that a runtime writes"},
	    {"Means: Lower `ndots`.", "causes:3: its Means edits a file that a runtime writes"},
	    // A runtime's remedy writes the part of the file that the cause is
	    // about: lowering ndots leaves a search line as long as it was.
	    {"Evidence: resolv-search-too-long\nIn-container: Give it `--dns-option ndots:1`.",
	     "causes:3: In-container has the runtime write the options, where its evidence is about the search"},
	    {"Evidence: !hosts-localhost-v4\nIn-pod: Set `dnsConfig.nameservers`.",
	     "causes:3: In-pod has the kubelet write the servers, where its evidence is about the hosts"},
	    {"In-container: as nothing", "causes:3: In-container: no cause named nothing"},
	    {"In-pod: as a", "causes:3: In-pod: a has no In-pod of its own"},
	    {"Check: grep -e aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
	     "causes:3: a line of the cause in docs/causes.md would be"},
	};
	const std::string complete = "Cause: a\nShows: IPv4 localhost: error code: -2\n"
	                             "For: glibc\nMeans: m\nCheck: c\nCheck-shows: s\n"
	                             "Check-says: s\nWorlds: nohosts\nEvidence: ipv6-disabled\nDecides: dns, nxdomain\n";
	const temp_folder top("render");
	ASSERT_NE(top.path, "");
	ASSERT_TRUE(render_top(top.path));
	const std::string dir = top.path + "/diagnosis";
	for (const broken &b : table) {
		SCOPED_TRACE(b.record);
		std::string text = complete;
		const std::string field = std::string(b.record).substr(0, std::string(b.record).find(':'));
		const std::size_t at = text.find(field + ": ");
		if (at == std::string::npos)
			text.insert(text.find("\nFor:"), std::string("\n") + b.record);
		else
			text.replace(at, text.find('\n', at) - at, b.record);
		const outcome written = run({"/bin/sh", "-c", "printf '%s' \"$1\" >\"$2\"", "sh",
		                             "# a comment\n\n" + text, dir + "/causes"});
		ASSERT_EQ(written.status, 0);

		const outcome r = run({dir + "/render", "--cxx", top.path + "/causes.cpp"});

		EXPECT_NE(r.status, 0);
		EXPECT_NE(r.err.find(b.said), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("The forms it takes:"), std::string::npos) << r.err;
		EXPECT_EQ(read_file(top.path + "/causes.cpp"), "");
	}
}

// A fact of diagnosis/facts.h that no code of the reader names stops the
// build: it would never be found.
TEST(Diagnosis, RenderRefusesAFactThatNoCodeFinds)
{
	const temp_folder top("render");
	ASSERT_NE(top.path, "");
	std::string facts = read_file(std::string(SOURCE_DIR) + "/diagnosis/facts.h");
	const std::size_t list = facts.find("\tX(");
	ASSERT_NE(list, std::string::npos);
	facts.insert(list, "\tX(hosts_lost, \"nothing finds this\") \\\n");
	ASSERT_TRUE(render_top(top.path, facts));
	ASSERT_EQ(run({"/bin/cp", std::string(SOURCE_DIR) + "/diagnosis/causes", top.path + "/diagnosis/"}).status, 0);

	const outcome r = run({top.path + "/diagnosis/render", "--cxx", top.path + "/causes.cpp"});

	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("no code of diagnosis/*.cpp finds hosts_lost"), std::string::npos) << r.err;
}

// What the records name exists: the report's cases, the tests' worlds,
// the C library versions whose goldens the tests keep.
TEST(Diagnosis, RecordsNameCasesWorldsAndVersionsThatExist)
{
	const std::vector<std::string> worlds = world_names();
	for (const diagnosis::cause *c : all_causes()) {
		SCOPED_TRACE(where(*c));
		for (const diagnosis::condition &cond : c->shows)
			for (int i = 0; cond.cases[i] != nullptr; i++)
				EXPECT_GE(diagnosis::case_index(cond.cases[i]), 0)
				    << "no case titled " << cond.cases[i];
		for (const std::string &w : worlds_of(*c))
			EXPECT_TRUE(has(worlds, w)) << "no world " << w << " under lab/worlds";
		for (int i = 0; c->resolvers[i].lib != nullptr; i++)
			EXPECT_FALSE(versions_of(c->resolvers[i]).empty())
			    << "no golden of " << c->resolvers[i].lib << " " << c->resolvers[i].version;
	}
}

// The report's cases are those of the table that the diagnosis reads by.
TEST(Diagnosis, KnowsTheCasesOfEveryGolden)
{
	for (const std::string &world : world_names()) {
		for (const lib_version &v : golden_versions()) {
			SCOPED_TRACE(world + " with " + v.label());
			diagnosis::report r{};
			read_golden(world, v, &r);
		}
	}
}

// Each cause's worlds show its whole symptom, in the golden report of each
// C library version it names, which resolves there in the way it names.
TEST(Diagnosis, CausesAreShownByTheirWorlds)
{
	for (const diagnosis::cause *c : all_causes()) {
		for (const std::string &world : worlds_of(*c)) {
			for (int i = 0; c->resolvers[i].lib != nullptr; i++) {
				const diagnosis::resolver &named = c->resolvers[i];
				for (const lib_version &v : versions_of(named)) {
					SCOPED_TRACE(where(*c) + ", world " + world + ", " + v.label());
					EXPECT_EQ(path_in(world, v.lib), named.path)
					    << "the world resolves another way than its For names";
					diagnosis::report r{};
					if (!read_golden(world, v, &r))
						continue;
					EXPECT_TRUE(diagnosis::shows(*c, r))
					    << "the golden does not show what Shows says: "
					    << golden_path(world, v.lib, v.version);
				}
			}
		}
	}
}

std::string said_of(const diagnosis::case_result &c)
{
	return c.failed ? "error code: " + std::to_string(c.code) : "IP addresses: '" + std::string(c.list) + "'";
}

// And the other way: every ✗ of every golden report is a case under the
// symptom of a cause that holds for its resolver there, names its world,
// and whose whole symptom the report shows.
TEST(Diagnosis, EveryCrossHasACauseNamingItsWorld)
{
	for (const std::string &world : world_names()) {
		for (const lib_version &v : golden_versions()) {
			diagnosis::report r{};
			if (!read_golden(world, v, &r))
				continue;
			const std::string path = path_in(world, v.lib);
			for (int i = 0; i < diagnosis::case_count; i++) {
				if (!r.cases[i].crossed)
					continue;
				const char *title = diagnosis::cases[i].title;
				const std::vector<const diagnosis::cause *> all = all_causes();
				const bool explained = std::any_of(all.begin(), all.end(), [&](const auto *c) {
					const char *const *first = c->shows[0].cases;
					return std::any_of(first, first + diagnosis::max_cases,
					                   [&](const char *t) { return t != nullptr && std::string(t) == title; }) &&
					       holds_for(*c, v, path) && has(worlds_of(*c), world) &&
					       diagnosis::shows(*c, r);
				});
				EXPECT_TRUE(explained)
				    << "no cause in " << causes_file << " explains " << title << " at "
				    << said_of(r.cases[i]) << " with " << v.label()
				    << (path.empty() ? "" : " through " + path) << " in world " << world
				    << ": add a record for it, or add the world to the Worlds of the one that "
				       "should (the format: diagnosis/README.md)";
			}
		}
	}
}

// Two causes are neighbours where one report can show both symptoms for
// one C library version: they share a case, and each case that they share
// shows an outcome that both allow.
bool outcomes_meet(const diagnosis::condition &a, const diagnosis::condition &b)
{
	using diagnosis::outcome;
	if (a.kind == outcome::fails || b.kind == outcome::fails) {
		if (a.kind != b.kind)
			return false;
		for (const char *code = a.arg; *code != '\0';) {
			char *end = nullptr;
			const long n = std::strtol(code, &end, 10);
			const std::string codes = std::string(" ") + b.arg + " ";
			if (codes.find(" " + std::to_string(n) + " ") != std::string::npos)
				return true;
			code = end;
		}
		return false;
	}
	if (a.kind == outcome::succeeds || b.kind == outcome::succeeds || std::string(a.arg) == b.arg)
		return true;
	// Two patterns meet where one list can have the shape of both: as many
	// addresses, and an item of either that is no single address.
	const auto items = [](const std::string &p) {
		const long n = static_cast<long>(std::count(p.begin(), p.end(), ';')) + 1;
		return std::make_pair(n, p.back() == '+' ? 1000L : n);
	};
	const auto [a_least, a_most] = items(a.arg);
	const auto [b_least, b_most] = items(b.arg);
	return a_least <= b_most && b_least <= a_most &&
	       (std::string(a.arg).find_first_of("*/") != std::string::npos ||
	        std::string(b.arg).find_first_of("*/") != std::string::npos);
}

const diagnosis::condition *condition_on(const diagnosis::cause &c, const std::string &title)
{
	for (const diagnosis::condition &cond : c.shows)
		for (int i = 0; cond.cases[i] != nullptr; i++)
			if (title == cond.cases[i])
				return &cond;
	return nullptr;
}

bool neighbours(const diagnosis::cause &a, const diagnosis::cause &b)
{
	if (&a == &b)
		return false;
	bool shared = false;
	for (const diagnosis::case_spec &known : diagnosis::cases) {
		const diagnosis::condition *x = condition_on(a, known.title);
		const diagnosis::condition *y = condition_on(b, known.title);
		if (x == nullptr || y == nullptr)
			continue;
		if (!outcomes_meet(*x, *y))
			return false;
		shared = true;
	}
	for (int i = 0; shared && a.resolvers[i].lib != nullptr; i++)
		for (const lib_version &v : versions_of(a.resolvers[i]))
			for (int j = 0; b.resolvers[j].lib != nullptr; j++)
				if (has(versions_of(b.resolvers[j]), v))
					return true;
	return false;
}

// What a check prints, both streams, then its exit status.  Causes share
// checks, and a world answers a command alike every time.
const std::string &check_output(const diagnosis::cause &c)
{
	static std::map<std::string, std::string> outputs;
	const auto known = outputs.find(c.check);
	if (known != outputs.end())
		return known->second;
	const outcome r = run({"/bin/sh", "-c", c.check});
	return outputs[c.check] = r.out + r.err + "exit " + std::to_string(r.status) + "\n";
}

bool check_shows(const diagnosis::cause &c, const std::string &output)
{
	for (int i = 0; c.check_shows[i] != nullptr; i++) {
		const std::string text = c.check_shows[i];
		const bool wanted = text[0] != '!';
		if ((output.find(wanted ? text : text.substr(1)) != std::string::npos) != wanted)
			return false;
	}
	return true;
}

// Inside the world that its ctest entry made: each cause's check shows
// what it says where the cause holds, and does not where a neighbour
// holds instead, so that the user who runs both can tell the two apart.
// A cause that narrows another is a case of it: there, the other's check
// shows too, and the narrower one's tells.
TEST(DiagnosisChecks, TellEachCauseFromItsNeighboursInThisWorld)
{
	const char *world = std::getenv("RESOLVER_WORLD");
	if (world == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::vector<const diagnosis::cause *> all = all_causes();
	for (const diagnosis::cause *c : all) {
		const bool own = has(worlds_of(*c), std::string(world));
		const auto neighbour = std::find_if(all.begin(), all.end(), [&](const auto *n) {
			return neighbours(*c, *n) && !diagnosis::narrows(*n, *c) && has(worlds_of(*n), std::string(world));
		});
		if (!own && neighbour == all.end())
			continue;
		const std::string &output = check_output(*c);
		if (own)
			EXPECT_TRUE(check_shows(*c, output))
			    << "the check of " << where(*c) << " does not show what its Check-shows "
			    << "says in its world " << world << "; it printed:\n" << output;
		else
			EXPECT_FALSE(check_shows(*c, output))
			    << "the check of " << where(*c) << " shows what its Check-shows says in world "
			    << world << ", where its neighbour " << (*neighbour)->name
			    << " holds: it cannot tell the two apart; change either's Check or "
			    << "Check-shows, or say that one Narrows the other; it printed:\n" << output;
	}
}
#endif

} // namespace
