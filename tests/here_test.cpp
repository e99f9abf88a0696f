// SPDX-License-Identifier: MIT
// Tests of explain_resolver_report --here: in each world, fed each golden,
// it replays the C library and confirms the world's causes and no other,
// with the facts, waits and queries that the world says; and the files
// that it cannot read or on which glibc never ends.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dns_lab.h"
#include "explain.h"
#include "files.h"
#include "logs.h"
#include "report.h"
#include "reader.h"
#include "support.h"


namespace {

using namespace reader_tests;



// A fact as --json found it: "true", "false" or "null", or "" where the
// output has no such fact.
std::string fact_in(const std::string &json, const std::string &fact)
{
	for (const std::string &line : lines_of(json))
		if (line.rfind("    \"" + fact + "\": ", 0) == 0)
			return json_field(line, "holds");
	return "";
}

// The queries of --json that pass keep, each as the world's DNS server
// logs it: "ADDRESS TYPE NAME".
std::set<std::string> queries_where(const std::string &json, bool (*keep)(const std::string &line))
{
	std::set<std::string> found;
	for (const std::string &line : lines_of(json))
		if (line.rfind("    {\"server\": ", 0) == 0 && keep(line))
			found.insert(json_field(line, "server") + " " + json_field(line, "type") + " " +
			             json_field(line, "name"));
	return found;
}

// The library's own queries that it waits out, as --json's waits give them.
std::set<std::string> waits_of(const std::string &json)
{
	return queries_where(json, [](const std::string &line) { return !json_field(line, "waited_ms").empty(); });
}

// The queries that the reader says it asked of its own and that reached a
// server.
std::set<std::string> queries_of(const std::string &json)
{
	return queries_where(json, [](const std::string &line) {
		const std::string answer = json_field(line, "answer");
		return !json_field(line, "purpose").empty() && json_field(line, "transport") == "udp" &&
		       answer != "nothing listens" && answer != "unreachable";
	});
}

std::set<std::string> logged_queries(const std::string &log)
{
	std::set<std::string> logged;
	for (const std::string &line : lines_of(log)) {
		lab::logged_query q;
		if (lab::parse_logged(line, &q))
			logged.insert(q.server + " " + q.type + " " + q.name);
	}
	return logged;
}

// One run of a program and of the reader with --here on its golden, in
// the same C library: the reader's JSON and words, and what the world's
// server was asked by the program's batch.
struct here_run {
	lib_version v;
	std::string golden;
	program_run program;
	std::vector<std::string> reader;
	diagnosis::report r;
	// Run again in words: the first library's, for what the words say of
	// the facts, and glibc's where lookups wait, for the waits.
	bool in_words;
	outcome json, text;
	std::string program_log;
};

// The C library versions whose goldens are read: every one, but in the
// sanitizer build, which runs the reader for its own checks, its own.
std::vector<lib_version> here_versions()
{
#ifdef MUSL_PROGRAM
	return golden_versions();
#else
	return {{libc::glibc, GLIBC_VERSION}};
#endif
}

// The reader that runs on the C library of program p, at its version: the
// build's, through the same loader, or the static musl build of that musl,
// the one the image ships.  Its command, with the environment before it.
std::vector<std::string> reader_for(const program_run &p)
{
	if (p.lib == libc::glibc) {
		if (p.command.size() >= 4 && p.command[1] == "--library-path")
			// The reader finds glibc's modules where the loader does.
			return {"/usr/bin/env", "LD_LIBRARY_PATH=" + p.command[2], p.command[0], p.command[1], p.command[2],
			        EXPLAIN};
		return {EXPLAIN};
	}
#ifdef MUSL_STATIC_EXPLAIN
	if (p.version == MUSL_VERSION)
		return {MUSL_STATIC_EXPLAIN};
	return {MUSL_OTHER_STATIC_EXPLAIN};
#else
	return {};
#endif
}

// The queries that lookups wait on in a world, as the reader run with
// --here there on a glibc program's report must name them, "SERVER TYPE
// NAME" (its here-waits); *there says whether the world says.
std::vector<std::string> waits_in(const std::string &world, bool *there = nullptr)
{
	std::vector<std::string> waits;
	for (const std::vector<std::string> &row : world_rows(world, "here-waits", there))
		waits.push_back(row.size() == 3 ? row[0] + " " + row[1] + " " + row[2] : "(not SERVER TYPE NAME)");
	return waits;
}
// Each cause's evidence says each fact once, however many of its facts
// rest on the same query.
void expect_evidence_once(const std::string &json)
{
	for (const std::string &line : lines_of(json)) {
		const std::size_t at = line.find("\"evidence\": [");
		if (line.rfind("    {\"cause\": ", 0) != 0 || at == std::string::npos)
			continue;
		std::set<std::string> seen;
		const std::string list = line.substr(at + 13, line.rfind(']') - at - 13);
		for (std::size_t q = list.find('"'); q != std::string::npos; q = list.find('"', q + 1)) {
			std::size_t end = q + 1;
			while (end < list.size() && (list[end] != '"' || list[end - 1] == '\\'))
				end++;
			EXPECT_TRUE(seen.insert(list.substr(q + 1, end - q - 1)).second) << line;
			q = end;
		}
	}
}

// A fact as --json gives it: whether it holds, and what was found.
struct json_fact {
	std::string holds, says, found;
};

std::map<std::string, json_fact> json_facts(const std::string &json)
{
	std::map<std::string, json_fact> facts;
	for (const std::string &line : lines_of(json)) {
		const std::size_t end = line.find("\": {\"holds\": ");
		if (line.rfind("    \"", 0) != 0 || end == std::string::npos)
			continue;
		facts[line.substr(5, end - 5)] = {json_field(line, "holds"), json_field(line, "says"),
		                                  json_field(line, "found")};
	}
	return facts;
}

// Pairs of facts that cannot both hold: where the first holds, the second
// is as given.
struct implication {
	const char *where, *then;
	bool holds;
};

constexpr implication implications[] = {
    {"resolv-conf-missing", "resolv-conf-unreadable", false},
    {"resolv-conf-missing", "resolv-no-server", true},
    {"resolv-conf-missing", "resolv-conf-crlf", false},
    {"resolv-conf-missing", "resolv-search-too-long", false},
    {"resolv-conf-missing", "resolv-unread-server-answers", false},
    {"resolv-conf-unreadable", "resolv-conf-missing", false},
    {"resolv-conf-unreadable", "resolv-no-server", true},
    {"resolv-conf-unreadable", "resolv-conf-crlf", false},
    {"resolv-unread-server-answers", "resolv-servers-past-three", true},
    {"resolv-no-server", "resolv-stub", false},
    {"resolv-no-server", "resolv-docker", false},
    {"hosts-unreadable", "hosts-localhost-v4", false},
    {"hosts-unreadable", "hosts-localhost-v6", false},
    {"hosts-unreadable", "hosts-stray-bytes", false},
    {"hosts-unreadable", "hosts-localhost-other-lines", false},
    {"nsswitch-dns-first", "nsswitch-dns", true},
    {"nsswitch-resolve", "nsswitch-dns", true},
    {"in-pod", "in-container", true},
    {"dns-tcp-fails", "dns-truncated", true},
    {"dns-servers-disagree", "dns-answers", true},
    {"dns-servers-disagree", "dns-nxdomain", true},
    {"dns-nothing-listens", "dns-answers", false},
    {"dns-nothing-listens", "dns-nxdomain", false},
    {"dns-nothing-listens", "dns-servfail", false},
    {"dns-nothing-listens", "dns-refused", false},
    {"dns-silent", "dns-answers", false},
    {"dns-silent", "dns-nxdomain", false},
    {"dns-aaaa-empty", "dns-answers", true},
    {"dns-aaaa-silent", "dns-answers", true},
    {"dns-aaaa-servfail", "dns-answers", true},
    {"dns-aaaa-refused", "dns-answers", true},
    {"dns-aaaa-nxdomain", "dns-answers", true},
    {"dns-search-servfail", "resolv-search", true},
    {"dns-search-silent", "resolv-search", true},
    {"dns-search-answers", "resolv-search", true},
};

// The facts that say why a file is not read, and the file: every other
// fact that speaks of the file says that reason, never of its lines.
constexpr const char *unread_files[][2] = {
    {"resolv-conf-missing", "/etc/resolv.conf"},
    {"resolv-conf-unreadable", "/etc/resolv.conf"},
    {"hosts-unreadable", "/etc/hosts"},
};

// No two facts of --json contradict each other, and none speaks of the
// lines of a file that is not read.
void expect_no_contradiction(const std::map<std::string, json_fact> &facts, const std::string &out)
{
	for (const implication &i : implications) {
		const auto where = facts.find(i.where), then = facts.find(i.then);
		ASSERT_TRUE(where != facts.end() && then != facts.end()) << i.where << ", " << i.then;
		if (where->second.holds != "true" || then->second.holds == "null")
			continue;
		EXPECT_EQ(then->second.holds, i.holds ? "true" : "false")
		    << i.where << " (" << where->second.found << "), yet " << i.then << " ("
		    << then->second.found << ")\n" << out;
	}
	for (const auto &u : unread_files) {
		const json_fact &why = facts.at(u[0]);
		if (why.holds != "true")
			continue;
		for (const auto &f : facts) {
			const bool says_why = std::any_of(std::begin(unread_files), std::end(unread_files),
			                                  [&](const auto &w) { return f.first == w[0]; });
			if (says_why || f.second.found.find(u[1]) == std::string::npos)
				continue;
			EXPECT_NE(f.second.found.find(why.found), std::string::npos)
			    << f.first << " speaks of " << u[1] << ", of which " << why.found << ": "
			    << f.second.found;
		}
	}
}

// The words folded to 80 columns, unfolded: every run of blanks and line
// ends one blank.
std::string unfolded(const std::string &text)
{
	std::string flat;
	for (char c : text)
		if (!(c == ' ' || c == '\n') || (!flat.empty() && flat.back() != ' '))
			flat += c == '\n' ? ' ' : c;
	return flat;
}

// The words say of each fact what --json says, and nothing of it twice
// over: "SAYS: yes" and "SAYS: no" never both.
void expect_words_agree(const std::map<std::string, json_fact> &facts, const std::string &text)
{
	const std::string flat = unfolded(text);
	for (const auto &f : facts) {
		const bool yes = flat.find(f.second.says + ": yes (") != std::string::npos;
		const bool no = flat.find(f.second.says + ": no (") != std::string::npos;
		EXPECT_FALSE(yes && no) << f.first << "\n" << text;
		if (yes != no) {
			EXPECT_EQ(f.second.holds, yes ? "true" : "false") << f.first << "\n" << text;
		}
	}
}

// The causes that the words rule out, with why each, and by name alone
// those whose setup the machine lacks.
struct ruled_out_words {
	std::multiset<std::string> with_why, lacking;
};

ruled_out_words ruled_out_in(const std::string &text)
{
	ruled_out_words found;
	const std::string heading = "\nRuled out by what this machine shows:\n";
	const std::size_t at = text.find(heading);
	if (at == std::string::npos)
		return found;
	const std::size_t from = at + heading.size();
	std::istringstream items(text.substr(from, text.find("\n\n", from) - from));
	std::string line;
	bool in_lacking = false;
	while (std::getline(items, line)) {
		if (line.rfind("  - as this machine lacks", 0) == 0) {
			in_lacking = true;
			line = line.substr(line.find("):") + 2);
		} else if (line.rfind("  - ", 0) == 0) {
			in_lacking = false;
			found.with_why.insert(line.substr(4, line.find(':') - 4));
			continue;
		}
		std::istringstream names(line);
		for (std::string name; in_lacking && names >> name;)
			found.lacking.insert(name.back() == ',' ? name.substr(0, name.size() - 1) : name);
	}
	return found;
}

// The words rule out each cause that --json rules out, once, and no other.
void expect_ruled_out_once(const std::string &json, const std::string &text)
{
	std::multiset<std::string> expected, named;
	for (const here_verdict &v : verdicts_of(json))
		if (v.confirmed == "false" && v.in_report && !v.harmless)
			expected.insert(v.cause);
	const ruled_out_words words = ruled_out_in(text);
	named = words.with_why;
	named.insert(words.lacking.begin(), words.lacking.end());
	EXPECT_EQ(named, expected) << text;
}

void expect_verdicts(const std::string &world, const here_run &h)
{
	expect_evidence_once(h.json.out);
	const std::map<std::string, json_fact> facts = json_facts(h.json.out);
	EXPECT_EQ(facts.size(), static_cast<std::size_t>(diagnosis::fact_count)) << h.json.out;
	expect_no_contradiction(facts, h.json.out);
	if (h.in_words) {
		expect_words_agree(facts, h.text.out);
		expect_ruled_out_once(h.json.out, h.text.out);
	}
	std::set<std::string> expected;
	const std::string path = path_in(world, h.v.lib);
	for (int i = 0; i < diagnosis::cause_count; i++) {
		const diagnosis::cause &c = diagnosis::causes[i];
		if (has(worlds_of(c), world) && holds_for(c, h.v, path) && diagnosis::shows(c, h.r))
			expected.insert(c.name);
	}
	// A harmless note holds wherever its lines are, in more worlds than it
	// names, and what the report has no case for wherever the machine is
	// so: those that the world names must be confirmed, others may.
	const std::vector<here_verdict> verdicts = verdicts_of(h.json.out);
	std::set<std::string> confirmed;
	for (const here_verdict &v : verdicts)
		if (v.confirmed == "true" && ((!v.harmless && v.in_report) || expected.count(v.cause) > 0))
			confirmed.insert(v.cause);
	EXPECT_EQ(confirmed, expected) << h.json.out;
	// A world shows what its causes name: a ✗ that none of them names is
	// a cause that the catalogue lacks.
	EXPECT_NE(h.json.out.find("\"no_named_cause\": [],"), std::string::npos) << h.json.out;
	const bool cause_expected = std::any_of(verdicts.begin(), verdicts.end(), [&](const here_verdict &v) {
		return !v.harmless && v.in_report && expected.count(v.cause) > 0;
	});
	if (cause_expected) {
		EXPECT_EQ(verdicts[0].confirmed, "true") << h.json.out;
		EXPECT_EQ(expected.count(verdicts[0].cause), 1u) << h.json.out;
	}
}

// Each odd address that a note says a line of the hosts file gave is on
// that line of the world's file.
void expect_notes_name_their_lines(const std::string &world, const std::string &json)
{
	const std::vector<std::string> hosts = lines_of(read_file(std::string(GOLDEN_DIR) + "/" + world + "/hosts"));
	const std::string prefix = "line ", suffix = " of /etc/hosts";
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("    {\"case\": ", 0) != 0 || line.find("\"address\": ") == std::string::npos)
			continue;
		const std::string source = json_field(line, "source"), address = json_field(line, "address");
		if (source.rfind(prefix, 0) != 0 || source.size() <= prefix.size() + suffix.size() ||
		    source.compare(source.size() - suffix.size(), suffix.size(), suffix) != 0)
			continue;
		const std::size_t number = std::stoul(source.substr(prefix.size()));
		ASSERT_TRUE(number >= 1 && number <= hosts.size()) << line;
		std::istringstream words(hosts[number - 1]);
		std::string first;
		words >> first;
		EXPECT_EQ(first, address) << world << "/hosts, " << source << ": " << hosts[number - 1];
	}
}

// What the world's files and DNS rules make, as the reader must find it
// from a glibc program's report there (its here-facts, "FACT true|false"),
// and the queries that lookups wait on.
void expect_facts_and_waits(const std::string &world, const here_run &h)
{
	for (const std::vector<std::string> &row : world_rows(world, "here-facts")) {
		ASSERT_EQ(row.size(), 2u) << world << "/here-facts: not FACT true|false";
		EXPECT_EQ(fact_in(h.json.out, row[0]), row[1]) << row[0] << "\n" << h.json.out;
	}
	bool there = false;
	const std::vector<std::string> waits = waits_in(world, &there);
	if (!there)
		return;
	EXPECT_EQ(waits_of(h.json.out), std::set<std::string>(waits.begin(), waits.end())) << h.json.out;
	if (!h.in_words || waits.empty())
		return;
	// And in words, under the causes or where there is none.
	EXPECT_NE(h.text.out.find("\nWhat makes lookups wait here"), std::string::npos) << h.text.out;
	for (const std::string &w : waits) {
		std::istringstream words(w);
		std::string server, type, name;
		words >> server >> type >> name;
		EXPECT_NE(h.text.out.find(server + " never answered " + type + " " + name + ":"), std::string::npos)
		    << h.text.out;
	}
}

// The DNS queries of the replay in the JSON's cases that reached a server
// of the world, each as "ADDRESS TRANSPORT EDNS TYPE NAME": those of the
// library's own lookups, as the world's server logs them.
std::set<std::string> replay_queries(const std::string &json, const std::set<std::string> &listening)
{
	std::set<std::string> found;
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("      {\"source\": \"dns\", \"server\": ", 0) != 0)
			continue;
		const std::string answer = json_field(line, "answer"), server = json_field(line, "server");
		if (answer == "nothing listens" || answer == "unreachable" || listening.count(server) == 0)
			continue;
		found.insert(server + " " + json_field(line, "transport") + " " +
		             (json_field(line, "edns") == "0" ? "-" : "edns") + " " + json_field(line, "type") + " " +
		             json_field(line, "name"));
	}
	return found;
}

std::set<std::string> logged_with_transport(const std::string &log)
{
	std::set<std::string> logged;
	for (const std::string &line : lines_of(log)) {
		lab::logged_query q;
		if (lab::parse_logged(line, &q))
			logged.insert(q.server + " " + (q.tcp ? "tcp" : "udp") + " " + (q.edns > 0 ? "edns" : "-") + " " +
			              q.type + " " + q.name);
	}
	return logged;
}

// The addresses where the world's server answers: those of its rules'
// listen lines, or 127.0.0.1.
std::set<std::string> listening_in(const std::string &world)
{
	std::set<std::string> at;
	for (const std::string &line : lines_of(read_file(std::string(GOLDEN_DIR) + "/" + world + "/dns-rules"))) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word != "listen")
			continue;
		while (words >> word && word[0] != '#')
			at.insert(word);
	}
	if (at.empty())
		at.insert("127.0.0.1");
	return at;
}

// The queries that one sender says it asked are those that the server
// logged as its own, but for some that it logged as no one's.
void expect_queries_among(const std::set<std::string> &said, const std::set<std::string> &own,
                          const std::set<std::string> &untold, const std::string &log)
{
	std::set<std::string> missing, foreign;
	std::set_difference(said.begin(), said.end(), own.begin(), own.end(), std::inserter(missing, missing.end()));
	std::set_difference(own.begin(), own.end(), said.begin(), said.end(), std::inserter(foreign, foreign.end()));
	std::set<std::string> unexplained;
	std::set_difference(missing.begin(), missing.end(), untold.begin(), untold.end(),
	                    std::inserter(unexplained, unexplained.end()));
	EXPECT_EQ(foreign, std::set<std::string>()) << "asked, and never said:\n" << log;
	EXPECT_EQ(unexplained, std::set<std::string>()) << "said, and never asked:\n" << log;
}

// Every case's replay agrees with the report: the library's outcome, as
// the replay predicts it, is the one that the report shows.
void expect_every_case_agrees(const std::string &json)
{
	int cases = 0;
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("    {\"title\": ", 0) != 0)
			continue;
		cases++;
		EXPECT_EQ(json_field(line, "replayed"), "true") << line;
		EXPECT_EQ(json_field(line, "agrees"), "true") << line << "\n" << json;
	}
	EXPECT_EQ(cases, diagnosis::case_count) << json;
	// Every step that says something says it as an event of the words'
	// table: no step's words are made apart from it.
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("      {\"source\": ", 0) == 0 && json_field(line, "says") != "") {
			EXPECT_NE(json_field(line, "event"), "") << line;
		}
	}
}

// Each case marked ✗ says what decided it, the replay's step, and the
// inputs behind that step, in --json as in the words.
void expect_every_cross_told(const std::string &json, const diagnosis::report &r)
{
	int c = -1;
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("    {\"title\": ", 0) != 0 || ++c >= diagnosis::case_count || !r.cases[c].crossed)
			continue;
		EXPECT_NE(json_field(line, "decisive"), "") << line;
		EXPECT_NE(json_field(line, "decisive_step"), "-1") << line;
		EXPECT_NE(line.find("\"because\": [{\"kind\": "), std::string::npos) << line;
	}
}

// Inside each world, the programs of each C library run, and then the
// reader with --here on each version's golden report; the world's server
// logs each library's programs apart, and the readers.  The reader names the world's cause first and
// confirmed, confirms every cause of the world and no other, and in a world
// where nothing is wrong confirms nothing.  Its evidence is what the
// world's files make.  Its replay of every case comes to the report's
// outcome, and asks what the library itself asked: the same queries, to
// the same servers, over the same transport, with EDNS or without.  And the
// world's server was asked what the reader says it asked, and nothing else.
TEST(Here, ReplaysTheLibraryAndConfirmsTheWorldsCausesAndNoOther)
{
	const char *world_name = std::getenv("RESOLVER_WORLD");
	if (world_name == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::string world = world_name;
	std::vector<here_run> runs;
	const std::vector<program_run> programs = programs_of(PROGRAMS_LIST, "");
	for (const lib_version &v : here_versions()) {
		const auto p = std::find_if(programs.begin(), programs.end(), [&](const program_run &x) {
			return x.lib == v.lib && x.version == v.version && x.cannot.empty() && !x.command.empty();
		});
		if (p == programs.end())
			continue;
		here_run h{v, golden_path(world, v.lib, v.version), *p, reader_for(*p), {}, false, {}, {}, ""};
		if (h.reader.empty() || !read_golden(world, v, &h.r))
			continue;
		h.in_words = runs.empty() || (v.lib == libc::glibc && !waits_in(world).empty());
		runs.push_back(h);
	}
	// The programs and the readers side by side, each tagged, so that the
	// world's server tells each one's queries apart.
	std::vector<tagged_run> readers;
	for (here_run &h : runs) {
		std::vector<std::string> argv = h.reader;
		argv.insert(argv.end(), {"--here", "--json"});
		readers.push_back({"reader-" + tag_of(h.program), argv, h.golden, {}});
		if (h.in_words) {
			argv.pop_back();
			readers.push_back({"reader-words-" + tag_of(h.program), argv, h.golden, {}});
		}
	}
	if (!runs.empty())
		run_in_batch(runs[0].program, &readers);
	std::size_t next = 0;
	for (here_run &h : runs) {
		h.json = readers[next++].result;
		if (h.in_words)
			h.text = readers[next++].result;
	}
	const char *dns_log = std::getenv("WORLD_DNS_LOG");
	// Where resolved runs, the server's log holds resolved's own queries,
	// and the library's and the reader's to its stub reach resolved alone.
	const bool resolved_asks = std::ifstream(std::string(GOLDEN_DIR) + "/" + world + "/resolved").good();
	const std::set<std::string> listening = listening_in(world);
	for (here_run &h : runs) {
		SCOPED_TRACE(h.golden + " for " + h.v.label());
		EXPECT_EQ(h.json.err, "");
		ASSERT_NE(h.json.status, not_a_report) << h.json.out;
		expect_verdicts(world, h);
		expect_notes_name_their_lines(world, h.json.out);
		expect_every_case_agrees(h.json.out);
		EXPECT_EQ(contradictions(view_of_json(h.json.out), h.r), std::vector<std::string>()) << h.json.out;
		expect_every_cross_told(h.json.out, h.r);
		if (h.v.lib == libc::glibc)
			expect_facts_and_waits(world, h);
		if (dns_log == nullptr || resolved_asks)
			continue;
		const batch_run &b = run_in_batch(h.program);
		// What the server could not tell the sender of (one that had ended
		// by the time it looked) may be anyone's; nothing else may.
		std::string untold;
		for (const std::string &line : logged_as(b.whole_log, "-"))
			untold += line + "\n";
		const std::set<std::string> replayed = replay_queries(h.json.out, listening);
		expect_queries_among(replayed, logged_with_transport(b.log), logged_with_transport(untold),
		                     "the library's queries, as the server logged them:\n" + b.log);
		std::set<std::string> said = queries_of(h.json.out);
		for (const std::string &q : replayed) {
			std::istringstream words(q);
			std::string server, transport, edns, type, name;
			words >> server >> transport >> edns >> type >> name;
			said.insert(server + " " + type + " " + name);
		}
		std::string own;
		for (const std::string &line : logged_as(b.whole_log, "reader-" + tag_of(h.program)))
			own += line + "\n";
		expect_queries_among(said, logged_queries(own), logged_queries(untold),
		                     "the server's log of the reader:\n" + own + "and of no one that it could tell:\n" + untold);
	}
}

// Whether the world maps users past its root: only the machine's root
// can be another user in it.
bool other_users_here()
{
	std::istringstream ids(read_file("/proc/self/uid_map"));
	long inside = -1, outside = -1, count = 0;
	ids >> inside >> outside >> count;
	return outside == 0 && count > 1;
}

// What a machine's files can be that no world's are: resolv.conf a link
// to a file that is not there (resolved stopped), one that this user
// cannot read (written under umask 077), or a FIFO.  Each in a mount namespace of its
// own, inside the world of the entry, over an /etc of the test's making,
// which holds the reader too: nobody may not reach the build folder.
TEST(HereFiles, ReadsALinkToNothingAndAFileItCannotRead)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::string golden = golden_path("offline");
	// $1 the reader, $2 the golden, $3 what is done to resolv.conf.
	const std::string script =
	    "set -e; mount -t tmpfs etc /etc; printf '127.0.0.1 localhost\\n::1 localhost\\n' "
	    ">/etc/hosts; case $3 in link) ln -s /run/systemd/resolve/stub-resolv.conf "
	    "/etc/resolv.conf; exec \"$1\" --here --json <\"$2\" ;; "
	    "unreadable) printf 'nameserver 192.0.2.53\\n' >/etc/resolv.conf; printf 'hosts: files\\n' "
	    ">/etc/nsswitch.conf; chmod 600 /etc/resolv.conf /etc/nsswitch.conf; cp \"$1\" /etc/reader; "
	    "exec setpriv --reuid=65534 --regid=65534 --clear-groups /etc/reader --here --json <\"$2\" ;; "
	    "fifo) mkfifo /etc/resolv.conf /etc/nsswitch.conf /etc/host.conf; exec timeout 30 \"$1\" --here --json "
	    "<\"$2\" ;; "
	    // Drop-ins of resolved past what a reader could keep, the last by
	    // name deciding; then more than the reader reads.
	    "dropins|too-many) d=/etc/systemd/resolved.conf.d; mkdir -p $d; n=40; [ $3 = dropins ] || n=1025; "
	    "i=0; while [ $i -lt $n ]; do printf '[Resolve]\\nDNSSEC=no\\n' >$d/$(printf %04d $i).conf; "
	    "i=$((i + 1)); done; printf '[Resolve]\\nDNSSEC=yes\\n' >$d/$(printf %04d $((n - 1))).conf; "
	    "exec \"$1\" --here --json <\"$2\" ;; esac";
	struct row {
		const char *what;
		std::vector<std::string> facts;
		std::vector<std::string> found;
	};
	const row table[] = {
	    {"link", {"resolv-conf-missing=true", "resolv-conf-unreadable=false", "resolv-no-server=true"},
	     {"links to /run/systemd/resolve/stub-resolv.conf, which is not there"}},
	    {"unreadable", {"resolv-conf-missing=false", "resolv-conf-unreadable=true", "resolv-no-server=true"},
	     {"Permission denied", "/etc/nsswitch.conf cannot be read by this user (Permission denied; mode 600, owned by uid 0, root): glibc reads files, then dns"}},
	    // The libraries' fopen would block on it for ever; the reader names
	    // it and reads on.
	    {"fifo", {"resolv-conf-missing=false", "resolv-conf-unreadable=true", "resolv-no-server=true"},
	     {"/etc/resolv.conf is a FIFO",
	      "/etc/nsswitch.conf is a FIFO: glibc blocks on it"}},
	    {"dropins", {"resolved-dnssec=true"}, {"0039.conf says DNSSEC=yes"}},
	    {"too-many", {"resolved-dnssec=null"},
	     {"/etc/systemd/resolved.conf.d holds more than 1024 drop-ins, the reader's limit: not read"}},
	};
	const bool other_users = other_users_here();
	for (const row &r : table) {
		SCOPED_TRACE(r.what);
		if (std::string(r.what) == "unreadable" && !other_users) {
			std::printf("not run as the machine's root: no other user to be in the world\n");
			continue;
		}
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", EXPLAIN,
		                       golden, r.what});
		EXPECT_EQ(o.err, "");
		ASSERT_TRUE(is_json(o.out)) << o.out;
		for (const std::string &f : r.facts) {
			const std::size_t eq = f.find('=');
			EXPECT_EQ(fact_in(o.out, f.substr(0, eq)), f.substr(eq + 1)) << f << "\n" << o.out;
		}
		for (const std::string &found : r.found)
			EXPECT_NE(o.out.find(found), std::string::npos) << found << "\n" << o.out;
		expect_no_contradiction(json_facts(o.out), o.out);
		// With no server that it reads, the C library asks 127.0.0.1, where
		// nothing listens in the world offline.
		EXPECT_NE(o.out.find("\"cause\": \"dns-unreachable\""), std::string::npos) << o.out;
	}
}

// Where the reader's limits leave unasked what could decide a fact, the
// fact is not decided and says the limit, never what the part asked would
// say: a search domain past the 64 that the reader keeps fails; a server
// past those it has room for answers.
TEST(HereLimits, SaysTheReadersLimitWhereItLeavesUnaskedWhatDecides)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	struct row {
		std::string rules, resolv_conf;
		std::vector<std::string> facts;
		std::string found;
	};
	std::string domains;
	for (int d = 1; d <= 66; d++)
		domains += " d" + std::to_string(d) + ".example";
	const row table[] = {
	    {"google.com.d66.example * servfail\ngoogle.com A answer 192.0.2.1\n* * nxdomain\n",
	     "nameserver 127.0.0.1\nsearch" + domains + "\noptions ndots:2\n",
	     {"dns-search-servfail", "dns-search-silent", "dns-search-answers"},
	     "the reader keeps the first 64 of the 66 search domains, its limit: not asked of the others"},
	    {"listen 127.0.0.9\ngoogle.com A answer 192.0.2.1\n* * nxdomain\n",
	     "nameserver 127.0.0.2\nnameserver 127.0.0.3\nnameserver 127.0.0.4\nnameserver 127.0.0.5\n"
	     "nameserver 127.0.0.6\nnameserver 127.0.0.7\nnameserver 127.0.0.8\nnameserver 127.0.0.9\n",
	     {"resolv-unread-server-answers"},
	     "/etc/resolv.conf names 2 more servers past the three than the reader asks, its limit: not asked of "
	     "them"},
	};
	// $1 the reader, $2 the golden, $3 resolv.conf.
	const std::string script =
	    "set -e; mount -t tmpfs etc /etc; printf '127.0.0.1 localhost\\n::1 localhost\\n' >/etc/hosts; "
	    "printf '%soptions timeout:1 attempts:1\\n' \"$3\" >/etc/resolv.conf; exec \"$1\" --here --json <\"$2\"";
	for (const row &r : table) {
		SCOPED_TRACE(r.facts[0]);
		lab::dns_server server;
		std::string error;
		ASSERT_TRUE(server.add_rules(r.rules, "rules", &error)) << error;
		ASSERT_TRUE(server.bind_all(&error)) << error;
		server.start();
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", EXPLAIN,
		                       golden_path("offline"), r.resolv_conf});
		server.stop();
		ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
		const std::map<std::string, json_fact> facts = json_facts(o.out);
		for (const std::string &f : r.facts) {
			EXPECT_EQ(facts.at(f).holds, "null") << f << "\n" << o.out;
			EXPECT_EQ(facts.at(f).found, r.found) << f;
		}
		// A case that walks past the reader's part of the search list is
		// not replayed, and says why.
		if (r.facts[0] == "dns-search-servfail") {
			EXPECT_NE(o.out.find("glibc searches 66 domains, past the 64 that the reader keeps, its limit"),
			          std::string::npos)
			    << o.out;
		}
	}
}

// Where nothing listens, the causes of a server that answers amiss are
// ruled out by what DNS answered, each with why; those that need what
// this machine lacks (lines of resolv.conf, Docker's server) by name alone.
TEST(HereFiles, RulesOutByNameWhatTheMachineLacksTheSetupOf)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const outcome words = run({"/bin/sh", "-c", "exec \"$1\" --here <\"$2\"", "sh", EXPLAIN, golden_path("offline")});
	const ruled_out_words found = ruled_out_in(words.out);
	EXPECT_EQ(found.with_why, (std::multiset<std::string>{"dns-refused", "dns-servfail", "dns-silent"}))
	    << words.out;
	EXPECT_EQ(found.lacking, (std::multiset<std::string>{"docker-dns-fails", "no-network", "resolv-conf-crlf",
	                                                     "servers-past-three"}))
	    << words.out;
}

// In a container or a pod, whose runtime writes /etc/hosts and
// /etc/resolv.conf, the remedy of each cause is that runtime's, in words and
// in --json, a pod's before a container's; a plain machine's is the cause's
// own alone.
TEST(HereFiles, GivesTheRemedyOfTheRuntimeThatWritesTheFiles)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const diagnosis::cause *unreachable = nullptr;
	for (int i = 0; i < diagnosis::cause_count; i++)
		if (std::string(diagnosis::causes[i].name) == "dns-unreachable")
			unreachable = &diagnosis::causes[i];
	ASSERT_NE(unreachable, nullptr);
	struct row {
		const char *environment; // what tells the runtime, "" for none
		const char *runtime;     // as --json names it, "null" where the machine shows none
		const char *remedy;
	};
	const row table[] = {
	    {"container=podman", "container", unreachable->in_container},
	    {"KUBERNETES_SERVICE_HOST=10.96.0.1", "pod", unreachable->in_pod},
	    {"", "", nullptr},
	};
	const std::string golden = golden_path("offline");
	for (const row &r : table) {
		SCOPED_TRACE(r.environment);
		std::vector<std::string> argv = {"/usr/bin/env", "-u", "container", "-u", "KUBERNETES_SERVICE_HOST"};
		if (r.environment[0] != '\0')
			argv.push_back(r.environment);
		argv.insert(argv.end(), {"/bin/sh", "-c", "g=$1; shift; exec \"$@\" <\"$g\"", "sh", golden, EXPLAIN,
		                         "--here"});
		const outcome words = run(argv);
		argv.push_back("--json");
		const outcome json = run(argv);
		ASSERT_TRUE(is_json(json.out)) << json.out;
		const std::map<std::string, json_fact> facts = json_facts(json.out);
		// A machine that is a container itself shows it whatever the test sets.
		std::string runtime = r.runtime, remedy = r.remedy != nullptr ? r.remedy : "";
		if (runtime.empty() && facts.at("in-container").holds == "true") {
			runtime = "container";
			remedy = unreachable->in_container;
		}
		EXPECT_EQ(fact_in(json.out, "in-pod"), runtime == "pod" ? "true" : "false") << json.out;
		EXPECT_NE(json.out.find("\"runtime\": " + (runtime.empty() ? "null" : "\"" + runtime + "\"")),
		          std::string::npos)
		    << json.out;
		std::string cause_line;
		for (const std::string &line : lines_of(json.out))
			if (line.find("{\"cause\": \"dns-unreachable\"") != std::string::npos)
				cause_line = line;
		EXPECT_EQ(json_field(cause_line, "runtime_remedy"), remedy.empty() ? "null" : remedy) << cause_line;
		// In words, beside the plain remedy, folded as every paragraph is.
		const std::string flat = unfolded(words.out);
		char means[1024], plain_remedy[1024];
		diagnosis::plain(unreachable->means, means, sizeof means);
		diagnosis::plain(remedy.c_str(), plain_remedy, sizeof plain_remedy);
		EXPECT_NE(flat.find(means), std::string::npos) << words.out;
		EXPECT_EQ(flat.find("In a " + runtime + ", as here: " + plain_remedy) != std::string::npos,
		          !remedy.empty())
		    << words.out;
	}
}

// What glibc does with an nsswitch.conf that it cannot use, held against
// each glibc program itself: one that this user cannot read (its hosts
// line, "dns", left unread: files, then dns), a folder and a socket (no
// source asked: -11) are replayed as the program's own report shows them; on a
// FIFO the program never ends, as the reader says.
TEST(HereGlibc, ReplaysAnNsswitchConfThatGlibcCannotUseAsGlibcDoes)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	// $1 the setup, then the program's command, "::", the reader's.
	const std::string script = R"(set -e
what=$1; shift
program=(); while [ "$1" != :: ]; do program+=("$1"); shift; done; shift
mount -t tmpfs etc /etc
printf '127.0.0.1 localhost\n::1 localhost\n' >/etc/hosts
as=()
case $what in
folder) mkdir /etc/nsswitch.conf ;;
socket) touch /etc/nsswitch.conf; mount --bind "$SOCKET" /etc/nsswitch.conf ;;
fifo) mkfifo /etc/nsswitch.conf
	status=0; timeout 0.1 "${program[@]}" >/dev/null || status=$?
	echo "program: $status" >&2; exec "$@" --here --json <"$GOLDEN" ;;
unreadable) printf 'hosts: dns\n' >/etc/nsswitch.conf; chmod 600 /etc/nsswitch.conf
	cp "${program[0]}" /etc/program; program[0]=/etc/program; cp "$1" /etc/reader; set -- /etc/reader
	as=(setpriv --reuid=65534 --regid=65534 --clear-groups) ;;
esac
"${as[@]}" "${program[@]}" | "${as[@]}" "$@" --here --json)";
	const bool other_users = other_users_here();
	// A socket to mount over the file, which glibc's fopen cannot open.
	const temp_folder dir("nsswitch");
	ASSERT_FALSE(dir.path.empty());
	sockaddr_un at = {};
	at.sun_family = AF_UNIX;
	snprintf(at.sun_path, sizeof at.sun_path, "%s/socket", dir.path.c_str());
	const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(listening, 0);
	ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << at.sun_path;
	struct row {
		const char *what;
		const char *found; // the reader's words for the hosts line
	};
	const row table[] = {
	    {"unreadable", "/etc/nsswitch.conf cannot be read by this user (Permission denied; mode 600, owned by uid 0, root): glibc reads files, then dns"},
	    {"folder", "/etc/nsswitch.conf is a folder: glibc cannot load it, and fails every lookup of a name (-11)"},
	    {"socket", "/etc/nsswitch.conf is a socket: glibc cannot load it, and fails every lookup of a name (-11)"},
	    {"fifo", "/etc/nsswitch.conf is a FIFO: glibc blocks on it"},
	};
	for (const program_run &p : programs_of(PROGRAMS_LIST, "")) {
		if (p.lib != libc::glibc || !p.cannot.empty() || p.command.empty())
			continue;
		for (const row &r : table) {
			SCOPED_TRACE(std::string(r.what) + " under glibc " + p.version);
			// Another user reaches no loader of a cache under root's home.
			if (std::string(r.what) == "unreadable" && (!other_users || p.command.size() > 1))
				continue;
			std::vector<std::string> argv = {"/usr/bin/env", "GOLDEN=" + golden_path("offline"),
			                                 std::string("SOCKET=") + at.sun_path, "/usr/bin/unshare", "--mount",
			                                 "/bin/bash", "-c", script, "bash", r.what};
			argv.insert(argv.end(), p.command.begin(), p.command.end());
			argv.push_back("::");
			const std::vector<std::string> reader = reader_for(p);
			argv.insert(argv.end(), reader.begin(), reader.end());
			const outcome o = run(argv);
			ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
			EXPECT_NE(o.out.find(r.found), std::string::npos) << o.out;
			if (std::string(r.what) == "fifo") {
				EXPECT_NE(o.err.find("program: 124"), std::string::npos) << o.err;
				continue;
			}
			EXPECT_EQ(o.err, "");
			expect_every_case_agrees(o.out);
		}
	}
	close(listening);
}

// A setup of the files, in shell, and the facts that the reader must find
// of it, "name=true|false".
struct facts_row {
	const char *setup;
	std::vector<std::string> facts;
};

// Each setup under each program of lib, in a mount namespace of its own:
// the facts as the row says, each case replayed as the program's report
// shows it, and no fact that contradicts the replay.
void expect_facts_of(libc lib, const std::vector<facts_row> &table)
{
	// $1 the files' setup, then the program's command, "::", the reader's.
	const std::string script = R"(set -e
setup=$1; shift
program=(); while [ "$1" != :: ]; do program+=("$1"); shift; done; shift
mount -t tmpfs etc /etc
printf '127.0.0.1 localhost\n::1 localhost\n' >/etc/hosts
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >/etc/resolv.conf
printf 'hosts: files dns\n' >/etc/nsswitch.conf
printf 'multi on\n' >/etc/host.conf
eval "$setup"
"${program[@]}" >"$TMPDIR/report"
cat "$TMPDIR/report" >&2
exec "$@" --here --json <"$TMPDIR/report")";
	for (const program_run &p : programs_of(PROGRAMS_LIST, "")) {
		if (p.lib != lib || !p.cannot.empty() || p.command.empty())
			continue;
		for (const facts_row &r : table) {
			SCOPED_TRACE(std::string(r.setup) + " under " + name_of(lib) + " " + p.version);
			std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/bash", "-c", script, "bash",
			                                 r.setup};
			argv.insert(argv.end(), p.command.begin(), p.command.end());
			argv.push_back("::");
			const std::vector<std::string> reader = reader_for(p);
			argv.insert(argv.end(), reader.begin(), reader.end());
			const outcome o = run(argv);
			ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
			for (const std::string &f : r.facts) {
				const std::size_t eq = f.find('=');
				EXPECT_EQ(fact_in(o.out, f.substr(0, eq)), f.substr(eq + 1)) << f << "\n" << o.out;
			}
			expect_every_case_agrees(o.out);
			// The program's report, as the script shows it.
			static diagnosis::report reported;
			diagnosis::parse_error why;
			ASSERT_TRUE(diagnosis::parse_report(o.err.data(), o.err.size(), &reported, &why)) << o.err;
			EXPECT_EQ(contradictions(view_of_json(o.out), reported), std::vector<std::string>()) << o.out;
		}
	}
}

// What glibc itself reads of the files, as its programs' reports show it,
// and what the reader's facts say of them: the last hosts line counts; no
// hosts line is glibc's default, files then dns; host.conf's words in any
// case, from the file that RESOLV_HOST_CONF names; and any precedence line
// of gai.conf replaces glibc's whole table.
TEST(HereGlibc, FactsAreWhatGlibcReads)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	expect_facts_of(libc::glibc, {
	    {"printf 'hosts: files dns\nhosts: files myhostname dns\n' >/etc/nsswitch.conf",
	     {"nsswitch-myhostname=true", "nsswitch-dns=true"}},
	    {"printf 'passwd: files\n' >/etc/nsswitch.conf", {"nsswitch-dns=true", "nsswitch-myhostname=false"}},
	    // A misspelt action: glibc parses no source, and fails every case
	    // with EAI_SYSTEM, the first too.
	    {"printf 'hosts: files [NOTFOUND=retrun] dns\n' >/etc/nsswitch.conf", {"nsswitch-dns=false"}},
	    // A module that no file holds: glibc passes over it as UNAVAIL.
	    {"printf 'hosts: files nosuchmodule dns\n' >/etc/nsswitch.conf", {"nsswitch-dns=true"}},
	    {"printf 'multi On\n' >/etc/host.conf", {"host-conf-multi=true"}},
	    {"printf 'multi off\n' >/etc/host.conf; printf 'multi on\n' >/etc/other.conf; "
	     "export RESOLV_HOST_CONF=/etc/other.conf HOST_CONF=/etc/host.conf",
	     {"host-conf-multi=true"}},
	    {"printf 'multi on\n' >/etc/host.conf; export RESOLV_MULTI=off", {"host-conf-multi=false"}},
	    {"printf 'precedence ::/0 50\nprecedence ::ffff:0:0/96 45\n' >/etc/gai.conf", {"gai-prefers-ipv4=false"}},
	    {"printf 'precedence ::ffff:0:0/96 100\n' >/etc/gai.conf", {"gai-prefers-ipv4=true"}},
	    // Loopback alone, as the world has it: no network where no server
	    // is named (Podman's --network none writes no resolv.conf), one
	    // where a server is named on loopback.
	    {"rm /etc/resolv.conf", {"network-none=true", "resolv-conf-missing=true"}},
	    {":", {"network-none=false"}},
	});
}

#ifdef MUSL_PROGRAM
// What musl itself reads of the hosts file: an IPv6 line whose scope names
// no interface gives localhost no address, as __lookup_ipliteral refuses
// it; one whose scope musl reads does.  A server that answers at once
// spares musl's time-outs.
TEST(HereFiles, FactsAreWhatMuslReads)
{
	SKIP_WITHOUT_MUSL();
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	lab::dns_server server;
	std::string error;
	ASSERT_TRUE(server.add_rules("* * nxdomain\n", "rules", &error)) << error;
	ASSERT_TRUE(server.bind_all(&error)) << error;
	server.start();
	expect_facts_of(libc::musl, {
	    {"printf '127.0.0.1 localhost\nfe80::1%%nosuch localhost\n' >/etc/hosts", {"hosts-localhost-v6=false"}},
	    {"printf '127.0.0.1 localhost\nfe80::1%%lo localhost\n' >/etc/hosts", {"hosts-localhost-v6=true"}},
	});
	server.stop();
}
#endif

// A ✗ that no cause of the catalogue names is still told from its replay:
// where the hosts: line returns on NOTFOUND before dns, the public name's
// cases say the hosts file's step and the line's action, are listed as
// having no named cause, and none as unexplained.
TEST(HereGlibc, TellsWhatDecidedWhereNoCauseNamesIt)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::string script = R"(set -e
mount -t tmpfs etc /etc
printf '127.0.0.1 localhost\n::1 localhost\n' >/etc/hosts
printf 'nameserver 127.0.0.1\n' >/etc/resolv.conf
printf 'hosts: files [NOTFOUND=return] dns\n' >/etc/nsswitch.conf
printf 'multi on\n' >/etc/host.conf
"$1" >"$TMPDIR/report"
status=0
"$2" --here --json <"$TMPDIR/report" || status=$?
"$2" --here <"$TMPDIR/report" || status=$?
echo "status $status" >&2)";
	const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/bash", "-c", script, "bash", PROGRAM, EXPLAIN});
	const std::size_t words = o.out.find("\nPrinted by ");
	ASSERT_NE(words, std::string::npos) << o.out << o.err;
	const std::string json = o.out.substr(0, words + 1), text = o.out.substr(words + 1);
	ASSERT_TRUE(is_json(json)) << json;
	// Told, not named: something is wrong all the same.
	EXPECT_EQ(o.err, "status 1\n");
	EXPECT_NE(json.find("\"unexplained\": [],"), std::string::npos) << json;
	EXPECT_NE(json.find("\"no_named_cause\": [\"google.com IPv4\", \"google.com IPv6\"]"), std::string::npos) << json;
	for (const std::string &line : lines_of(json)) {
		if (line.rfind("    {\"title\": \"google.com", 0) != 0)
			continue;
		EXPECT_EQ(json_field(line, "decisive"), "no line of /etc/hosts names google.com") << line;
		EXPECT_NE(line.find("files: NOTFOUND, so glibc stops there"), std::string::npos) << line;
		EXPECT_NE(line.find("hosts: files [NOTFOUND=return] dns"), std::string::npos) << line;
	}
	const std::string flat = unfolded(text);
	EXPECT_NE(flat.find("✗ google.com IPv4: error code: -2, Name or service not known no line of /etc/hosts names "
	                    "google.com - files: NOTFOUND, so glibc stops there"),
	          std::string::npos)
	    << text;
	EXPECT_NE(flat.find("No cause of this diagnosis names what decided these"), std::string::npos) << text;
}

// What the library met, where its own socket cannot show why: a server
// whose reply comes from another address, which glibc's connected socket
// never takes, and a closed port, which musl's socket of no peer never
// hears of, so that it waits out its time-out.  Each is said as the first
// input of the case's deciding step, and in the facts, from the reader's
// probe.
TEST(HereFiles, SaysWhatTheLibrarysOwnSocketCannotShow)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	struct row {
		const char *rules; // "" for no server: nothing listens
		std::vector<std::string> reader;
		std::string golden, fact, because;
	};
	std::vector<row> table = {
	    {"google.com A from 127.0.0.99 answer 192.0.2.1\ngoogle.com AAAA from 127.0.0.99 answer 2001:db8::1\n"
	     "* * nxdomain\n",
	     {EXPLAIN},
	     golden_path("offline"), "dns-silent",
	     "127.0.0.1 does answer, in * ms, but from 127.0.0.99:53, another address than the one asked: glibc takes "
	     "no such reply"},
	};
#ifdef MUSL_STATIC_EXPLAIN
	table.push_back({"", {MUSL_STATIC_EXPLAIN}, golden_path("offline", libc::musl, MUSL_VERSION), "dns-nothing-listens",
	                 "nothing listens at 127.0.0.1 port 53: the kernel refused the reader's probe, which musl's "
	                 "unconnected socket never hears of, and so waits out its time-out"});
#endif
	// $1 the reader, $2 the golden.
	const std::string script =
	    "set -e; mount -t tmpfs etc /etc; printf '127.0.0.1 localhost\\n::1 localhost\\n' >/etc/hosts; "
	    "printf 'nameserver 127.0.0.1\\noptions timeout:1 attempts:1\\n' >/etc/resolv.conf; "
	    "exec \"$1\" --here --json <\"$2\"";
	for (const row &r : table) {
		SCOPED_TRACE(r.fact);
		lab::dns_server server;
		std::string error;
		if (r.rules[0] != '\0') {
			ASSERT_TRUE(server.add_rules(std::string("listen 127.0.0.1 127.0.0.99\n") + r.rules, "rules", &error))
			    << error;
			ASSERT_TRUE(server.bind_all(&error)) << error;
			server.start();
		}
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", r.reader[0], r.golden});
		if (r.rules[0] != '\0')
			server.stop();
		ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
		EXPECT_EQ(fact_in(o.out, r.fact), "true") << o.out;
		for (const std::string &line : lines_of(o.out)) {
			if (line.rfind("    {\"title\": \"google.com IPv4\"", 0) != 0)
				continue;
			// The first input, its time ("*") whatever the machine's load.
			const std::string first = "\"because\": [{\"kind\": \"reply\", \"says\": \"" + r.because + "\"}";
			const std::size_t star = first.find('*'), at = line.find(first.substr(0, star));
			EXPECT_NE(at, std::string::npos) << line;
			if (star != std::string::npos && at != std::string::npos) {
				const std::size_t rest = line.find(" ms", at + star);
				ASSERT_NE(rest, std::string::npos) << line;
				EXPECT_EQ(line.compare(rest, first.size() - star - 1, first.substr(star + 1)), 0) << line;
			}
		}
	}
}

// Where no server answers, the reader waits no longer than the longest
// that the library waits on one query, and a margin: its own queries, all
// asked at once, show what never comes, and the replay does not wait it
// out again, where the library would wait each query's time-out in turn
// (here twelve seconds and more).
TEST(HereFiles, WaitsNoLongerThanTheLibrarysLongestTimeOutOnOneQuery)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	lab::dns_server server;
	std::string error;
	ASSERT_TRUE(server.add_rules("* * drop\n", "rules", &error)) << error;
	ASSERT_TRUE(server.bind_all(&error)) << error;
	server.start();
	std::vector<std::pair<std::string, std::string>> readers = {{EXPLAIN, golden_path("offline")}};
#ifdef MUSL_STATIC_EXPLAIN
	readers.push_back({MUSL_STATIC_EXPLAIN, golden_path("offline", libc::musl, MUSL_VERSION)});
#endif
	// $1 the reader, $2 the golden.
	const std::string script =
	    "set -e; mount -t tmpfs etc /etc; printf '127.0.0.1 localhost\\n::1 localhost\\n' >/etc/hosts; "
	    "printf 'nameserver 127.0.0.1\\noptions timeout:2\\n' >/etc/resolv.conf; exec \"$1\" --here --json <\"$2\"";
	// The library's longest wait on one query, the reader's margin, and
	// room for a loaded machine.
	constexpr long longest_ms = 2000, margin_ms = 1000, room_ms = 1500;
	for (const auto &[reader, golden] : readers) {
		SCOPED_TRACE(reader);
		const auto started = std::chrono::steady_clock::now();
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", reader, golden});
		const long took = static_cast<long>(
		    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
		ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
		EXPECT_LE(took, longest_ms + margin_ms + room_ms);
		EXPECT_EQ(fact_in(o.out, "dns-silent"), "true") << o.out;
		// The replay's cases still wait what the library waits.
		for (const std::string &line : lines_of(o.out)) {
			if (line.rfind("    {\"title\": \"google.com IPv4\"", 0) != 0)
				continue;
			EXPECT_GE(std::atol(json_field(line, "wait_ms").c_str()), longest_ms - 100) << line;
		}
	}
	server.stop();
}

#ifdef MUSL_PROGRAM
// A musl reader linked dynamically learns its musl's version by its
// answers, where no symbol gives it; a reader of another library replays
// each musl that the report could come from, and keeps the one that it
// agrees with.  Over UDP the server cuts every answer: musl 1.2.3 takes it
// as it is, and 1.2.4 and later ask again over TCP.
TEST(HereFiles, LearnsTheMuslVersionFromItsAnswersOrFromTheReport)
{
	SKIP_WITHOUT_MUSL();
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	lab::dns_server server;
	std::string error;
	ASSERT_TRUE(server.add_rules("tcp all\n+udp google.com * truncate\ngoogle.com A answer 192.0.2.1\n"
	                             "google.com AAAA answer 2001:db8::1\n* * nxdomain\n",
	                             "rules", &error))
	    << error;
	ASSERT_TRUE(server.bind_all(&error)) << error;
	server.start();
	// $1 the program, then the readers.
	const std::string script = R"(set -e
mount -t tmpfs etc /etc
printf '127.0.0.1 localhost\n::1 localhost\n' >/etc/hosts
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >/etc/resolv.conf
"$1" >"$TMPDIR/report"
shift
for reader; do "$reader" --here --json <"$TMPDIR/report" || [ $? -eq 1 ]; echo; done)";
	const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/bash", "-c", script, "bash", MUSL_PROGRAM, EXPLAIN,
	                       MUSL_EXPLAIN});
	server.stop();
	const std::vector<std::string> outputs = [&] {
		std::vector<std::string> parts;
		std::size_t at = 0;
		for (std::size_t end; (end = o.out.find("\n}\n", at)) != std::string::npos; at = end + 4)
			parts.push_back(o.out.substr(at, end + 3 - at));
		return parts;
	}();
	ASSERT_EQ(outputs.size(), 2u) << o.out << o.err;
	// The glibc reader takes a musl report for the newest musl that it
	// knows, 1.2.5, until the report disagrees: where the musl under test
	// is that one, it has had no cause to replay another.
	// Its answers tell musl 1.2.3 from the later ones, and no more.
	const bool newest = std::string(MUSL_VERSION) == "1.2.5";
	const char *by[] = {newest ? "assumed" : "report", "answers"};
	const std::string version[] = {MUSL_VERSION, newest ? "1.2.4 or later" : MUSL_VERSION};
	for (std::size_t k = 0; k < outputs.size(); k++) {
		SCOPED_TRACE(by[k]);
		ASSERT_TRUE(is_json(outputs[k])) << outputs[k];
		EXPECT_NE(outputs[k].find("\"version\": \"" + version[k] + "\""), std::string::npos) << outputs[k];
		EXPECT_NE(outputs[k].find(std::string("\"version_by\": \"") + by[k] + "\""), std::string::npos) << outputs[k];
		expect_every_case_agrees(outputs[k]);
	}
}
#endif

// A server that takes the TCP connection for a cut answer and closes it at
// once, with no reply: said so, not as a server that cannot be reached.
// The world tcp-blocked cuts the answer over UDP; socat takes the
// connections on its server's address and closes each.
TEST(HereFiles, NamesATcpConnectionClosedAtOnce)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::string script = R"(set -e
mkfifo "$TMPDIR/said"
socat -d -d TCP-LISTEN:53,bind=192.168.1.1,fork,reuseaddr SYSTEM:true 2>"$TMPDIR/said" &
exec 3<"$TMPDIR/said"
while read -r line <&3; do case $line in *"listening on"*) break ;; esac; done
status=0
"$1" --here --json <"$2" || status=$?
kill $!
exit $status)";
	const outcome o = run({WORLD, "tcp-blocked", "/bin/sh", "-c", script, "sh", EXPLAIN,
	                       golden_path("tcp-blocked")});
	if (o.status == skip_status)
		GTEST_SKIP() << o.err;
	ASSERT_TRUE(is_json(o.out)) << o.out << o.err;
	EXPECT_EQ(fact_in(o.out, "dns-tcp-fails"), "true") << o.out;
	EXPECT_NE(o.out.find("192.168.1.1 took the connection for A google.com and closed it with no reply"),
	          std::string::npos)
	    << o.out;
}

// A sortlist on which glibc's res_init never ends, and every lookup of a
// name with it: the reader names the line and reads on, and this
// machine's glibc is held to it.  A lookup that loops never ends, however
// loaded the machine, so a tenth of a second tells it; one that does not
// is given five.
TEST(HereGlibc, NamesTheSortlistOnWhichGlibcNeverEnds)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	struct row {
		const char *line;
		bool loops;
	};
	const row table[] = {
	    {"sortlist 10.0.0.0", false},
	    {"sortlist 10.0.0.0/255.0.0.0 192.0.2.0&255.255.255.0 junk", false},
	    {"sortlist 10.0.0.0\r", true},
	    {"sortlist /8", true},
	    {"sortlist 10.0.0.0&\x97", true},
	    {"sortlist 1.0.0.0 2.0.0.0 3.0.0.0 4.0.0.0 5.0.0.0 6.0.0.0 7.0.0.0 8.0.0.0 9.0.0.0 10.0.0.0 11.0.0.0 \r",
	     true},
	};
	const temp_folder dir("sortlist");
	ASSERT_FALSE(dir.path.empty());
	for (const row &r : table) {
		SCOPED_TRACE(r.line);
		const std::string text = std::string("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") + r.line + "\n";
		static diagnosis::resolv_conf rc;
		diagnosis::parse_resolv_glibc(read_whole("/etc/resolv.conf", text), false, nullptr, nullptr, "a", &rc);
		EXPECT_EQ(rc.init_loops_line, r.loops ? 3 : 0);
		const std::string path = dir.path + "/resolv.conf";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
		                       "mount --bind \"$1\" /etc/resolv.conf && exec timeout \"$2\" getent ahosts localhost",
		                       "sh", path, r.loops ? "0.1" : "5"});
		EXPECT_EQ(o.status == 124, r.loops) << "getent's status " << o.status << "\n" << o.err;
	}
}

} // namespace
