// SPDX-License-Identifier: MIT
//
// The worlds' own DNS server (lab/world-dns): each rule answers, fails,
// refuses, empties, cuts, breaks, drops or delays what it says and nothing
// else, on the address, transport and EDNS it names; records answer as an
// authoritative server's; and the log holds every query it received.  Runs
// inside a world with no server of its own, and asks with dig, as the
// diagnosis's checks do.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_lab.h"
#include "support.h"

namespace {

// The plain build's alone: the server is the same in either.
#ifdef MUSL_PROGRAM
const char *const rules = R"(# every kind of rule; the first that matches decides
listen 127.0.0.1 127.0.0.2 ::1
tcp 127.0.0.1
@127.0.0.2 google.com * servfail
+tcp tcp.test A answer 192.0.2.44
+udp tcp.test A truncate
+edns edns.test A formerr
edns.test A answer 192.0.2.45
google.com A answer 192.0.2.10 198.51.100.20
google.com AAAA answer 2001:db8::10
*.drop.test * drop
*.fail.test AAAA servfail
*.refuse.test * refused
empty.test A empty
bare.test A bare
gone.test * nxdomain
slow.test A delay 300 answer 192.0.2.7
cut.test A truncate
alias.test A cname hop.test
hop.test A cname google.com
short.test A malformed short 192.0.2.8
noqr.test A malformed noqr 192.0.2.8
id.test A malformed id 192.0.2.8
owner.test A malformed owner 192.0.2.8
elsewhere.test A from 127.0.0.9 answer 192.0.2.9
)";

struct query {
	std::vector<std::string> dig; // the options besides +time and +tries
	std::vector<std::string> shows; // in dig's output
	const char *logged;             // the server's log line, after its time
	long waits_ms = 0;              // at least, before the answer
};

// dig's "Query time: N msec", or 0 where it got no answer.
long query_time(const std::string &dig_output)
{
	const std::string label = "Query time: ";
	const std::size_t at = dig_output.find(label);
	return at == std::string::npos ? 0 : std::stol(dig_output.substr(at + label.size()));
}

// What the server logged, each line without its time.
std::vector<std::string> logged_lines(const std::string &log)
{
	std::vector<std::string> out;
	for (const std::string &line : lines_of(log))
		out.push_back(line.substr(line.find(' ') + 1));
	return out;
}

// Stops the server of pid, and returns once it has ended: the next one
// binds the same addresses.
void stop_server(const std::string &pid)
{
	run({"/bin/kill", pid});
	run({"/usr/bin/tail", "-s", "0.02", "--pid=" + pid, "-f", "/dev/null"});
}

TEST(DnsServer, AnswersAsItsRulesSayAndLogsEachQuery)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("dns-server");
	ASSERT_NE(dir.path, "");
	const std::string rules_file = dir.path + "/rules", log = dir.path + "/log";
	std::ofstream(rules_file) << rules;
	const outcome started = run({WORLD_DNS_SERVER_PROGRAM, "--rules", rules_file,
	                             dir.path + "/pid", log});
	ASSERT_EQ(started.status, 0) << started.err;
	const std::string pid = read_file(dir.path + "/pid");

	const query table[] = {
	    {{"@127.0.0.1", "A", "google.com"}, {"status: NOERROR", "ANSWER: 2", "192.0.2.10"},
	     "127.0.0.1 udp 1232 A google.com answer"},
	    {{"@127.0.0.1", "+noedns", "AAAA", "GOOGLE.com"}, {"status: NOERROR", "2001:db8::10"},
	     "127.0.0.1 udp - AAAA GOOGLE.com answer"},
	    // A name with records of another type has no data of this one.
	    {{"@127.0.0.1", "TXT", "google.com"}, {"status: NOERROR", "ANSWER: 0"},
	     "127.0.0.1 udp 1232 TYPE16 google.com empty"},
	    {{"@127.0.0.1", "A", "elsewhere.invalid"}, {"status: NXDOMAIN"},
	     "127.0.0.1 udp 1232 A elsewhere.invalid nxdomain"},
	    {{"@127.0.0.1", "A", "a.b.drop.test"}, {"timed out"}, "127.0.0.1 udp 1232 A a.b.drop.test drop"},
	    {{"@127.0.0.1", "AAAA", "x.fail.test"}, {"status: SERVFAIL"},
	     "127.0.0.1 udp 1232 AAAA x.fail.test servfail"},
	    {{"@127.0.0.1", "A", "x.fail.test"}, {"status: NXDOMAIN"},
	     "127.0.0.1 udp 1232 A x.fail.test nxdomain"},
	    {{"@127.0.0.1", "A", "x.refuse.test"}, {"status: REFUSED"},
	     "127.0.0.1 udp 1232 A x.refuse.test refused"},
	    {{"@127.0.0.1", "A", "empty.test"}, {"status: NOERROR", "ANSWER: 0", "flags: qr rd ra;"},
	     "127.0.0.1 udp 1232 A empty.test empty"},
	    {{"@127.0.0.1", "A", "bare.test"}, {"status: NOERROR", "ANSWER: 0", "flags: qr rd;"},
	     "127.0.0.1 udp 1232 A bare.test bare"},
	    {{"@127.0.0.1", "A", "slow.test"}, {"status: NOERROR", "192.0.2.7"},
	     "127.0.0.1 udp 1232 A slow.test delay 300 answer", 300},
	    // Cut to fit UDP, and over TCP a whole answer, where TCP is served.
	    {{"@127.0.0.1", "A", "tcp.test"}, {"Truncated, retrying in TCP mode", "192.0.2.44"},
	     "127.0.0.1 udp 1232 A tcp.test truncate"},
	    {{"@127.0.0.1", "+tcp", "A", "tcp.test"}, {"192.0.2.44"}, "127.0.0.1 tcp 1232 A tcp.test answer"},
	    {{"@127.0.0.2", "A", "cut.test"}, {"Truncated, retrying in TCP mode", "connection refused"},
	     "127.0.0.2 udp 1232 A cut.test truncate"},
	    {{"@127.0.0.1", "A", "edns.test"}, {"status: FORMERR"}, "127.0.0.1 udp 1232 A edns.test formerr"},
	    {{"@127.0.0.1", "+noedns", "A", "edns.test"}, {"192.0.2.45"}, "127.0.0.1 udp - A edns.test answer"},
	    {{"@127.0.0.1", "A", "alias.test"}, {"CNAME\thop.test.", "CNAME\tgoogle.com.", "198.51.100.20"},
	     "127.0.0.1 udp 1232 A alias.test cname hop.test cname google.com answer"},
	    {{"@127.0.0.1", "A", "short.test"}, {"timed out"}, "127.0.0.1 udp 1232 A short.test malformed short"},
	    {{"@127.0.0.1", "A", "id.test"}, {"ID mismatch"}, "127.0.0.1 udp 1232 A id.test malformed id"},
	    {{"@127.0.0.1", "A", "owner.test"}, {"other.example."}, "127.0.0.1 udp 1232 A owner.test malformed owner"},
	    // dig waits for its own server's address and gets none.
	    {{"@127.0.0.1", "A", "elsewhere.test"}, {"timed out"},
	     "127.0.0.1 udp 1232 A elsewhere.test from 127.0.0.9 answer"},
	    {{"@127.0.0.2", "A", "google.com"}, {"status: SERVFAIL"}, "127.0.0.2 udp 1232 A google.com servfail"},
	    {{"@::1", "A", "google.com"}, {"status: NOERROR", "192.0.2.10"}, "::1 udp 1232 A google.com answer"},
	};
	// Each line with its sender's tag after the name: dig's, as the
	// environment that it runs with gives it.
	const auto tagged = [](const std::string &line) {
		std::size_t at = 0;
		for (int field = 0; field < 5; field++)
			at = line.find(' ', at) + 1;
		return line.substr(0, at) + "dig " + line.substr(at);
	};
	std::vector<std::string> expected_log;
	for (const query &q : table) {
		SCOPED_TRACE(q.logged);
		std::vector<std::string> argv = {"/usr/bin/env", "WORLD_QUERY_TAG=dig", "dig", "+time=1", "+tries=1"};
		argv.insert(argv.end(), q.dig.begin(), q.dig.end());
		const outcome r = run(argv);
		for (const std::string &text : q.shows)
			EXPECT_NE((r.out + r.err).find(text), std::string::npos) << r.out << r.err;
		// dig counts from when it sees its send done, which can be a
		// millisecond or two after the server has the query.
		EXPECT_GE(query_time(r.out) + 5, q.waits_ms) << r.out;
		expected_log.push_back(tagged(q.logged));
		// dig asks again over TCP after a cut answer.
		if (std::string(q.logged).find("A tcp.test truncate") != std::string::npos)
			expected_log.push_back(tagged("127.0.0.1 tcp 1232 A tcp.test answer"));
	}
	stop_server(pid.substr(0, pid.find('\n')));
	EXPECT_EQ(logged_lines(read_file(log)), expected_log);
	for (const std::string &line : lines_of(read_file(log))) {
		lab::logged_query back;
		ASSERT_TRUE(lab::parse_logged(line, &back)) << line;
		EXPECT_EQ(back.line(), line);
	}
}

// The records of a world that answers from tables: addresses in their
// order, CNAME chains in one answer, patterns for their own family alone,
// and a reply too long for UDP cut at a record and marked truncated.
TEST(DnsServer, AnswersFromRecordsAsAnAuthoritativeServer)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("dns-records");
	std::string records = "192.0.2.1 one.test\n192.0.2.2 one.test\n2001:db8::1 one.test\n";
	std::string cnames = "www.test one.test\n";
	for (int i = 0; i < 40; i++)
		records += "198.51.100." + std::to_string(i + 1) + " many.test\n";
	std::ofstream(dir.path + "/records") << records;
	std::ofstream(dir.path + "/patterns") << "203.0.113.5 *.wild.test\n";
	std::ofstream(dir.path + "/cnames") << cnames;
	const outcome started = run({WORLD_DNS_SERVER_PROGRAM, "--records", dir.path + "/records",
	                             "--patterns", dir.path + "/patterns", "--cnames", dir.path + "/cnames",
	                             dir.path + "/pid", dir.path + "/log"});
	ASSERT_EQ(started.status, 0) << started.err;
	const struct {
		std::vector<std::string> dig;
		std::vector<std::string> shows;
	} table[] = {
	    {{"A", "one.test"}, {"flags: qr aa rd ra;", "192.0.2.1\n", "192.0.2.2\n"}},
	    {{"AAAA", "one.test"}, {"2001:db8::1"}},
	    {{"A", "www.test"}, {"CNAME\tone.test.", "192.0.2.2"}},
	    {{"A", "x.wild.test"}, {"203.0.113.5"}},
	    {{"AAAA", "x.wild.test"}, {"status: NXDOMAIN"}},
	    {{"A", "none.test"}, {"status: NXDOMAIN"}},
	    {{"+noedns", "+ignore", "A", "many.test"}, {"flags: qr aa tc rd ra;", "ANSWER: 30"}},
	    {{"+noedns", "A", "many.test"}, {"ANSWER: 40"}},
	};
	for (const auto &q : table) {
		std::vector<std::string> argv = {"/usr/bin/env", "dig", "+time=1", "+tries=1", "@127.0.0.1"};
		argv.insert(argv.end(), q.dig.begin(), q.dig.end());
		SCOPED_TRACE(q.dig.back());
		const outcome r = run(argv);
		for (const std::string &text : q.shows)
			EXPECT_NE(r.out.find(text), std::string::npos) << r.out << r.err;
	}
	const std::string pid = read_file(dir.path + "/pid");
	stop_server(pid.substr(0, pid.find('\n')));
}

// A rule it cannot follow stops it before it binds, naming the line.
TEST(DnsServer, RefusesABrokenRule)
{
	const temp_folder dir("dns-server");
	ASSERT_NE(dir.path, "");
	const std::pair<const char *, const char *> table[] = {
	    {"google.com A answer 2001:db8::1", "rules:1: not an address of A: 2001:db8::1"},
	    {"google.com MX empty", "rules:1: not NAME TYPE ACTION"},
	    {"google.com A delay soon empty", "rules:1: delay takes milliseconds"},
	    {"google.com * answer 192.0.2.1", "rules:1: answer needs a type and addresses"},
	    {"google.com A nxdomain 192.0.2.1", "rules:1: only answer takes addresses"},
	    {"google.com A forward", "rules:1: no such action"},
	    {"google.com A malformed badly", "rules:1: malformed takes short"},
	    {"+quic google.com A empty", "rules:1: no such qualifier: +quic"},
	    {"google.com A from nowhere empty", "rules:1: not an address: nowhere"},
	    {"bad..name A empty", "rules:1: not a name: bad..name"},
	};
	for (const auto &[rule, said] : table) {
		SCOPED_TRACE(rule);
		const std::string file = dir.path + "/rules";
		std::ofstream(file, std::ios::trunc) << rule << "\n";
		std::ofstream(dir.path + "/pid", std::ios::trunc);
		const outcome r = run({WORLD_DNS_SERVER_PROGRAM, "--rules", file, dir.path + "/pid", dir.path + "/log"});
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
		EXPECT_EQ(read_file(dir.path + "/pid"), "");
	}
}
#endif

} // namespace
