// SPDX-License-Identifier: MIT
// Tests of the summary of many reports: records and watch lines by node,
// pod and cause, in text and JSON, whatever the order of a stream; and a
// cluster of three worlds and a pod, as the manifests run them.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// The lines of text as kubectl logs --timestamps gives them: each with the
// time of its writing first, after the prefix of --prefix where it has one,
// ago seconds before now (and a few milliseconds apart, as they came).
std::string stamped(const std::string &text, long ago = 150)
{
	const long at = static_cast<long>(std::time(nullptr)) - ago;
	std::string out;
	int n = 0;
	for (const std::string &line : lines_of(text)) {
		const std::time_t t = at;
		std::tm parts{};
		gmtime_r(&t, &parts);
		char stamp[48];
		const std::size_t len = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
		std::snprintf(stamp + len, sizeof stamp - len, ".%09dZ ", n++ * 1000000 % 1000000000);
		const std::size_t close = line.rfind("[pod/", 0) == 0 ? line.find("] ") : std::string::npos;
		out += close == std::string::npos ? stamp + line : line.substr(0, close + 2) + stamp + line.substr(close + 2);
		out += "\n";
	}
	return out;
}

// text, a summary, with the line after its first that says how old the
// sources' last lines are: those of stamped() 2 min, where the text has
// none or says that they are under a minute old.
std::string aged(const std::string &text, bool json)
{
	const std::string fresh = json ? "  \"last_line_minutes\": {\"newest\": 0, \"oldest\": 0},\n"
	                               : "Their last lines are under a minute old.\n";
	const std::string two = json ? "  \"last_line_minutes\": {\"newest\": 2, \"oldest\": 2},\n"
	                             : "Their last lines are 2 min old.\n";
	const std::size_t at = text.find(fresh);
	if (at != std::string::npos)
		return text.substr(0, at) + two + text.substr(at + fresh.size());
	const std::size_t nl = text.find('\n', json ? text.find("\"reports\"") : 0);
	return text.substr(0, nl + 1) + two + text.substr(nl + 1);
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
	EXPECT_EQ(lines.back(), "=== verdict: fits: no-network, dns-unreachable, dns-silent, resolv-conf-crlf, "
	                        "servers-past-three, dns-refused, docker-dns-fails, dns-servfail ===");
	const std::string pod = record_of(golden, "node-a", "dnsutils");
	EXPECT_EQ(pod.rfind("=== test_resolve_host in pod dnsutils on node node-a ===\n", 0), 0u) << pod;

	const outcome o = sum_in_process(node + pod + read_file(golden_path("dualstack")));
	// A source has a finding: the causes that fit.
	EXPECT_EQ(o.status, 1) << o.out;
	EXPECT_EQ(o.out, "Read 3 reports.\n"
	                 "\n"
	                 "Nodes, each judged on the node, with its own evidence:\n"
	                 "  from the report alone, fits no-network, dns-unreachable, dns-silent,\n"
	                 "    resolv-conf-crlf, servers-past-three, dns-refused, docker-dns-fails,\n"
	                 "    dns-servfail:\n"
	                 "    1 node: node-a\n"
	                 "\n"
	                 "Pods, each judged in the pod, with its own evidence:\n"
	                 "  from the report alone, fits no-network, dns-unreachable, dns-silent,\n"
	                 "    resolv-conf-crlf, servers-past-three, dns-refused, docker-dns-fails,\n"
	                 "    dns-servfail:\n"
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
	                        "unexplained: IPv7 localhost", "nothing to explain!", "fits:", "unexplained: ",
	                        "fits: nxdomain, nxdomain, nxdomain",
	                        "unexplained: google.com IPv4, google.com IPv4"})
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
	// The verdict's lines, then its names.
	const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("    12 nodes: ", 0) == 0; });
	ASSERT_TRUE(at != lines.end() && at + 1 != lines.end()) << o.out;
	const std::string &names = *at;
	EXPECT_EQ(names.rfind("    12 nodes: ip-10-0-0-1, ip-10-0-0-2, ip-10-0-0-3, ", 0), 0u) << o.out;
	EXPECT_LE(names.size(), 80u) << names;
	const std::size_t more = names.find(", and ");
	ASSERT_NE(more, std::string::npos) << names;
	const int listed = static_cast<int>(std::count(names.begin(), names.end(), ','));
	EXPECT_EQ(names.substr(more), ", and " + std::to_string(12 - listed) + " more") << names;
	EXPECT_EQ(at[1], "  nothing to explain: 3 nodes") << o.out;
	EXPECT_NE(o.out.find("\nMost nodes (12 of 15): from the report alone, fits no-network,"), std::string::npos)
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
	EXPECT_EQ(sum_in_process(record_of(golden_path("dualstack"), "ip-10-0-1-1")).status, nothing_wrong);
	// With kubectl's --timestamps, and no prefix: the same, and the age of
	// its last line.  Past a quarter of an hour, a source is left out as
	// stale, saying how old it is.
	const std::string record = record_of(golden_path("aaaa-servfail"), "ip-10-0-1-1");
	const outcome plain = sum_in_process(record), timed = sum_in_process(stamped(record));
	EXPECT_EQ(timed.status, plain.status) << timed.out;
	EXPECT_EQ(timed.out, aged(plain.out, false));
	const outcome stale = sum_in_process(stamped(record, 3 * 3600 + 330));
	EXPECT_EQ(stale.status, not_a_report);
	EXPECT_NE(stale.out.find("\n  node ip-10-0-1-1: stale: its last line is 3 h 5 min old, past the bound of 15 min\n"),
	          std::string::npos)
	    << stale.out;
	// A watch's line gives its own time where kubectl gives none.
	const outcome old_watch = sum_in_process(
	    "[pod/w-1/report] {\"run\": 9, \"time\": \"2026-12-01T10:00:00Z\", \"node\": \"node-a\", \"seconds\": 0.1, "
	    "\"verdict\": \"nothing to explain\", \"failed\": [], \"confirmed\": []}\n");
	EXPECT_EQ(old_watch.status, not_a_report) << old_watch.out;
	EXPECT_NE(old_watch.out.find(": stale: its last line is "), std::string::npos) << old_watch.out;
}

// One meaning of the exit status, for one report and for many: 0 where
// nothing is wrong, 1 where a cause or a ✗ is, explained or not, 2 where
// there is no whole report.
TEST(Summary, ExitStatusMeansTheSameForOneReportAndForMany)
{
	const struct {
		const char *world;
		int status;
	} table[] = {{"dualstack", nothing_wrong}, {"aaaa-servfail", something_wrong}, {"offline", something_wrong}};
	for (const auto &row : table) {
		SCOPED_TRACE(row.world);
		const std::string report = read_file(golden_path(row.world));
		EXPECT_EQ(explain_in_process(report).status, row.status);
		EXPECT_EQ(sum_in_process(record_of(golden_path(row.world), "node-a")).status, row.status);
		EXPECT_EQ(sum_in_process(record_of(golden_path(row.world), "node-a") +
		                         record_of(golden_path("dualstack"), "node-b"))
		              .status,
		          row.status);
	}
	const std::string cut = read_file(golden_path("dualstack")).substr(0, 200);
	EXPECT_EQ(explain_in_process(cut).status, not_a_report);
	EXPECT_EQ(sum_in_process(record_of(golden_path("dualstack"), "node-a") + "=== test_resolve_host on node node-b ===\n" + cut)
	              .status,
	          not_a_report);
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

// Under each group with a finding, the setups that its sources were
// judged with, from records and watches' lines alike: the most sources
// first, four at most, the rest counted; in JSON, every one kept.
TEST(Summary, NamesTheSetupsThatEachGroupWasJudgedWith)
{
	const auto with_setup = [](const char *node, const std::string &setup) {
		std::string r = record_of(golden_path("offline"), node);
		if (!setup.empty())
			r.insert(r.rfind("=== verdict: "), "=== setup: servers " + setup + " ===\n");
		return prefixed(r, std::string("p-") + node, "report");
	};
	std::vector<std::string> logs = {
	    with_setup("n-1", "10.0.0.2 10.0.0.3; search corp.example"),
	    with_setup("n-2", "10.0.0.2 10.0.0.3; search corp.example"),
	    with_setup("n-3", "10.0.0.4; search none"),
	    with_setup("n-4", "10.0.0.5; search a.example"),
	    with_setup("n-5", "10.0.0.6; search b.example"),
	    with_setup("n-6", "10.0.0.7; search c.example"),
	    with_setup("n-7", ""),
	    // A watch's line, its strings escaped as JSON has them.
	    prefixed("{\"run\": 1, \"node\": \"w-1\", \"seconds\": 0.004, \"verdict\": \"confirmed: aaaa-servfail\", "
	             "\"failed\": [\"google.com IPv6\"], \"confirmed\": [\"aaaa-servfail\"], \"servers\": [\"10.9.0.1\", "
	             "\"fe80::1%eth0\"], \"search\": [\"q\\\"x\\\\y\"]}\n",
	             "w-1", "report"),
	};
	const outcome o = sum_in_process(interleaved(logs));
	EXPECT_NE(o.out.find("    7 nodes: n-1, n-2, n-3, n-4, n-5, n-6, n-7\n"
	                     "    with servers 10.0.0.2 10.0.0.3 and search corp.example: 2 nodes\n"
	                     "    with servers 10.0.0.4 and no search domain: 1 node\n"
	                     "    with servers 10.0.0.5 and search a.example: 1 node\n"
	                     "    with servers 10.0.0.6 and search b.example: 1 node\n"
	                     "    and 1 more node of other setups\n"),
	          std::string::npos)
	    << o.out;
	EXPECT_NE(o.out.find("  aaaa-servfail, confirmed: 1 node: w-1\n"
	                     "    with servers 10.9.0.1 fe80::1%eth0 and search q\"x\\y: 1 node\n"),
	          std::string::npos)
	    << o.out;
	const outcome json = sum_in_process(interleaved(logs), true);
	EXPECT_TRUE(is_json(json.out)) << json.out;
	// In any order of the sources, the same setups in the same order.
	std::string backwards;
	for (auto l = logs.rbegin(); l != logs.rend(); ++l)
		backwards += *l;
	EXPECT_EQ(sum_in_process(backwards, true).out, json.out);
	EXPECT_EQ(sum_in_process(backwards).out, o.out);
	EXPECT_NE(json.out.find("\"setups\": [{\"servers\": [\"10.0.0.2\", \"10.0.0.3\"], \"search\": [\"corp.example\"], "
	                        "\"count\": 2}, {\"servers\": [\"10.0.0.4\"], \"search\": [], \"count\": 1}"),
	          std::string::npos)
	    << json.out;
	EXPECT_NE(json.out.find("{\"servers\": [\"10.0.0.7\"], \"search\": [\"c.example\"], \"count\": 1}], "
	                        "\"other_setups\": 0}"),
	          std::string::npos)
	    << json.out;
	EXPECT_NE(json.out.find("\"search\": [\"q\\\"x\\\\y\"]"), std::string::npos) << json.out;
}

// A report with a NUL byte is no report, in a stream as alone.
TEST(Summary, LeavesOutAReportWithANulAsItIsRefusedAlone)
{
	std::string bad = read_file(golden_path("offline"));
	bad.insert(bad.find("localhost"), std::string(1, '\0'));
	EXPECT_EQ(explain_in_process(bad).status, not_a_report);
	const outcome o = sum_in_process(prefixed(bad, "a", "c") + prefixed(read_file(golden_path("offline")), "b", "c"));
	EXPECT_EQ(o.status, not_a_report);
	EXPECT_EQ(o.out.rfind("Read 2 reports, 1 of them broken.\n", 0), 0u) << o.out;
	EXPECT_NE(o.out.find("pod a: a NUL byte at line 3: no report holds one"), std::string::npos) << o.out;
}

// A summary counts sources, not lines: of more pods at once than it keeps
// under way (1,024), each left out is one broken source however many of
// its lines come, and the others are whole; pods one after another take
// the places of those whose reports have ended, however many there are.
TEST(Summary, CountsSourcesNotLines)
{
	const std::string report = read_file(golden_path("offline"));
	for (const auto &[pods, at_once] : {std::pair{300, true}, {1100, true}, {2600, false}}) {
		SCOPED_TRACE(pods);
		std::vector<std::string> logs;
		for (int p = 0; p < pods; p++)
			logs.push_back(prefixed(report, "pod-" + std::to_string(p), "c"));
		std::string in_turn;
		for (const std::string &l : logs)
			in_turn += l;
		const outcome o = sum_in_process(at_once ? interleaved(logs) : in_turn);
		const int left_out = at_once && pods > 1024 ? pods - 1024 : 0;
		EXPECT_EQ(o.out.rfind("Read " + std::to_string(pods) + " reports" +
		                          (left_out > 0 ? ", " + std::to_string(left_out) + " of them broken.\n" : ".\n"),
		                      0),
		          0u)
		    << o.out.substr(0, 200);
		EXPECT_EQ(o.status, left_out > 0 ? not_a_report : 1);
	}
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
	const std::size_t fits = lying.rfind("fits: ");
	lying.replace(fits, lying.find(',', fits) - fits, "confirmed: aaaa-servfail");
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
	    {{EXPLAIN, "--node", "Node_A"}, golden_path("offline"), "not a name of Kubernetes'"},
	    {{EXPLAIN, "--node"}, golden_path("offline"), "this option needs a NAME: --node\nusage: "},
	    {{EXPLAIN, "--pod", "p", "--json"}, golden_path("offline"), "which --json does not\nusage: "},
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
	const std::vector<std::string> watch = {"--watch", "60", "--json", "--listen", "0.0.0.0:9109", "--node"};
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
			const temp_folder errs("cluster-member");
			const pid_t pid = start_group(argv, &out, errs.path + "/err");
			const std::vector<std::string> first = lines_from(out, 1);
			kill(-pid, SIGTERM);
			int status = 0;
			waitpid(pid, &status, 0);
			close(out);
			// A world that cannot be made ends before any line, and says why.
			const bool skipped = first.empty() && WIFEXITED(status) && WEXITSTATUS(status) == skip_status;
			records[i] = {skipped ? skip_status : first.size() == 1 ? 0 : 1, first.empty() ? "" : first[0] + "\n",
			              read_file(errs.path + "/err")};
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
	const std::string golden = std::string(SOURCE_DIR) + "/lab/cluster/summary";
	// As --prefix gives them, in turn and as --follow interleaves them, and
	// with --timestamps too.
	// The stamped ones say how old their last lines are.
	const struct {
		std::string joined;
		bool stamped;
	} forms[] = {{in_turn, false}, {interleaved(logs), false}, {stamped(in_turn), true}, {stamped(interleaved(logs)), true}};
	for (const auto &form : forms) {
		const std::string path = dir.path + "/logs";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << form.joined;
		const outcome text = run({EXPLAIN}, stdout_to::capture, path);
		// Nodes have findings.
		EXPECT_EQ(text.status, 1) << text.err;
		const std::string words = read_file(golden + ".golden"), json_words = read_file(golden + ".json.golden");
		EXPECT_EQ(text.out, form.stamped ? aged(words, false) : words) << diff_against(golden + ".golden", text.out);
		const outcome json = run({EXPLAIN, "--json"}, stdout_to::capture, path);
		EXPECT_TRUE(is_json(json.out)) << json.out;
		EXPECT_EQ(json.out, form.stamped ? aged(json_words, true) : json_words)
		    << diff_against(golden + ".json.golden", json.out);
	}
}
#endif

} // namespace
