// SPDX-License-Identifier: MIT
// Tests of explain_resolver_report: fed each world's golden reports, and
// the same with other addresses, as a user's would be, it names the causes
// of that world; fed what is not a whole report, it says so and why.  Most
// call its module in this process; a few run its programs.

#include <algorithm>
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
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dns_lab.h"
#include "explain.h"
#include "files.h"
#include "logs.h"
#include "report.h"
#include "support.h"

namespace {

using diagnosis::case_count;
using diagnosis::explain_options;
using diagnosis::explain_record;
using diagnosis::explain_report;
using diagnosis::explained;
using diagnosis::plain;
using diagnosis::not_a_report;
using diagnosis::sum_up_logs;
using diagnosis::unexplained;

// What the module explains of text, and its exit status.
outcome explain_in_process(const std::string &text, explain_options options = {})
{
	char *out = nullptr, *err = nullptr;
	std::size_t out_size = 0, err_size = 0;
	std::FILE *out_stream = open_memstream(&out, &out_size);
	std::FILE *err_stream = open_memstream(&err, &err_size);
	if (out_stream == nullptr || err_stream == nullptr)
		return {-1, "", "open_memstream failed"};
	const int status = explain_report(text.data(), text.size(), out_stream, err_stream, options);
	std::fclose(out_stream);
	std::fclose(err_stream);
	outcome o = {status, std::string(out, out_size), std::string(err, err_size)};
	std::free(out);
	std::free(err);
	return o;
}

// The explanation of the report in the file at path, by the program given.
outcome explain_file(const std::string &path, const std::string &program = EXPLAIN)
{
	return run({program}, stdout_to::capture, path);
}

// The same of a text, through a file of the test's own.
outcome explain_text(const std::string &text)
{
	const temp_folder dir("explain");
	const std::string path = dir.path + "/report";
	std::ofstream(path, std::ios::binary) << text;
	return explain_file(path);
}

// The causes that an explanation names, by their numbered lines, in order.
std::vector<std::string> named_in_order(const std::string &explanation)
{
	std::vector<std::string> names;
	for (const std::string &line : lines_of(explanation)) {
		const std::size_t dot = line.find(". ");
		if (dot == 0 || dot == std::string::npos ||
		    line.find_first_not_of("0123456789") != dot)
			continue;
		names.push_back(line.substr(dot + 2, line.find(" (") - dot - 2));
	}
	return names;
}

std::set<std::string> named_causes(const std::string &explanation)
{
	const std::vector<std::string> names = named_in_order(explanation);
	return {names.begin(), names.end()};
}

bool names_lib(const diagnosis::cause &c, libc lib)
{
	for (int i = 0; c.resolvers[i].lib != nullptr; i++)
		if (c.resolvers[i].lib == std::string(name_of(lib)))
			return true;
	return false;
}

const diagnosis::cause *cause_named(const std::string &name)
{
	for (int i = 0; i < diagnosis::cause_count; i++)
		if (name == diagnosis::causes[i].name)
			return &diagnosis::causes[i];
	return nullptr;
}

// Each address that is not a loopback one, or of DNS64's prefix, made
// another of its family: a user's report holds the user's addresses.
std::string with_other_addresses(const std::string &report)
{
	const std::string head = "IP addresses: '";
	std::string out;
	for (const std::string &line : lines_of(report)) {
		if (line.rfind(head, 0) != 0) {
			out += line + "\n";
			continue;
		}
		std::string list;
		const std::string listed = line.substr(head.size(), line.size() - head.size() - 1);
		std::size_t n = 0;
		for (std::size_t at = 0; at <= listed.size();) {
			std::size_t end = listed.find(';', at);
			end = end == std::string::npos ? listed.size() : end;
			std::string a = listed.substr(at, end - at);
			const bool kept = a == "127.0.0.1" || a == "::1" || a.rfind("64:ff9b::", 0) == 0 ||
			                  a.rfind("127.", 0) == 0 || a.empty();
			if (!kept)
				a = a.find(':') != std::string::npos ? "2a00:1450:4001:80" + std::to_string(n) + "::200e"
				                                      : "142.250.74." + std::to_string(100 + n);
			list += (at == 0 ? "" : ";") + a;
			n++;
			at = end + 1;
		}
		out += head + list + "'\n";
	}
	return out;
}

// Each list of a report whose addresses are not loopback ones (a DNS
// name's), made by change from its addresses; the others as they are.
std::string with_dns_lists(const std::string &report,
                           std::vector<std::string> (*change)(const std::vector<std::string> &))
{
	const std::string head = "IP addresses: '";
	std::string out;
	for (const std::string &line : lines_of(report)) {
		std::vector<std::string> items;
		std::string listed = line.rfind(head, 0) == 0 ? line.substr(head.size(), line.size() - head.size() - 1) : "";
		for (std::size_t at = 0; !listed.empty() && at <= listed.size();) {
			const std::size_t end = std::min(listed.find(';', at), listed.size());
			items.push_back(listed.substr(at, end - at));
			at = end + 1;
		}
		const bool dns = !items.empty() && std::none_of(items.begin(), items.end(), [](const std::string &a) {
			return a.rfind("127.", 0) == 0 || a == "::1";
		});
		if (!dns) {
			out += line + "\n";
			continue;
		}
		std::string list;
		for (const std::string &a : change(items))
			list += (list.empty() ? "" : ";") + a;
		out += head + list + "'\n";
	}
	return out;
}

// The variants of a report that a user's could be: its DNS lists in
// another order, of one address, or of one more.
struct variant {
	const char *what;
	std::string (*make)(const std::string &report);
};

const std::vector<variant> variants = {
    {"other addresses", with_other_addresses},
    {"another order", [](const std::string &r) {
	     return with_dns_lists(r, [](const std::vector<std::string> &v) {
		     return std::vector<std::string>(v.rbegin(), v.rend());
	     });
     }},
    {"one address", [](const std::string &r) {
	     return with_dns_lists(r, [](const std::vector<std::string> &v) {
		     return std::vector<std::string>{v.front()};
	     });
     }},
    {"one address more", [](const std::string &r) {
	     return with_dns_lists(r, [](const std::vector<std::string> &v) {
		     std::vector<std::string> more = v;
		     const std::string &last = v.back();
		     more.push_back(last.rfind("64:ff9b::", 0) == 0 ? "64:ff9b::c633:64fe"
		                    : last.find(':') != std::string::npos ? "2001:db8:ffff::1"
		                                                          : "192.0.2.250");
		     return more;
	     });
     }},
};

// The variants test the causes' data, the same in every build: the plain
// build alone reads them.
#ifdef MUSL_PROGRAM
const std::vector<variant> &variants_read = variants;
#else
const std::vector<variant> variants_read;
#endif

// Fed every golden of every world, with the world's addresses and with
// others, in other orders and counts, it names each cause that the world shows for that C library
// version, and no cause of another library; it tells the library; and
// every ✗ has a cause.
TEST(Explain, NamesTheCausesOfEveryWorldWhateverItsAddresses)
{
	for (const std::string &world : world_names()) {
		for (const lib_version &v : golden_versions()) {
			const std::string golden = golden_path(world, v.lib, v.version);
			SCOPED_TRACE(golden + " for " + v.label());
			const std::string report = read_file(golden);
			const outcome r = explain_in_process(report);
			EXPECT_EQ(r.status, explained) << r.out << r.err;
			EXPECT_EQ(r.err, "");
			const std::string printed_by = std::string("Printed by a ") + name_of(v.lib);
			EXPECT_EQ(r.out.rfind(printed_by, 0), 0u) << r.out;

			const std::set<std::string> named = named_causes(r.out);
			const std::string path = path_in(world, v.lib);
			for (int i = 0; i < diagnosis::cause_count; i++) {
				const diagnosis::cause &c = diagnosis::causes[i];
				if (!has(worlds_of(c), world) || !holds_for(c, v, path) || c.shows[0].cases[0] == nullptr)
					continue;
				EXPECT_EQ(named.count(c.name), 1u) << "does not name " << c.name << ":\n" << r.out;
			}
			for (const std::string &name : named) {
				const diagnosis::cause *c = cause_named(name);
				ASSERT_NE(c, nullptr) << name;
				EXPECT_TRUE(names_lib(*c, v.lib)) << name << " is not of " << name_of(v.lib);
			}

			for (const variant &vary : variants_read) {
				SCOPED_TRACE(vary.what);
				const outcome other = explain_in_process(vary.make(report));
				EXPECT_EQ(other.status, r.status) << other.out << other.err;
				EXPECT_EQ(named_causes(other.out), named) << other.out;
			}
		}
	}
}

#ifdef MUSL_PROGRAM
// The order of the causes is the data's, the same in every build: the
// plain build alone reads it.
// Most machines run no systemd-resolved: from a plain machine's report the
// causes that need it come after the others; from one that shows
// resolved's marks (a note that it alone makes), they may come first.
TEST(Explain, PutsTheCausesOfPlainMachinesFirst)
{
	for (const std::string &world : world_names()) {
		for (const lib_version &v : golden_versions()) {
			const std::string golden = golden_path(world, v.lib, v.version);
			SCOPED_TRACE(golden + " for " + v.label());
			const outcome r = explain_in_process(read_file(golden));
			std::vector<std::pair<const diagnosis::cause *, bool>> named; // and whether plain
			for (const std::string &name : named_in_order(r.out)) {
				const diagnosis::cause *c = cause_named(name);
				ASSERT_NE(c, nullptr) << name;
				bool plain = false;
				for (int i = 0; c->resolvers[i].lib != nullptr; i++)
					plain |= c->resolvers[i].lib == std::string(name_of(v.lib)) && *c->resolvers[i].path == '\0';
				named.emplace_back(c, plain);
			}
			const bool marks = std::any_of(named.begin(), named.end(),
			                               [](const auto &n) { return n.first->harmless && !n.second; });
			bool resolved_seen = false;
			for (const auto &n : named) {
				if (n.first->harmless)
					continue;
				EXPECT_TRUE(marks || !resolved_seen || !n.second)
				    << n.first->name << " comes after a cause that needs resolved:\n" << r.out;
				resolved_seen |= !n.second;
			}
		}
	}
	// The plain machine's cause first, where the report alone fits both.
	const outcome nxdomain = explain_in_process(read_file(golden_path("nxdomain")));
	EXPECT_LT(nxdomain.out.find("1. nxdomain ("), nxdomain.out.find("resolved-server-fails ("))
	    << nxdomain.out;
}
#endif

// A report whose marks are all ✓, with lists that look as they should (a
// user's public addresses), has nothing to explain, and says so in a line.
// The world's own addresses are of the documentation ranges, which no
// public name should have: those are said, a line a source.
TEST(Explain, SaysNothingIsToExplainInAHealthyReport)
{
	const std::string world = read_file(golden_path("dualstack", libc::musl));
	const outcome r = explain_in_process(with_other_addresses(world));

	EXPECT_EQ(r.status, explained);
	EXPECT_EQ(r.out, "Printed by a musl program: its messages are musl's.\n\n"
	                 "Nothing to explain: every case has its ✓ mark, and no list looks odd.\n");
	const outcome w = explain_in_process(world);
	EXPECT_EQ(w.status, explained);
	EXPECT_EQ(w.out, "Printed by a musl program: its messages are musl's.\n\n"
	                 "Nothing to explain: every case has its ✓ mark; what follows explains its lists.\n\n"
	                 "Addresses that their names should not have:\n"
	                 "  - google.com is given 192.0.2.10, 198.51.100.20, 203.0.113.30, 2001:db8::10,\n"
	                 "    2001:db8:0:1::20: documentation, not a public address\n");
}

// What localhost and the public name must not be given, wherever it came
// from: a hosts file's line that a container runtime wrote, a blocklist's
// unspecified address, another machine's loopback.
TEST(Explain, NamesAddressesThatTheirNamesShouldNotHave)
{
	std::string report = read_file(golden_path("dualstack", libc::musl));
	const auto swap = [&](const std::string &from, const std::string &to) {
		const std::size_t at = report.find(from);
		ASSERT_NE(at, std::string::npos) << from;
		report.replace(at, from.size(), to);
	};
	swap("IP addresses: '127.0.0.1'", "IP addresses: '10.0.0.9'");
	swap("IP addresses: '192.0.2.10;198.51.100.20;203.0.113.30'", "IP addresses: '0.0.0.0'");
	swap("IP addresses: '2001:db8::10;2001:db8:0:1::20'", "IP addresses: '::ffff:127.0.0.1'");
	const outcome r = explain_in_process(report);
	EXPECT_NE(r.out.find("  - localhost is given 10.0.0.9: private, where localhost should be"), std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("  - google.com is given 0.0.0.0: the unspecified address"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("  - google.com is given ::ffff:127.0.0.1: IPv4-mapped"), std::string::npos) << r.out;
}

// A ✗ that no cause explains, or a failed check of a list, is said, with
// its case, and the exit status says that something is left unexplained.
TEST(Explain, SaysWhatNoCauseExplains)
{
	const std::string healthy = read_file(golden_path("dualstack"));
	const std::string numeric = "--- Test: Numeric IPv4 ---";
	const std::size_t result = healthy.find("Result:", healthy.find(numeric));
	const std::size_t next = healthy.find("\n\n", result);
	std::string numeric_fails = healthy;
	numeric_fails.replace(result, next - result,
	                      "Result: FAILED (error code: -3, Temporary failure in name resolution)\n"
	                      "✗ Unexpected failure");
	std::string overrun = healthy;
	const std::string no_overrun = "✓ No buffer overrun";
	overrun.replace(overrun.find(no_overrun), no_overrun.size(), "✗ Buffer overrun detected!");

	struct left_over {
		const char *what;
		std::string report;
		const char *said;
	};
	const left_over table[] = {
	    {"a numeric text fails", numeric_fails,
	     "No cause that this diagnosis knows explains these:\n"
	     "  ✗ Numeric IPv4: error code: -3, Temporary failure in name resolution\n"},
	    {"a list overrun", overrun, "a fault of resolve_host, whatever the resolver answered"},
	};
	for (const left_over &u : table) {
		SCOPED_TRACE(u.what);
		const outcome r = explain_in_process(u.report);
		EXPECT_EQ(r.status, unexplained) << r.err;
		EXPECT_NE(r.out.find(u.said), std::string::npos) << r.out;
	}
}

// What is not a whole report gets one line on stderr that says where and
// why, nothing on stdout, and its own exit status.
TEST(Explain, TellsWhatIsNotAWholeReport)
{
	const std::string good = read_file(golden_path("offline"));
	const std::size_t title_at = good.find("Invalid hostname ---");
	struct bad {
		const char *what;
		std::string text;
		const char *said;
	};
	const bad table[] = {
	    {"empty", "", "line 1: the report ends where the first line belongs"},
	    {"binary", std::string("\x7f" "ELF\0\1", 6), "line 1: a NUL byte"},
	    {"another program's output", "total 0\n", "does not begin with its banner"},
	    {"cut mid-case", good.substr(0, good.find("Result:", title_at)),
	     "the report ends where the result belongs"},
	    {"cases out of order", std::string(good).replace(title_at, 16, "Empty hostname"),
	     "the cases are out of order"},
	    {"a case from a newer build", std::string(good).replace(title_at, 16, "IPv6 only name"),
	     "a case \"IPv6 only name\" that this diagnosis does not know"},
	};
	for (const bad &b : table) {
		SCOPED_TRACE(b.what);
		const outcome r = explain_in_process(b.text);
		EXPECT_EQ(r.status, not_a_report);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
		EXPECT_NE(r.err.find(b.said), std::string::npos) << r.err;
	}

	const outcome larger = explain_text(std::string(70000, 'x'));
	EXPECT_EQ(larger.status, not_a_report);
	EXPECT_NE(larger.err.find("more than any report holds"), std::string::npos) << larger.err;

	const outcome argument = run({EXPLAIN, "report.txt"});
	EXPECT_EQ(argument.status, not_a_report);
	EXPECT_EQ(argument.err.rfind("usage: test_resolve_host | explain_resolver_report", 0), 0u)
	    << argument.err;
	// Asked, it says what it takes and which version it is, on stdout.
	const outcome help = run({EXPLAIN, "--help"}, stdout_to::capture, golden_path("offline"));
	EXPECT_EQ(help.status, explained);
	EXPECT_EQ(help.out, argument.err);
	const outcome version = run({EXPLAIN, "--version"});
	EXPECT_EQ(version.status, explained);
	EXPECT_EQ(version.out, "explain_resolver_report (test_resolve_host) " VERSION "\n");
	EXPECT_EQ(run({EXPLAIN, "--version", "--help"}).status, not_a_report);

	const outcome full = run({"/bin/sh", "-c", "exec \"$1\" <\"$2\" >/dev/full", "sh", EXPLAIN,
	                          golden_path("offline")});
	EXPECT_EQ(full.status, not_a_report);
	EXPECT_NE(full.err.find("cannot write the explanation"), std::string::npos) << full.err;
}

struct here_verdict {
	std::string cause;
	std::string confirmed; // "true", "false" or "null"
	bool harmless;
	bool in_report; // else found on the machine alone
};

std::vector<here_verdict> verdicts_of(const std::string &json);

// Whether text is one JSON value and nothing more: objects, arrays,
// strings with their escapes, numbers and the three words.
bool json_value(const std::string &t, std::size_t *at)
{
	const auto skip = [&] {
		while (*at < t.size() && std::strchr(" \n\t\r", t[*at]) != nullptr)
			++*at;
	};
	skip();
	if (*at >= t.size())
		return false;
	const char c = t[*at];
	if (c == '"') {
		for (++*at; *at < t.size() && t[*at] != '"'; ++*at) {
			if (static_cast<unsigned char>(t[*at]) < 0x20)
				return false;
			if (t[*at] == '\\' && (++*at >= t.size() || std::strchr("\"\\/bfnrtu", t[*at]) == nullptr))
				return false;
			const auto lead = static_cast<unsigned char>(t[*at]);
			const std::size_t more = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
			                         : lead >= 0xe0 && lead <= 0xef ? 2
			                         : lead >= 0xf0 && lead <= 0xf4 ? 3 : 4;
			for (std::size_t k = 0; k < more; k++)
				if (more == 4 || ++*at >= t.size() || (static_cast<unsigned char>(t[*at]) & 0xc0) != 0x80)
					return false;
		}
		return ++*at <= t.size();
	}
	if (c == '{' || c == '[') {
		const char end = c == '{' ? '}' : ']';
		++*at;
		skip();
		if (*at < t.size() && t[*at] == end)
			return ++*at, true;
		for (;;) {
			if (c == '{') {
				skip();
				if (*at >= t.size() || t[*at] != '"' || !json_value(t, at))
					return false;
				skip();
				if (*at >= t.size() || t[(*at)++] != ':')
					return false;
			}
			if (!json_value(t, at))
				return false;
			skip();
			if (*at >= t.size())
				return false;
			if (t[*at] == end)
				return ++*at, true;
			if (t[(*at)++] != ',')
				return false;
		}
	}
	for (const char *word : {"true", "false", "null"})
		if (t.compare(*at, std::strlen(word), word) == 0)
			return *at += std::strlen(word), true;
	const std::size_t start = *at;
	while (*at < t.size() && std::strchr("-0123456789.eE+", t[*at]) != nullptr)
		++*at;
	return *at > start;
}

bool is_json(const std::string &text)
{
	std::size_t at = 0;
	if (!json_value(text, &at))
		return false;
	while (at < text.size() && std::strchr(" \n", text[at]) != nullptr)
		at++;
	return at == text.size();
}

// Markdown's links read as their text; brackets of other kinds, as in an
// nsswitch.conf's action items, stay as they are.
TEST(Explain, PlainTextDropsLinksAlone)
{
	const struct {
		const char *text, *plain;
	} table[] = {
	    {"see [search domains](#search-domains-and-ndots).", "see search domains."},
	    {"hosts: files resolve [!UNAVAIL=return] dns", "hosts: files resolve [!UNAVAIL=return] dns"},
	    {"[!UNAVAIL=return] then [a link](#x)", "[!UNAVAIL=return] then a link"},
	    {"[not closed](#x", "[not closed](#x"},
	};
	for (const auto &row : table) {
		char buf[128];
		plain(row.text, buf, sizeof buf);
		EXPECT_STREQ(buf, row.plain);
	}
	char tiny[8];
	plain("[search domains](#x)", tiny, sizeof tiny);
	EXPECT_STREQ(tiny, "search ");
}

// --json without --here: the same causes, in the same order, each
// undecided, and nothing of the machine that it runs on.
TEST(Explain, JsonGivesTheSameCausesUndecided)
{
	for (const char *world : {"offline", "servers-disagree", "dualstack"}) {
		SCOPED_TRACE(world);
		const std::string report = read_file(golden_path(world, libc::musl));
		const outcome text = explain_in_process(report);
		explain_options json_only;
		json_only.json = true;
		const outcome json = explain_in_process(report, json_only);
		EXPECT_EQ(json.status, text.status);
		EXPECT_TRUE(is_json(json.out)) << json.out;
		EXPECT_NE(json.out.find("\"library\": \"musl\""), std::string::npos) << json.out;
		EXPECT_EQ(json.out.find("\"facts\""), std::string::npos) << json.out;
		std::set<std::string> causes;
		for (const here_verdict &h : verdicts_of(json.out)) {
			EXPECT_EQ(h.confirmed, "null") << h.cause;
			causes.insert(h.cause);
		}
		EXPECT_EQ(causes, named_causes(text.out)) << json.out;
	}
	EXPECT_FALSE(is_json("{\"a\": \"\x01\"}"));
	EXPECT_FALSE(is_json("{\"a\": 1,}"));
	EXPECT_FALSE(is_json("{\"a\": \"\xff\"}"));
	EXPECT_TRUE(is_json("{\"a\": \"\xe2\x9c\x97\"}"));

	// A report is outside input: bytes that are no UTF-8 in a list that it
	// shows are made U+FFFD, and the JSON stays JSON.
	std::string hostile = read_file(golden_path("hijack"));
	const std::size_t list = hostile.find("IP addresses: '", hostile.find("--- Test: Invalid hostname"));
	ASSERT_NE(list, std::string::npos);
	hostile.insert(list + 15, "\xff\xc3");
	explain_options json_only;
	json_only.json = true;
	const outcome json = explain_in_process(hostile, json_only);
	EXPECT_TRUE(is_json(json.out)) << json.out;
	EXPECT_NE(json.out.find("\\ufffd\\ufffd"), std::string::npos) << json.out;
}

// The program reads the report on its standard input and explains it as
// its module does.
TEST(Explain, ProgramReadsTheReportOnStandardInput)
{
	const std::string golden = golden_path("offline");
	const outcome r = explain_file(golden);
	const outcome in_process = explain_in_process(read_file(golden));

	EXPECT_EQ(r.status, explained) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, in_process.out);
	EXPECT_NE(r.out.find("1. dns-unreachable (glibc, musl)"), std::string::npos) << r.out;

	// Saved through a ticket system or a Windows editor: the same report.
	std::string crlf = read_file(golden);
	for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
		crlf.insert(at, "\r");
	const outcome saved = explain_text(crlf);
	EXPECT_EQ(saved.status, explained) << saved.err;
	EXPECT_EQ(saved.out, r.out);
}

#ifdef MUSL_PROGRAM
// The musl builds explain as the glibc one does.
TEST(Explain, EveryBuildExplainsAlike)
{
	SKIP_WITHOUT_MUSL();
	for (const std::string &golden :
	     {golden_path("offline"), golden_path("truncated", libc::musl, "1.2.3")}) {
		const outcome glibc = explain_file(golden);
		for (const char *program : {MUSL_EXPLAIN, MUSL_STATIC_EXPLAIN}) {
			SCOPED_TRACE(program + (" on " + golden));
			const outcome musl = explain_file(golden, program);
			EXPECT_EQ(musl.status, glibc.status);
			EXPECT_EQ(musl.out, glibc.out);
		}
	}
}
#endif

} // namespace

namespace {

// What a JSON line of --json says of a field: "name": "value" or
// "name": true.
std::string json_field(const std::string &line, const std::string &name)
{
	const std::string key = "\"" + name + "\": ";
	std::size_t at = line.find(key);
	if (at == std::string::npos)
		return "";
	at += key.size();
	if (line[at] != '"')
		return line.substr(at, line.find_first_of(",}", at) - at);
	std::string value;
	for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; i++)
		value += line[i] == '\\' ? line[++i] : line[i];
	return value;
}

std::vector<here_verdict> verdicts_of(const std::string &json)
{
	std::vector<here_verdict> all;
	for (const std::string &line : lines_of(json))
		if (line.rfind("    {\"cause\": ", 0) == 0)
			all.push_back({json_field(line, "cause"), json_field(line, "confirmed"),
			               json_field(line, "harmless") == "true", json_field(line, "in_report") == "true"});
	return all;
}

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

std::set<std::string> waits_of(const std::string &json)
{
	return queries_where(json, [](const std::string &line) { return json_field(line, "waits") == "true"; });
}

// The queries that the reader says it asked and that reached a server.
std::set<std::string> queries_of(const std::string &json)
{
	return queries_where(json, [](const std::string &line) {
		const std::string answer = json_field(line, "answer");
		return json_field(line, "transport") == "udp" && answer != "nothing listens" &&
		       answer != "unreachable";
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
	bool in_words; // run again without --json, for the waits in words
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
void expect_verdicts(const std::string &world, const here_run &h)
{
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
	const bool cause_expected = std::any_of(verdicts.begin(), verdicts.end(), [&](const here_verdict &v) {
		return !v.harmless && v.in_report && expected.count(v.cause) > 0;
	});
	if (cause_expected) {
		EXPECT_EQ(verdicts[0].confirmed, "true") << h.json.out;
		EXPECT_EQ(expected.count(verdicts[0].cause), 1u) << h.json.out;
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
	if (!h.in_words)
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
void expect_replay_agrees(const here_run &h)
{
	int cases = 0;
	for (const std::string &line : lines_of(h.json.out)) {
		if (line.rfind("    {\"title\": ", 0) != 0)
			continue;
		cases++;
		EXPECT_EQ(json_field(line, "replayed"), "true") << line;
		EXPECT_EQ(json_field(line, "agrees"), "true") << line << "\n" << h.json.out;
	}
	EXPECT_EQ(cases, diagnosis::case_count) << h.json.out;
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
		h.in_words = v.lib == libc::glibc && !waits_in(world).empty();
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
		expect_replay_agrees(h);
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
	    "unreadable) printf 'nameserver 192.0.2.53\\n' >/etc/resolv.conf; chmod 600 "
	    "/etc/resolv.conf; cp \"$1\" /etc/reader; exec setpriv --reuid=65534 --regid=65534 "
	    "--clear-groups /etc/reader --here --json <\"$2\" ;; "
	    "fifo) mkfifo /etc/resolv.conf /etc/nsswitch.conf /etc/host.conf; exec timeout 30 \"$1\" --here --json "
	    "<\"$2\" ;; esac";
	struct row {
		const char *what;
		std::vector<std::string> facts;
		const char *found;
	};
	const row table[] = {
	    {"link", {"resolv-conf-missing=true", "resolv-conf-unreadable=false", "resolv-no-server=true"},
	     "links to /run/systemd/resolve/stub-resolv.conf, which is not there"},
	    {"unreadable", {"resolv-conf-missing=false", "resolv-conf-unreadable=true", "resolv-no-server=true"},
	     "Permission denied"},
	    // The libraries' fopen would block on it for ever; the reader names
	    // it and reads on.
	    {"fifo", {"resolv-conf-missing=false", "resolv-conf-unreadable=true", "resolv-no-server=true"},
	     "is no regular file (a FIFO, a device or a folder)"},
	};
	for (const row &r : table) {
		SCOPED_TRACE(r.what);
		// Only the machine's root can be another user in the world.
		std::string map = read_file("/proc/self/uid_map");
		std::istringstream ids(map);
		long inside = -1, outside = -1, count = 0;
		ids >> inside >> outside >> count;
		if (std::string(r.what) == "unreadable" && !(outside == 0 && count > 1)) {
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
		EXPECT_NE(o.out.find(r.found), std::string::npos) << o.out;
		// With no server that it reads, the C library asks 127.0.0.1, where
		// nothing listens in the world offline.
		EXPECT_NE(o.out.find("\"cause\": \"dns-unreachable\""), std::string::npos) << o.out;
	}
}

// A sortlist on which glibc's res_init never ends, and every lookup of a
// name with it: the reader names the line and reads on, and this
// machine's glibc is held to it.  A lookup that loops never ends, so half
// a second tells it; one that does not is given five.
TEST(HereFiles, NamesTheSortlistOnWhichGlibcNeverEnds)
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
		diagnosis::text_file f{};
		f.path = "/etc/resolv.conf";
		f.state = diagnosis::file_state::read;
		f.bytes = text.c_str();
		f.size = text.size();
		static diagnosis::resolv_conf rc;
		diagnosis::parse_resolv_glibc(f, false, nullptr, nullptr, "a", &rc);
		EXPECT_EQ(rc.init_loops_line, r.loops ? 3 : 0);
		const std::string path = dir.path + "/resolv.conf";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
		const outcome o = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
		                       "mount --bind \"$1\" /etc/resolv.conf && exec timeout \"$2\" getent ahosts localhost",
		                       "sh", path, r.loops ? "0.5" : "5"});
		EXPECT_EQ(o.status == 124, r.loops) << "getent's status " << o.status << "\n" << o.err;
	}
}

// The watch's address inside the world's own network namespace.
constexpr char watch_address[] = "127.0.0.1:9109";

// The answer of the HTTP server on loopback's port to request, whole.
std::string http(const std::string &request, int port = 9109)
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<std::uint16_t>(port));
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string out;
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
	    send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
		char buf[4096];
		for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
			out.append(buf, static_cast<std::size_t>(n));
	}
	if (fd >= 0)
		close(fd);
	return out;
}

#ifndef SANITIZER_BUILD
// Starts argv in a process group of its own, its standard output into
// *out, its standard error into the file err: its pid, or -1.
pid_t start_group(const std::vector<std::string> &argv, int *out, const std::string &err)
{
	// Made before the fork: the child of a process of many threads may do
	// no more than what a signal handler may.
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return -1;
	const pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		dup2(fds[1], STDOUT_FILENO);
		const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (e >= 0)
			dup2(e, STDERR_FILENO);
		execv(args[0], args.data());
		_exit(127);
	}
	close(fds[1]);
	*out = fds[0];
	return pid;
}
#endif

// The lines that fd gives until it has given count, or 60 s have gone.
std::vector<std::string> lines_from(int fd, std::size_t count)
{
	std::string text;
	const auto whole = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
	for (int waited = 0; whole() < count && waited < 600; waited++) {
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		char buf[4096];
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		text.append(buf, static_cast<std::size_t>(n));
	}
	return lines_of(text);
}

// The value of a series in metrics, or -1 where they lack it.
double series_value(const std::string &metrics, const std::string &series)
{
	const std::size_t at = metrics.find("\n" + series + " ");
	return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + series.size() + 2);
}

// promtool's word on the metrics in text: "" where it takes them.
std::string promtool_says(const std::string &dir, const std::string &text)
{
	const std::string path = dir + "/metrics.txt";
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	const outcome o = run({"/bin/sh", "-c", "exec promtool check metrics <\"$1\"", "sh", path});
	return o.status == 0 ? "" : "promtool: status " + std::to_string(o.status) + "\n" + o.out + o.err;
}

// A watch in a world where AAAA fails: a line of JSON a run, the metrics in
// a file that promtool takes and over HTTP, and HTTP's errors.
TEST(Watch, RunsEveryPeriodAndExposesEachVerdict)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("watch");
	ASSERT_FALSE(dir.path.empty());
	const std::string file = dir.path + "/resolver.prom";
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		dup2(fds[1], STDOUT_FILENO);
		execl(EXPLAIN, EXPLAIN, "--run", "--here", "--watch", "1", "--node", "node-a", "--metrics-file",
		      file.c_str(), "--listen", watch_address, static_cast<char *>(nullptr));
		_exit(127);
	}
	close(fds[1]);
	const std::vector<std::string> lines = lines_from(fds[0], 2);
	ASSERT_EQ(lines.size(), 2u);
	for (std::size_t i = 0; i < lines.size(); i++) {
		EXPECT_TRUE(is_json(lines[i])) << lines[i];
		EXPECT_EQ(lines[i].rfind("{\"run\": " + std::to_string(i + 1) + ", \"node\": \"node-a\", ", 0), 0u)
		    << lines[i];
		EXPECT_NE(lines[i].find("\"verdict\": \"confirmed: aaaa-servfail\", \"failed\": [\"google.com IPv6\"], "
		                        "\"confirmed\": [\"aaaa-servfail\"]}"),
		          std::string::npos)
		    << lines[i];
	}
	// Its lines, as kubectl logs --prefix gives them, sum up to its verdict.
	const std::string logs = dir.path + "/logs";
	std::ofstream(logs) << "[pod/w-1/report] " << lines[0] << "\n[pod/w-1/report] " << lines[1] << "\n";
	const outcome summed = run({EXPLAIN}, stdout_to::capture, logs);
	EXPECT_EQ(summed.status, 1) << summed.out << summed.err;
	EXPECT_NE(summed.out.find("\n  aaaa-servfail, confirmed: 1 node: node-a\n"), std::string::npos) << summed.out;
	// The file was written whole after the first run.
	const std::string written = read_file(file);
	EXPECT_EQ(promtool_says(dir.path, written), "");
	for (const char *line : {"test_resolve_host_case_failed{case=\"google.com IPv6\"} 1\n",
	                         "test_resolve_host_case_failed{case=\"google.com IPv4\"} 0\n",
	                         "explain_resolver_report_cause_confirmed{cause=\"aaaa-servfail\"} 1\n",
	                         "explain_resolver_report_cause_confirmed{cause=\"dns-silent\"} 0\n",
	                         "test_resolve_host_runs_total{report=\"broken\"} 0\n"})
		EXPECT_NE(written.find(line), std::string::npos) << line << written;
	// Counted as each run adds: one at least by now, whichever run wrote
	// the file.  Each case's time is seen through a terminal.
	for (const char *series :
	     {"test_resolve_host_runs_total{report=\"whole\"}",
	      "test_resolve_host_case_failures_total{case=\"google.com IPv6\"}",
	      "test_resolve_host_case_duration_seconds_count{case=\"google.com IPv6\"}",
	      "test_resolve_host_case_duration_seconds_bucket{case=\"Numeric IPv4\",le=\"5\"}",
	      "explain_resolver_report_dns_answers_total{server=\"192.168.178.1\",class=\"servfail\"}",
	      "explain_resolver_report_dns_answer_seconds_count{server=\"192.168.178.1\"}"})
		EXPECT_GE(series_value(written, series), 1) << series << "\n" << written;
	const std::string scraped = http("GET /metrics HTTP/1.1\r\nHost: node\r\n\r\n");
	const std::size_t body = scraped.find("\r\n\r\n");
	ASSERT_NE(body, std::string::npos) << scraped;
	EXPECT_EQ(scraped.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scraped;
	EXPECT_EQ(promtool_says(dir.path, scraped.substr(body + 4)), "");
	EXPECT_NE(scraped.find("test_resolve_host_case_failures_total{case=\"google.com IPv6\"} "), std::string::npos);
	const struct {
		std::string request, status;
	} refused[] = {
	    {"GET /other HTTP/1.1\r\n\r\n", "404 Not Found"},
	    {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
	    {"nonsense\r\n\r\n", "400 Bad Request"},
	    {"GET /metrics HTTP/1.1\r\nX-Long: " + std::string(8192, 'x') + "\r\n\r\n",
	     "431 Request Header Fields Too Large"},
	};
	for (const auto &r : refused)
		EXPECT_EQ(http(r.request).rfind("HTTP/1.1 " + r.status + "\r\n", 0), 0u) << r.request.substr(0, 40);
	kill(pid, SIGTERM);
	int status = 0;
	waitpid(pid, &status, 0);
	close(fds[0]);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// Prometheus' test, with its helpers, is the plain build's alone.
#ifndef SANITIZER_BUILD
// Each series of a Prometheus query's JSON, as "label=value,..." of the
// labels named, in their order.
std::vector<std::string> series_of(const std::string &json, const std::vector<std::string> &labels)
{
	std::vector<std::string> out;
	for (std::size_t at = json.find("{\"metric\":{"); at != std::string::npos;
	     at = json.find("{\"metric\":{", at + 1)) {
		const std::string metric = json.substr(at, json.find('}', at) - at);
		std::string row;
		for (const std::string &l : labels) {
			const std::size_t v = metric.find("\"" + l + "\":\"");
			const std::size_t start = v + l.size() + 4;
			row += (row.empty() ? "" : ",") + l + "=" +
			       (v == std::string::npos ? "" : metric.substr(start, metric.find('"', start) - start));
		}
		out.push_back(row);
	}
	std::sort(out.begin(), out.end());
	return out;
}

// The strings of a watch line's list named key: its cases, its causes.
std::vector<std::string> strings_of(const std::string &line, const std::string &key)
{
	const std::size_t at = line.find("\"" + key + "\": [");
	if (at == std::string::npos)
		return {};
	const std::string list = line.substr(at + key.size() + 5, line.find(']', at) - at - key.size() - 5);
	std::vector<std::string> out;
	for (std::size_t q = list.find('"'); q != std::string::npos; q = list.find('"', q + 1)) {
		const std::size_t end = list.find('"', q + 1);
		out.push_back(list.substr(q + 1, end - q - 1));
		q = end;
	}
	return out;
}

// What Prometheus answers to a query, its JSON; "" where it did not.
std::string prometheus_query(const std::string &query)
{
	std::string encoded;
	for (unsigned char c : query) {
		char hex[4];
		std::snprintf(hex, sizeof hex, "%%%02X", c);
		encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
	}
	const std::string answer =
	    http("GET /api/v1/query?query=" + encoded + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 9090);
	const std::size_t body = answer.find("\r\n\r\n");
	return body == std::string::npos || answer.find("\"status\":\"success\"") == std::string::npos
	           ? ""
	           : answer.substr(body + 4);
}

// Prometheus, as Debian ships it, scrapes three watches of three worlds,
// each reached through a Unix socket of the shared /tmp, forwarded into
// its world's network; what its API says of each is that world's verdict,
// as the watch's own line gives it, and deploy/'s rules alert on it.
TEST(Prometheus, ScrapesThreeWatchesAndHoldsEachWorldsVerdict)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("prometheus");
	ASSERT_FALSE(dir.path.empty());
	const char *worlds[] = {"aaaa-servfail", "refused", "hijack"};
	std::vector<pid_t> groups;
	std::vector<int> outs;
	std::string targets;
	for (std::size_t i = 0; i < std::size(worlds); i++) {
		const std::string sock = dir.path + "/" + worlds[i] + ".sock";
		const std::string port = std::to_string(9101 + i);
		int out = -1;
		groups.push_back(start_group(
		    {WORLD, worlds[i], "/bin/sh", "-c",
		     "socat UNIX-LISTEN:\"$1\",fork TCP:127.0.0.1:9109 & exec \"$2\" --run --here --watch 1 --listen "
		     "127.0.0.1:9109",
		     "sh", sock, EXPLAIN},
		    &out, dir.path + "/" + worlds[i] + ".err"));
		outs.push_back(out);
		int ignored = -1;
		groups.push_back(start_group({"/usr/bin/socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,fork,reuseaddr",
		                              "UNIX-CONNECT:" + sock},
		                             &ignored, dir.path + "/socat-" + port + ".err"));
		close(ignored);
		targets += std::string(i == 0 ? "" : "\n") + "      - targets: ['127.0.0.1:" + port +
		           "']\n        labels: {world: '" + worlds[i] + "'}";
	}
	std::ofstream(dir.path + "/prometheus.yml")
	    << "global: {scrape_interval: 1s, evaluation_interval: 1s}\nrule_files: ['" SOURCE_DIR
	       "/deploy/prometheus-rules.yaml']\nscrape_configs:\n  - job_name: watch\n"
	       "    static_configs:\n"
	    << targets << "\n";
	int prometheus_out = -1;
	groups.push_back(start_group({"/usr/bin/prometheus", "--config.file=" + dir.path + "/prometheus.yml",
	                              "--storage.tsdb.path=" + dir.path + "/data",
	                              "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
	                             &prometheus_out, dir.path + "/prometheus.err"));
	close(prometheus_out);
	// Each watch's verdict, as its first line gives it.
	std::vector<std::string> confirmed, failed;
	for (std::size_t i = 0; i < std::size(worlds); i++) {
		const std::vector<std::string> lines = lines_from(outs[i], 1);
		ASSERT_EQ(lines.size(), 1u) << worlds[i] << ": " << read_file(dir.path + "/" + worlds[i] + ".err");
		for (const std::string &c : strings_of(lines[0], "confirmed"))
			confirmed.push_back("cause=" + c + ",world=" + worlds[i]);
		for (const std::string &c : strings_of(lines[0], "failed"))
			failed.push_back("case=" + c + ",world=" + worlds[i]);
	}
	std::sort(confirmed.begin(), confirmed.end());
	std::sort(failed.begin(), failed.end());
	// Until every target has been scraped twice and the shipped rules have
	// raised their alerts (pending, for their "for:" has not gone by), or
	// a minute has gone.
	const std::string causes_alerted = "ALERTS{alertname=\"ResolverCauseConfirmed\"}";
	std::string up;
	for (int tries = 0; tries < 600; tries++) {
		up = prometheus_query("count_over_time(up[1m]) >= 2 and up == 1");
		if (series_of(up, {"world"}).size() == std::size(worlds) &&
		    series_of(prometheus_query(causes_alerted), {"cause"}).size() == confirmed.size())
			break;
		poll(nullptr, 0, 100);
	}
	EXPECT_EQ(series_of(up, {"world"}),
	          (std::vector<std::string>{"world=aaaa-servfail", "world=hijack", "world=refused"}))
	    << up << read_file(dir.path + "/prometheus.err");
	EXPECT_EQ(series_of(prometheus_query("explain_resolver_report_cause_confirmed == 1"), {"cause", "world"}),
	          confirmed);
	EXPECT_EQ(series_of(prometheus_query("test_resolve_host_case_failed == 1"), {"case", "world"}), failed);
	EXPECT_EQ(series_of(prometheus_query(causes_alerted), {"cause", "world"}), confirmed);
	EXPECT_EQ(series_of(prometheus_query("ALERTS{alertname=\"ResolverCaseFails\"}"), {"case", "world"}), failed);
	EXPECT_EQ(series_of(prometheus_query("test_resolve_host_runs_total{report=\"whole\"} >= 1"), {"world"}).size(),
	          std::size(worlds));
	EXPECT_FALSE(confirmed.empty());
	for (const pid_t g : groups)
		kill(-g, SIGTERM);
	for (const pid_t g : groups)
		waitpid(g, nullptr, 0);
	for (const int fd : outs)
		close(fd);
}
#endif

// A watch is --run --here's, and its options go with it alone.
TEST(Watch, RefusesWhatItCannotDo)
{
	const std::vector<std::vector<std::string>> table = {
	    {"--run", "--here", "--watch", "0"},
	    {"--run", "--here", "--watch", "1.5"},
	    {"--run", "--here", "--watch", "86401"},
	    {"--run", "--watch", "1"},
	    {"--here", "--watch", "1"},
	    {"--run", "--here", "--watch", "1", "--json"},
	    {"--run", "--here", "--watch", "1", "--node", "Node_A"},
	    {"--run", "--here", "--metrics-file", "m.prom"},
	    {"--run", "--here", "--listen", watch_address},
	    {"--run", "--here", "--watch"},
	};
	for (const std::vector<std::string> &args : table) {
		std::vector<std::string> argv = {EXPLAIN};
		argv.insert(argv.end(), args.begin(), args.end());
		const outcome o = run(argv);
		EXPECT_EQ(o.status, not_a_report) << args.back();
		EXPECT_EQ(o.err.rfind("usage: ", 0), 0u) << o.err;
	}
	const outcome bad = run({EXPLAIN, "--run", "--here", "--watch", "1", "--listen", "localhost:http"});
	EXPECT_EQ(bad.status, not_a_report);
	EXPECT_EQ(bad.err, "explain_resolver_report: not ADDRESS:PORT: localhost:http\n");
}

} // namespace

namespace {

// What the module sums up of a stream of many reports, and its exit
// status.
outcome sum_in_process(const std::string &text, bool json = false)
{
	char *out = nullptr;
	std::size_t out_size = 0;
	std::FILE *stream = open_memstream(&out, &out_size);
	if (stream == nullptr)
		return {-1, "", "open_memstream failed"};
	const int status = sum_up_logs(text.data(), text.size(), stream, json);
	std::fclose(stream);
	outcome o = {status, std::string(out, out_size), ""};
	std::free(out);
	return o;
}

// Each line of text after kubectl's prefix for the pod and container.
std::string prefixed(const std::string &text, const std::string &pod, const std::string &container)
{
	std::string out;
	for (const std::string &line : lines_of(text))
		out += "[pod/" + pod + "/" + container + "] " + line + "\n";
	return out;
}

// The lines of the texts taken in turn, one of each, as kubectl's
// --follow joins the logs of many pods.
std::string interleaved(const std::vector<std::string> &texts)
{
	std::vector<std::vector<std::string>> lines;
	for (const std::string &t : texts)
		lines.push_back(lines_of(t));
	std::string out;
	for (std::size_t i = 0, more = 1; more > 0; i++) {
		more = 0;
		for (const std::vector<std::string> &l : lines)
			if (i < l.size()) {
				out += l[i] + "\n";
				more++;
			}
	}
	return out;
}

// The reader's record of the report in the file at path, from the
// report alone, as --node and --pod name it.
std::string record_of(const std::string &path, const char *node, const char *pod = "")
{
	explain_options options;
	options.node = node;
	options.pod = pod;
	char *out = nullptr;
	std::size_t size = 0;
	std::FILE *stream = open_memstream(&out, &size);
	const std::string text = read_file(path);
	if (stream == nullptr || explain_record(text.data(), text.size(), stream, stderr, options) != 0)
		ADD_FAILURE() << "no record of " << path;
	if (stream != nullptr)
		std::fclose(stream);
	std::string record(out != nullptr ? out : "", size);
	std::free(out);
	return record;
}

// A record is the report as it was read, between its first line and its
// verdict, which reads back as it was written; and a record names its
// source in the summary, by kind.
TEST(Summary, RecordsNameTheirSourceAndKeepTheReport)
{
	const std::string golden = golden_path("offline");
	const std::string node = record_of(golden, "node-a");
	EXPECT_EQ(node.rfind("=== test_resolve_host on node node-a ===\n" + read_file(golden) + "\n", 0), 0u)
	    << node;
	const std::vector<std::string> lines = lines_of(node);
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "=== verdict: fits: dns-unreachable, dns-silent, resolv-conf-crlf, "
	                        "servers-past-three, dns-refused, docker-dns-fails, dns-servfail ===");
	const std::string pod = record_of(golden, "node-a", "dnsutils");
	EXPECT_EQ(pod.rfind("=== test_resolve_host in pod dnsutils on node node-a ===\n", 0), 0u) << pod;

	const outcome o = sum_in_process(node + pod + read_file(golden_path("dualstack")));
	// A source has a finding: the causes that fit.
	EXPECT_EQ(o.status, 1) << o.out;
	EXPECT_EQ(o.out, "Read 3 reports.\n"
	                 "\n"
	                 "Nodes, each judged on the node, with its own evidence:\n"
	                 "  from the report alone, fits dns-unreachable, dns-silent, resolv-conf-crlf,\n"
	                 "    servers-past-three, dns-refused, docker-dns-fails, dns-servfail:\n"
	                 "    1 node: node-a\n"
	                 "\n"
	                 "Pods, each judged in the pod, with its own evidence:\n"
	                 "  from the report alone, fits dns-unreachable, dns-silent, resolv-conf-crlf,\n"
	                 "    servers-past-three, dns-refused, docker-dns-fails, dns-servfail:\n"
	                 "    1 pod: dnsutils on node-a\n"
	                 "\n"
	                 "Reports that name no node or pod:\n"
	                 "  nothing to explain: 1 report\n"
	                 "\n"
	                 "A node's own resolver has trouble: mend the nodes first.  The cluster's DNS\n"
	                 "service asks the servers of the node that it runs on, so its pods may fail\n"
	                 "alike.\n");

	for (diagnosis::verdict_kind k :
	     {diagnosis::verdict_kind::fault, diagnosis::verdict_kind::unexplained,
	      diagnosis::verdict_kind::confirmed, diagnosis::verdict_kind::nothing}) {
		diagnosis::verdict v{}, back{};
		v.kind = k;
		v.causes[0] = cause_named("aaaa-servfail");
		v.causes[1] = cause_named("nxdomain");
		v.cause_count = k == diagnosis::verdict_kind::confirmed ? 2 : 0;
		v.cases[8] = v.cases[9] = k == diagnosis::verdict_kind::unexplained;
		char words[diagnosis::verdict_size];
		diagnosis::format_verdict(v, words, sizeof words);
		SCOPED_TRACE(words);
		ASSERT_TRUE(diagnosis::parse_verdict(words, &back));
		EXPECT_EQ(back.kind, v.kind);
		EXPECT_EQ(back.cause_count, v.cause_count);
		EXPECT_TRUE(std::equal(v.cases, v.cases + case_count, back.cases));
	}
	diagnosis::verdict v;
	for (const char *bad : {"confirmed: ", "confirmed: no-such-cause", "confirmed: nxdomain, ",
	                        "unexplained: IPv7 localhost", "nothing to explain!", "fits:"})
		EXPECT_FALSE(diagnosis::parse_verdict(bad, &v)) << bad;
}

// The largest group first; a group's names in natural order, as many as
// fit 80 columns, then how many more; the nodes unlike most, and the pod
// whose trouble its node does not share, called out; in JSON, each
// name's node and pod.
TEST(Summary, PutsTheLargestGroupFirstAndNamesInNaturalOrder)
{
	std::string stream;
	for (int i = 12; i >= 1; i--)
		stream += record_of(golden_path("offline"), ("ip-10-0-0-" + std::to_string(i)).c_str());
	stream += record_of(golden_path("dualstack"), "ip-10-0-1-1") + record_of(golden_path("dualstack"), "ip-10-0-1-2") +
	          record_of(golden_path("dualstack"), "node-a") + record_of(golden_path("offline"), "node-a", "dnsutils");
	const outcome o = sum_in_process(stream);
	const std::vector<std::string> lines = lines_of(o.out);
	ASSERT_GE(lines.size(), 7u) << o.out;
	EXPECT_EQ(lines[2], "Nodes, each judged on the node, with its own evidence:") << o.out;
	// The verdict's two lines, then its names.
	const std::string &names = lines[5];
	EXPECT_EQ(names.rfind("    12 nodes: ip-10-0-0-1, ip-10-0-0-2, ip-10-0-0-3, ", 0), 0u) << o.out;
	EXPECT_LE(names.size(), 80u) << names;
	const std::size_t more = names.find(", and ");
	ASSERT_NE(more, std::string::npos) << names;
	const int listed = static_cast<int>(std::count(names.begin(), names.end(), ','));
	EXPECT_EQ(names.substr(more), ", and " + std::to_string(12 - listed) + " more") << names;
	EXPECT_EQ(lines[6], "  nothing to explain: 3 nodes") << o.out;
	EXPECT_NE(o.out.find("\nMost nodes (12 of 15): from the report alone, fits dns-unreachable,"), std::string::npos)
	    << o.out;
	EXPECT_NE(o.out.find(" These do not:\n  ip-10-0-1-1, ip-10-0-1-2, node-a\n"), std::string::npos) << o.out;
	EXPECT_NE(o.out.find("in front of it):\n  dnsutils on node-a\n"), std::string::npos) << o.out;
	const outcome json = sum_in_process(stream, true);
	EXPECT_TRUE(is_json(json.out)) << json.out;
	EXPECT_NE(json.out.find("{\"name\": \"ip-10-0-0-2\", \"node\": \"ip-10-0-0-2\", \"pod\": null}, "
	                        "{\"name\": \"ip-10-0-0-3\""),
	          std::string::npos)
	    << json.out;
	EXPECT_NE(json.out.find("{\"name\": \"dnsutils on node-a\", \"node\": \"node-a\", \"pod\": \"dnsutils\"}"),
	          std::string::npos)
	    << json.out;
	EXPECT_EQ(sum_in_process(record_of(golden_path("dualstack"), "ip-10-0-1-1")).status, explained);
}

// Of a watch's lines, the last of each source is summed up, whatever
// their order among the others'; a last run with no report is broken.
TEST(Summary, TakesEachWatchsLastLine)
{
	const std::string tail = "\"failed\": [], \"confirmed\": []}\n";
	const std::vector<std::string> logs = {
	    prefixed("{\"run\": 1, \"node\": \"node-a\", \"seconds\": 0.004, \"verdict\": \"confirmed: "
	             "aaaa-servfail\", \"failed\": [\"google.com IPv6\"], \"confirmed\": [\"aaaa-servfail\"]}\n"
	             "{\"run\": 2, \"node\": \"node-a\", \"seconds\": 0.003, \"verdict\": \"nothing to explain\", " +
	                 tail,
	             "w-1", "report"),
	    prefixed("{\"run\": 1, \"node\": \"node-b\", \"seconds\": 0.004, \"verdict\": \"confirmed: "
	             "aaaa-servfail\", \"failed\": [\"google.com IPv6\"], \"confirmed\": [\"aaaa-servfail\"]}\n",
	             "w-2", "report"),
	    prefixed("{\"run\": 1, \"node\": \"node-c\", \"seconds\": 1.000, \"verdict\": null, \"broken\": "
	             "\"test_resolve_host printed no report\"}\n",
	             "w-3", "report"),
	    prefixed("{\"run\": 1, \"seconds\": 0.100, \"verdict\": \"nothing to explain\", " + tail, "w-4", "report"),
	};
	std::string in_turn;
	for (const std::string &l : logs)
		in_turn += l;
	const outcome o = sum_in_process(in_turn);
	EXPECT_EQ(o.status, not_a_report) << o.out;
	EXPECT_EQ(sum_in_process(interleaved(logs)).out, o.out);
	EXPECT_EQ(o.out.rfind("Read 4 reports, 1 of them broken.\n\nNodes, each judged on the node, with its own "
	                      "evidence:\n  nothing to explain: 1 node\n  aaaa-servfail, confirmed: 1 node: node-b\n",
	                      0),
	          0u)
	    << o.out;
	EXPECT_NE(o.out.find("each judged from its report alone:\n  nothing to explain: 1 pod\n"), std::string::npos)
	    << o.out;
	EXPECT_NE(o.out.find("  node node-c: its watch's last run gave no whole report: test_resolve_host printed no "
	                     "report\n"),
	          std::string::npos)
	    << o.out;
	const outcome lying = sum_in_process(prefixed("{\"run\": 1, \"node\": \"Node_A\", \"verdict\": "
	                                              "\"nothing to explain\", " + tail,
	                                              "w-5", "report"));
	EXPECT_NE(lying.out.find("pod w-5: a watch's line of no known form, at line 1"), std::string::npos) << lying.out;
}

// The reports of many pods, their lines joined as kubectl joins them in
// any order, come to one summary; what is no whole report is named, left
// out, and makes the status 2, the rest summed up all the same.
TEST(Summary, SumsUpAStreamInAnyOrderAndNamesWhatIsBroken)
{
	const std::string offline = read_file(golden_path("offline"));
	const std::string dualstack = read_file(golden_path("dualstack"));
	const std::string musl = read_file(golden_path("aaaa-servfail", libc::musl));
	const std::vector<std::string> logs = {prefixed(offline, "n-1", "report"),
	                                       prefixed(dualstack, "n-2", "report"),
	                                       prefixed(musl, "n-3", "report")};
	const outcome in_turn = sum_in_process(logs[0] + logs[1] + logs[2]);
	const outcome mixed = sum_in_process(interleaved(logs));
	EXPECT_EQ(in_turn.status, 1);
	EXPECT_EQ(mixed.out, in_turn.out);
	EXPECT_NE(in_turn.out.find("Pods whose logs hold a report and no record, each judged from its report "
	                           "alone:\n  nothing to explain: 1 pod\n  from the report alone, fits "
	                           "aaaa-dropped, aaaa-servfail, aaaa-refused:\n    1 pod: n-3\n"),
	          std::string::npos)
	    << in_turn.out;
	const outcome concatenated = sum_in_process(offline + dualstack + musl);
	EXPECT_NE(concatenated.out.find("  from the report alone, fits aaaa-dropped, aaaa-servfail, "
	                                "aaaa-refused:\n    1 report: report 3\n"),
	          std::string::npos)
	    << concatenated.out;

	std::string crlf = offline + dualstack;
	for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
		crlf.insert(at, "\r");
	EXPECT_EQ(sum_in_process(crlf).out, sum_in_process(offline + dualstack).out);

	const std::string record = record_of(golden_path("offline"), "node-a");
	std::string lying = record;
	lying.replace(lying.rfind("fits: "), 5, "confirmed:");
	lying.replace(lying.find("dns-unreachable, dns-silent"), 15, "aaaa-servfail");
	struct bad {
		const char *what;
		std::string stream;
		const char *said;
	};
	const bad table[] = {
	    {"a cut report", prefixed(offline.substr(0, offline.size() / 2), "n-9", "report"),
	     "pod n-9: its report is cut short"},
	    {"a report cut by another", offline.substr(0, offline.find('\n', offline.size() / 2) + 1) + dualstack,
	     "report 2: its report is cut short: another begins at line"},
	    {"a foreign line", "error: container \"report\" in pod \"n-8\" is waiting to start\n",
	     "the stream: 1 line of no report, the first at line"},
	    {"a prefix without a report",
	     prefixed("exec /explain_resolver_report: exec format error\n", "n-7", "report"),
	     "pod n-7: no report under this prefix, only 1 line of something else"},
	    {"a record with no report", "=== test_resolve_host on node n-6 ===\n",
	     "node n-6: its record's first line is followed by no report"},
	    {"a record with no verdict", record.substr(0, record.rfind("=== verdict")),
	     "node node-a: its record ends without its verdict line"},
	    {"a verdict of no known form", record.substr(0, record.rfind("=== verdict")) +
	                                       "=== verdict: fine ===\n",
	     "node node-a: a verdict of no known form: \"fine\""},
	    {"a verdict that its report does not show", lying,
	     "node node-a: a verdict that its report does not show: \"confirmed: aaaa-servfail"},
	    {"a report of another program", prefixed(std::string(offline).replace(offline.find("Numeric IPv4"), 12, "Numeric IPv5"), "n-5", "report"),
	     "pod n-5: not a whole report: line"},
	};
	for (const bad &b : table) {
		SCOPED_TRACE(b.what);
		const outcome o = sum_in_process(logs[0] + b.stream + logs[1]);
		EXPECT_EQ(o.status, not_a_report) << o.out;
		EXPECT_NE(o.out.find(", 1 of them broken.\n"), std::string::npos) << o.out;
		EXPECT_NE(o.out.find("\nBroken, left out of the summary:\n  " + std::string(b.said)),
		          std::string::npos)
		    << o.out;
		const outcome json = sum_in_process(logs[0] + b.stream + logs[1], true);
		EXPECT_TRUE(is_json(json.out)) << json.out;
		const std::string who(b.said, std::strchr(b.said, ':'));
		EXPECT_NE(json.out.find("\"broken\": [\n    {\"source\": \"" + who + "\""), std::string::npos)
		    << json.out;
	}
}

// What the program cannot do it refuses, with status 2 and one line on
// stderr: a name that is no Kubernetes name, a record as JSON, --here on
// other machines' reports, a --run with no test_resolve_host beside it.
TEST(Summary, ProgramRefusesWhatItCannotDo)
{
	const temp_folder dir("refusals");
	const std::string two = dir.path + "/two";
	std::ofstream(two) << read_file(golden_path("offline")) << read_file(golden_path("dualstack"));
	const std::string alone = dir.path + "/explain_resolver_report";
	std::ofstream(alone, std::ios::binary) << read_file(EXPLAIN);
	ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
	struct refusal {
		std::vector<std::string> argv;
		std::string input;
		std::string said;
	};
	const refusal table[] = {
	    {{EXPLAIN, "--node", "Node_A"}, golden_path("offline"), "usage: "},
	    {{EXPLAIN, "--node"}, golden_path("offline"), "usage: "},
	    {{EXPLAIN, "--pod", "p", "--json"}, golden_path("offline"), "usage: "},
	    {{EXPLAIN, "--here"}, two, "--here explains this machine's own report, and these are many"},
	    {{EXPLAIN, "--node", "n", "--here"}, two, "--node and --pod name one report"},
	    {{alone, "--run"}, "", "cannot run " + dir.path + "/test_resolve_host"},
	};
	for (const refusal &r : table) {
		SCOPED_TRACE(r.argv.back());
		const outcome o = run(r.argv, stdout_to::capture, r.input.empty() ? "/dev/null" : r.input);
		EXPECT_EQ(o.status, not_a_report) << o.out;
		EXPECT_EQ(o.out, "");
		EXPECT_NE(o.err.find(r.said), std::string::npos) << o.err;
	}
}

#ifdef MUSL_STATIC_EXPLAIN
// A cluster as the DaemonSet and the Job see it, played without a cluster:
// worlds as its nodes, each named after its node as the DaemonSet names it,
// and the Job's pod on one of them, each record written by the image's
// reader (the static musl one, with its test_resolve_host beside it) with
// --run --here.  Their logs, joined as kubectl logs --prefix joins them in
// turn and as --follow interleaves them, come to one summary, the golden,
// in words and as JSON.  release-matrix plays the same under podman and
// holds it to the same golden.
TEST(Cluster, SumsUpTheNodesOfThreeWorldsAndAPodByNodeAndCause)
{
	SKIP_WITHOUT_MUSL();
	struct member {
		const char *world;
		const char *hostname; // the machine's own name there, which kubelet's hosts file gives
		std::vector<std::string> names;
		const char *pod; // and the container, of kubectl's prefix
		const char *container;
	};
	// The DaemonSet's watch, its first line read; the Job's one record.
	const std::vector<std::string> watch = {"--watch", "60", "--listen", "0.0.0.0:9109", "--node"};
	const member table[] = {
	    {"aaaa-nxdomain", "desktop", {"desktop"}, "test-resolve-host-node-4k2x9", "report"},
	    {"aaaa-servfail", "debian", {"debian"}, "test-resolve-host-node-7dq5m", "report"},
	    {"dualstack", "node-c", {"node-c"}, "test-resolve-host-node-b8w3r", "report"},
	    {"dualstack", "node-d", {"node-d"}, "test-resolve-host-node-zt6hp", "report"},
	    {"aaaa-servfail", "debian", {"--pod", "test-resolve-host-pod", "--node", "debian"},
	     "test-resolve-host-pod", "test-resolve-host"},
	};
	std::vector<outcome> records(std::size(table));
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < std::size(table); i++)
		threads.emplace_back([&table, &records, &watch, i] {
			const member &m = table[i];
			std::vector<std::string> argv = {"/usr/bin/env", std::string("WORLD_HOSTNAME=") + m.hostname,
			                                 WORLD, m.world, MUSL_STATIC_EXPLAIN, "--run", "--here"};
			const bool watched = m.names.size() == 1;
			if (watched)
				argv.insert(argv.end(), watch.begin(), watch.end());
			argv.insert(argv.end(), m.names.begin(), m.names.end());
			if (!watched) {
				records[i] = run(argv);
				return;
			}
			int out = -1;
			const pid_t pid = start_group(argv, &out, "/dev/null");
			const std::vector<std::string> first = lines_from(out, 1);
			kill(-pid, SIGTERM);
			waitpid(pid, nullptr, 0);
			close(out);
			records[i] = {first.size() == 1 ? 0 : 1, first.empty() ? "" : first[0] + "\n", ""};
		});
	for (std::thread &th : threads)
		th.join();
	std::vector<std::string> logs;
	for (std::size_t i = 0; i < std::size(table); i++) {
		if (records[i].status == skip_status)
			GTEST_SKIP() << records[i].err;
		ASSERT_EQ(records[i].status, 0) << table[i].world << ": " << records[i].err;
		logs.push_back(prefixed(records[i].out, table[i].pod, table[i].container));
	}
	std::string in_turn;
	for (const std::string &l : logs)
		in_turn += l;
	const temp_folder dir("cluster");
	const std::string golden = std::string(SOURCE_DIR) + "/tests/support/cluster/summary";
	for (const std::string &joined : {in_turn, interleaved(logs)}) {
		const std::string path = dir.path + "/logs";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << joined;
		const outcome text = run({EXPLAIN}, stdout_to::capture, path);
		// Nodes have findings.
		EXPECT_EQ(text.status, 1) << text.err;
		EXPECT_EQ(text.out, read_file(golden + ".golden")) << diff_against(golden + ".golden", text.out);
		const outcome json = run({EXPLAIN, "--json"}, stdout_to::capture, path);
		EXPECT_TRUE(is_json(json.out)) << json.out;
		EXPECT_EQ(json.out, read_file(golden + ".json.golden"))
		    << diff_against(golden + ".json.golden", json.out);
	}
}
#endif

} // namespace
