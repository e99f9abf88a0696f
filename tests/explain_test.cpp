// SPDX-License-Identifier: MIT
// Tests of explain_resolver_report: fed each world's golden reports, and
// the same with other addresses, as a user's would be, it names the causes
// of that world; fed what is not a whole report, it says so and why.  Most
// call its module in this process; a few run its programs.

#include <algorithm>
#include <cctype>
#include <chrono>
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
#include "reader.h"
#include "support.h"

namespace {

using namespace reader_tests;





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
			// Nothing is wrong where the verdict is that there is nothing to
			// explain; something is where a case is marked ✗, explained or not.
			static diagnosis::report parsed;
			static diagnosis::explanation judged;
			diagnosis::parse_error why{};
			ASSERT_TRUE(diagnosis::parse_report(report.data(), report.size(), &parsed, &why)) << why.what;
			diagnosis::judge_report(parsed, {}, nullptr, &judged);
			EXPECT_EQ(r.status, judged.v.kind == diagnosis::verdict_kind::nothing ? nothing_wrong : something_wrong);
			if (report.find("\u2717") != std::string::npos) {
				EXPECT_EQ(r.status, something_wrong) << r.out;
			}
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

	EXPECT_EQ(r.status, nothing_wrong);
	EXPECT_EQ(r.out, "Printed by a musl program: its messages are musl's.\n\n"
	                 "Nothing to explain: every case has its ✓ mark, and no list looks odd.\n");
	const outcome w = explain_in_process(world);
	EXPECT_EQ(w.status, nothing_wrong);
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
		EXPECT_EQ(r.status, something_wrong) << r.err;
		EXPECT_NE(r.out.find(u.said), std::string::npos) << r.out;
	}
}

// One explanation judged into again and again, as the watch does, says of
// each report what a fresh one says: nothing of an earlier judgement
// stays in it, and the printers read it alone.
TEST(Explain, JudgesEachReportWhollyWhateverCameBefore)
{
	static diagnosis::explanation reused;
	const auto printed = [](const diagnosis::explanation &x) {
		char *text = nullptr;
		std::size_t size = 0;
		FILE *out = open_memstream(&text, &size);
		diagnosis::print_text(out, x);
		diagnosis::print_json(out, x);
		fclose(out);
		std::string s(text, size);
		free(text);
		return s;
	};
	for (int pass = 0; pass < 2; pass++)
		for (const std::string &world : world_names()) {
			const lib_version v = golden_versions()[static_cast<std::size_t>(pass) % golden_versions().size()];
			const std::string golden = golden_path(world, v.lib, v.version);
			SCOPED_TRACE(golden);
			diagnosis::report r;
			diagnosis::parse_error why{};
			const std::string text = read_file(golden);
			ASSERT_TRUE(diagnosis::parse_report(text.data(), text.size(), &r, &why)) << why.what;
			diagnosis::judge_report(r, {}, nullptr, &reused);
			const outcome fresh = explain_in_process(text);
			const std::string again = printed(reused);
			EXPECT_EQ(again.substr(0, fresh.out.size()), fresh.out);
			auto *alone = static_cast<diagnosis::explanation *>(calloc(1, sizeof(diagnosis::explanation)));
			ASSERT_NE(alone, nullptr);
			diagnosis::judge_report(r, {}, nullptr, alone);
			EXPECT_EQ(again, printed(*alone));
			free(alone);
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

	// A bad argument: one line that names it and why, then the usage, and
	// the argument's bytes that no terminal should get, escaped.
	const outcome help = run({EXPLAIN, "--help"}, stdout_to::capture, golden_path("offline"));
	EXPECT_EQ(help.status, nothing_wrong);
	EXPECT_EQ(help.out.rfind("usage: test_resolve_host | explain_resolver_report", 0), 0u) << help.out;
	const struct {
		std::vector<std::string> args;
		std::string said;
	} bad[] = {
	    {{"report.txt"}, "unknown argument: report.txt"},
	    {{"--bogus"}, "unknown argument: --bogus"},
	    {{"--node", "Bad_Name"}, "not a name of Kubernetes' (a-z, 0-9, '-' and '.'): Bad_Name"},
	    {{"--node"}, "this option needs a NAME: --node"},
	    {{"--pod", "a\x1b]0;title\x07\x1b[2J"}, "not a name of Kubernetes' (a-z, 0-9, '-' and '.'): "
	                                                "a\\x1b]0;title\\x07\\x1b[2J"},
	    {{"--watch", "1"}, "--watch goes with --run --here"},
	    {{"--run", "--here", "--watch", "0"}, "--watch: not whole seconds from 1 to 86400: 0"},
	    {{"--listen", "127.0.0.1:9109"}, "--metrics-file, --listen, --probe and --name go with --watch"},
	    {{"--pod", "p", "--json"}, "--node and --pod write a record, which --json does not"},
	};
	for (const auto &b : bad) {
		std::vector<std::string> argv = {EXPLAIN};
		argv.insert(argv.end(), b.args.begin(), b.args.end());
		const outcome o = run(argv, stdout_to::capture, golden_path("offline"));
		EXPECT_EQ(o.status, not_a_report) << b.said;
		EXPECT_EQ(o.err, "explain_resolver_report: " + b.said + "\n" + help.out);
	}
	// Asked, it says which version it is, on stdout.
	const outcome version = run({EXPLAIN, "--version"});
	EXPECT_EQ(version.status, nothing_wrong);
	EXPECT_EQ(version.out, "explain_resolver_report (test_resolve_host) " VERSION "\n");
	EXPECT_EQ(run({EXPLAIN, "--version", "--help"}).status, not_a_report);

	const outcome full = run({"/bin/sh", "-c", "exec \"$1\" <\"$2\" >/dev/full", "sh", EXPLAIN,
	                          golden_path("offline")});
	EXPECT_EQ(full.status, not_a_report);
	EXPECT_NE(full.err.find("cannot write the explanation"), std::string::npos) << full.err;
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

	EXPECT_EQ(r.status, something_wrong) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, in_process.out);
	EXPECT_NE(r.out.find("1. no-network (glibc, musl)"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("2. dns-unreachable (glibc, musl)"), std::string::npos) << r.out;

	// Saved through a ticket system or a Windows editor: the same report.
	std::string crlf = read_file(golden);
	for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
		crlf.insert(at, "\r");
	const outcome saved = explain_text(crlf);
	EXPECT_EQ(saved.status, something_wrong) << saved.err;
	EXPECT_EQ(saved.out, r.out);
	// And with CR alone, as old Macs end their lines.
	std::string cr = read_file(golden);
	std::replace(cr.begin(), cr.end(), '\n', '\r');
	const outcome old_mac = explain_text(cr);
	EXPECT_EQ(old_mac.status, something_wrong) << old_mac.err;
	EXPECT_EQ(old_mac.out, r.out);
}

// Outside input that a terminal would obey (an escape sequence, a bell, a
// C1 control, bytes of no UTF-8) reaches it as \xNN, wherever the text
// shows it: a report's message, a line of a stream, a record's verdict, a
// name of the report under --here, which is never sent to DNS; JSON gives
// the same as its own escapes.
TEST(Explain, EscapesWhatATerminalWouldObey)
{
	const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "1m\xff";
	const std::string shown = "\\x1b]0;pwned\\x07\\x1b[2J\\xc2\\x9b1m\\xff";
	std::string report = read_file(golden_path("offline"));
	const std::string message = "Temporary failure in name resolution)";
	for (std::size_t at = report.find(message); at != std::string::npos; at = report.find(message, at))
		report.replace(at, message.size() - 1, "Temp" + hostile + "orary");
	std::string named = read_file(golden_path("offline"));
	named.replace(named.find("Hostname: google.com,"), 21, "Hostname: goo" + hostile + "gle.com,");
	const temp_folder dir("escapes");
	ASSERT_NE(dir.path, "");
	const std::string stream = "[pod/a/c] " + hostile + "\n" + read_file(golden_path("dualstack")) +
	                           "=== verdict: confirmed: " + hostile + " ===\n";
	const struct {
		const char *what;
		std::string input;
		std::vector<std::string> args;
	} table[] = {
	    {"a report's message", report, {}},
	    {"a stream's line and verdict", stream + stream, {}},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.what);
		const std::string path = dir.path + "/input";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << t.input;
		std::vector<std::string> argv = {EXPLAIN};
		argv.insert(argv.end(), t.args.begin(), t.args.end());
		const outcome text = run(argv, stdout_to::capture, path);
		EXPECT_NE((text.out + text.err).find(shown), std::string::npos) << text.out << text.err;
		for (const char raw : {'\x1b', '\x07', '\x9b', '\xff'})
			EXPECT_EQ((text.out + text.err).find(raw), std::string::npos) << text.out << text.err;
		argv.push_back("--json");
		const outcome json = run(argv, stdout_to::capture, path);
		EXPECT_TRUE(is_json(json.out)) << json.out;
		EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
	}
	// Under --here, in a world: the name goes to no server, and is said.
	const std::string path = dir.path + "/named";
	std::ofstream(path, std::ios::binary) << named;
	RUN_IN_WORLD(here, "offline", "/bin/sh", "-c", "exec \"$0\" --here <\"$1\"", EXPLAIN, path);
	EXPECT_NE(here.out.find("\nNot asked: the report's name goo" + shown + "gle.com holds bytes that no\n"
	                        "host name has.\n"),
	          std::string::npos)
	    << here.out;
	EXPECT_EQ(here.out.find('\x1b'), std::string::npos) << here.out;
}

// --run, beside a test_resolve_host that misbehaves: one that hangs, one
// that closes its output and sleeps, one that floods, one whose child
// holds its output open after it has ended, one that crashes after its
// whole report and one that fails before it.  Each is said for what it is,
// within the bound; a whole report is read whatever came after it.
TEST(Run, SaysWhatBecameOfTheProgramBeside)
{
	const temp_folder dir("run");
	ASSERT_NE(dir.path, "");
	const std::string reader = dir.path + "/explain_resolver_report";
	std::ofstream(reader, std::ios::binary) << read_file(EXPLAIN);
	ASSERT_EQ(chmod(reader.c_str(), 0755), 0);
	const std::string golden = golden_path("offline");
	const outcome plain = explain_file(golden);
	const struct {
		const char *what, *script;
		std::vector<std::string> options;
		int status;
		std::string said; // on standard error
	} table[] = {
	    {"hangs", "exec sleep 600", {"--timeout", "1"}, not_a_report,
	     "test_resolve_host did not finish within 1 s, the longest that its lookups can take here, and was "
	     "stopped, and printed no whole report\n"},
	    {"closes its output and sleeps", "exec >&-; exec sleep 600", {"--timeout", "1"}, not_a_report,
	     "test_resolve_host did not finish within 1 s, the longest that its lookups can take here, and was "
	     "stopped, and printed no whole report\n"},
	    {"floods", "exec yes", {}, not_a_report, "more than any report, and was stopped, and printed no whole report\n"},
	    {"leaves a child holding its output", "cat \"$GOLDEN\"; sleep 30 2>/dev/null & echo $! >\"$HERE/child\"", {}, something_wrong, ""},
	    {"crashes after its report", "cat \"$GOLDEN\"; kill -SEGV $$", {}, something_wrong,
	     "test_resolve_host was killed by signal 11 (Segmentation fault) after printing its whole report, which is "
	     "read\n"},
	    {"fails before it", "echo half a line; exit 3", {}, not_a_report,
	     "test_resolve_host exited with status 3, and printed no whole report\n"},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.what);
		std::ofstream(dir.path + "/test_resolve_host") << "#!/bin/sh\n" << t.script << "\n";
		ASSERT_EQ(chmod((dir.path + "/test_resolve_host").c_str(), 0755), 0);
		std::vector<std::string> argv = {"/usr/bin/env", "GOLDEN=" + golden, "HERE=" + dir.path, reader, "--run"};
		argv.insert(argv.end(), t.options.begin(), t.options.end());
		const auto started = std::chrono::steady_clock::now();
		const outcome o = run(argv);
		const auto took = std::chrono::steady_clock::now() - started;
		EXPECT_LT(took, std::chrono::seconds(15));
		EXPECT_EQ(o.status, t.status) << o.err;
		EXPECT_EQ(o.err.substr(o.err.size() - std::min(o.err.size(), t.said.size())), t.said) << o.err;
		EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), t.said.empty() ? 0 : 1) << o.err;
		if (t.status != not_a_report) {
			EXPECT_EQ(o.out, plain.out);
		}
	}
	const std::string child = read_file(dir.path + "/child");
	if (!child.empty())
		kill(static_cast<pid_t>(std::atol(child.c_str())), SIGKILL);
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
