// SPDX-License-Identifier: MIT
// Tests of explain_resolver_report --watch: a line of JSON a run, metrics
// that promtool takes, in a file and over HTTP, and a real Prometheus that
// scrapes three watched worlds and raises the shipped rules' alerts.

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
#include "reader.h"
#include "support.h"


namespace {

using namespace reader_tests;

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
#endif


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
		EXPECT_EQ(o.err.rfind("explain_resolver_report: ", 0), 0u) << o.err;
		EXPECT_NE(o.err.find("\nusage: "), std::string::npos) << o.err;
	}
	const outcome bad = run({EXPLAIN, "--run", "--here", "--watch", "1", "--listen", "localhost:http"});
	EXPECT_EQ(bad.status, not_a_report);
	EXPECT_EQ(bad.err, "explain_resolver_report: not ADDRESS:PORT: localhost:http\n");
}

} // namespace
