// SPDX-License-Identifier: MIT
//
// The worlds' own DNS server (tests/dns-server): each rule answers, fails,
// refuses, empties, drops or delays what it says and nothing else, on the
// address it names, and the log holds every query it received.  Runs inside
// a world with no server of its own, and asks with dig, as the diagnosis's
// checks do.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// The plain build's alone: the server is a script, the same in either.
#ifdef MUSL_PROGRAM
const std::string dns_server = std::string(SOURCE_DIR) + "/tests/dns-server";

const char *const rules = R"(# every kind of rule; the first that matches decides
listen 127.0.0.1 127.0.0.2 ::1
@127.0.0.2 google.com * servfail
google.com A answer 192.0.2.10 198.51.100.20
google.com AAAA answer 2001:db8::10
*.drop.test * drop
*.fail.test AAAA servfail
*.refuse.test * refused
empty.test A empty
gone.test * nxdomain
slow.test A delay 300 answer 192.0.2.7
cut.test A truncate
)";

struct query {
	const char *server;
	const char *type;
	const char *name;
	std::vector<std::string> shows; // in dig's output
	const char *logged;             // the server's log line
	long waits_ms = 0;              // at least, before the answer
};

// dig's "Query time: N msec", or 0 where it got no answer.
long query_time(const std::string &dig_output)
{
	const std::string label = "Query time: ";
	const std::size_t at = dig_output.find(label);
	return at == std::string::npos ? 0 : std::stol(dig_output.substr(at + label.size()));
}

TEST(DnsServer, AnswersAsItsRulesSayAndLogsEachQuery)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (tests/world)";
	const temp_folder dir("dns-server");
	ASSERT_NE(dir.path, "");
	const std::string rules_file = dir.path + "/rules", log = dir.path + "/log";
	const outcome written = run({"/bin/sh", "-c", "printf '%s' \"$1\" >\"$2\"", "sh", rules, rules_file});
	ASSERT_EQ(written.status, 0) << written.err;
	const outcome started = run({dns_server, rules_file, dir.path + "/pid", log});
	ASSERT_EQ(started.status, 0) << started.err;
	const std::string pid = read_file(dir.path + "/pid");

	const query table[] = {
	    {"127.0.0.1", "A", "google.com", {"status: NOERROR", "ANSWER: 2", "192.0.2.10"},
	     "127.0.0.1 A google.com answer"},
	    {"127.0.0.1", "AAAA", "GOOGLE.com", {"status: NOERROR", "2001:db8::10"},
	     "127.0.0.1 AAAA google.com answer"},
	    // A name with records of another type has no data of this one.
	    {"127.0.0.1", "TXT", "google.com", {"status: NOERROR", "ANSWER: 0"},
	     "127.0.0.1 TYPE16 google.com empty"},
	    {"127.0.0.1", "A", "elsewhere.test", {"status: NXDOMAIN"},
	     "127.0.0.1 A elsewhere.test nxdomain"},
	    {"127.0.0.1", "A", "drop.test", {"timed out"}, "127.0.0.1 A drop.test drop"},
	    {"127.0.0.1", "A", "a.b.drop.test", {"timed out"}, "127.0.0.1 A a.b.drop.test drop"},
	    {"127.0.0.1", "AAAA", "x.fail.test", {"status: SERVFAIL"},
	     "127.0.0.1 AAAA x.fail.test servfail"},
	    {"127.0.0.1", "A", "x.fail.test", {"status: NXDOMAIN"}, "127.0.0.1 A x.fail.test nxdomain"},
	    {"127.0.0.1", "A", "x.refuse.test", {"status: REFUSED"},
	     "127.0.0.1 A x.refuse.test refused"},
	    {"127.0.0.1", "A", "empty.test", {"status: NOERROR", "ANSWER: 0"},
	     "127.0.0.1 A empty.test empty"},
	    {"127.0.0.1", "A", "gone.test", {"status: NXDOMAIN"}, "127.0.0.1 A gone.test nxdomain"},
	    {"127.0.0.1", "A", "slow.test", {"status: NOERROR", "192.0.2.7"},
	     "127.0.0.1 A slow.test delay 300 answer", 300},
	    // Cut to fit UDP, and no TCP to ask again over.
	    {"127.0.0.1", "A", "cut.test", {"Truncated, retrying in TCP mode", "connection refused"},
	     "127.0.0.1 A cut.test truncate"},
	    {"127.0.0.2", "A", "google.com", {"status: SERVFAIL"}, "127.0.0.2 A google.com servfail"},
	    {"::1", "A", "google.com", {"status: NOERROR", "192.0.2.10"}, "::1 A google.com answer"},
	};
	std::string expected_log;
	for (const query &q : table) {
		SCOPED_TRACE(std::string(q.server) + " " + q.type + " " + q.name);
		const outcome r = run({"/usr/bin/env", "dig", "+time=1", "+tries=1", std::string("@") + q.server,
		                       q.type, q.name});
		for (const std::string &text : q.shows)
			EXPECT_NE((r.out + r.err).find(text), std::string::npos) << r.out << r.err;
		EXPECT_GE(query_time(r.out), q.waits_ms) << r.out;
		expected_log += std::string(q.logged) + "\n";
	}
	run({"/bin/kill", pid.substr(0, pid.find('\n'))});
	EXPECT_EQ(read_file(log), expected_log);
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
	    {"bad..name A empty", "rules:1: not a name: bad..name"},
	};
	for (const auto &[rule, said] : table) {
		SCOPED_TRACE(rule);
		const std::string file = dir.path + "/rules";
		ASSERT_EQ(run({"/bin/sh", "-c", "printf '%s\\n' \"$1\" >\"$2\"", "sh", rule, file}).status, 0);
		const outcome r = run({dns_server, file, dir.path + "/pid", dir.path + "/log"});
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
		EXPECT_EQ(read_file(dir.path + "/pid"), "");
	}
}
#endif

} // namespace
