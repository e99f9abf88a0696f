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
#include <memory>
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ask.h"
#include "dns_lab.h"
#include "explain.h"
#include "files.h"
#include "logs.h"
#include "report.h"
#include "watch.h"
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


// The value of a series in metrics, or -1 where they lack it.
double series_value(const std::string &metrics, const std::string &series)
{
	const std::size_t at = metrics.find("\n" + series + " ");
	return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + series.size() + 2);
}

// promtool's word on the metrics in text: "" where it takes them.  The
// plain build's alone, which builds the same pages: each of promtool's
// starts costs a Go program's, and the sanitizers watch memory, not format.
std::string promtool_says(const std::string &dir, const std::string &text)
{
#ifdef SANITIZER_BUILD
	(void)dir;
	(void)text;
	return "";
#else
	const std::string path = dir + "/metrics.txt";
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	const outcome o = run({"/bin/sh", "-c", "exec promtool check metrics <\"$1\"", "sh", path});
	return o.status == 0 ? "" : "promtool: status " + std::to_string(o.status) + "\n" + o.out + o.err;
#endif
}

// The pid of the first child of pid, or -1 where it has none.
pid_t child_of(pid_t pid)
{
	const std::string children =
	    read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	return children.empty() ? -1 : static_cast<pid_t>(std::atol(children.c_str()));
}

// A client that connects to loopback's port and sends nothing: its
// socket, or -1.
int idle_client(int port)
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<std::uint16_t>(port));
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
		return fd;
	if (fd >= 0)
		close(fd);
	return -1;
}

// Until the watch listens on port, or 10 s have gone.
bool listening(int port)
{
	for (int tries = 0; tries < 1000; tries++) {
		const int fd = idle_client(port);
		if (fd >= 0) {
			close(fd);
			return true;
		}
		poll(nullptr, 0, 10);
	}
	return false;
}

// A scrape of /metrics on port: its body where it was answered 200, else
// "", and how long it took.
std::string scrape(long *ms, int port = 9109)
{
	const long start = diagnosis::monotonic_ms();
	const std::string answer = http("GET /metrics HTTP/1.1\r\nHost: node\r\n\r\n", port);
	*ms = diagnosis::monotonic_ms() - start;
	const std::size_t body = answer.find("\r\n\r\n");
	return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && body != std::string::npos ? answer.substr(body + 4) : "";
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
		execl(EXPLAIN, EXPLAIN, "--run", "--here", "--watch", "1", "--json", "--node", "node-a", "--metrics-file",
		      file.c_str(), "--listen", watch_address, "--probe", "1", static_cast<char *>(nullptr));
		_exit(127);
	}
	close(fds[1]);
	const std::vector<std::string> lines = lines_from(fds[0], 2);
	ASSERT_EQ(lines.size(), 2u);
	for (std::size_t i = 0; i < lines.size(); i++) {
		EXPECT_TRUE(is_json(lines[i])) << lines[i];
		EXPECT_EQ(lines[i].rfind("{\"run\": " + std::to_string(i + 1) + ", \"time\": \"20", 0), 0u) << lines[i];
		EXPECT_NE(lines[i].find("Z\", \"node\": \"node-a\", \"seconds\": "), std::string::npos) << lines[i];
		// With the servers and search domains of the world's resolv.conf.
		EXPECT_NE(lines[i].find("\"verdict\": \"confirmed: aaaa-servfail\", \"failed\": [\"google.com IPv6\"], "
		                        "\"confirmed\": [\"aaaa-servfail\"], \"servers\": [\"192.168.178.1\"], "
		                        "\"search\": [\"fritz.box\"]}"),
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
	      "test_resolve_host_case_duration_seconds_bucket{case=\"Numeric IPv4\",le=\"5.25\"}",
	      "explain_resolver_report_dns_answers_total{server=\"192.168.178.1\",class=\"servfail\"}",
	      "explain_resolver_report_dns_answer_seconds_count{server=\"192.168.178.1\"}"})
		EXPECT_GE(series_value(written, series), 1) << series << "\n" << written;
	const std::string scraped = http("GET /metrics HTTP/1.1\r\nHost: node\r\n\r\n");
	const std::size_t body = scraped.find("\r\n\r\n");
	ASSERT_NE(body, std::string::npos) << scraped;
	EXPECT_EQ(scraped.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scraped;
	EXPECT_EQ(promtool_says(dir.path, scraped.substr(body + 4)), "");
	EXPECT_NE(scraped.find("test_resolve_host_case_failures_total{case=\"google.com IPv6\"} "), std::string::npos);
	// The probe's lookups, where no reply is lost.
	EXPECT_NE(scraped.find("\ndns_lookup_duration_seconds_count{dns_question_name=\"google.com\",server=\"192.168.178.1\","
	                       "family=\"ipv6\",error_type=\"EAI_AGAIN\"} "),
	          std::string::npos)
	    << scraped;
	EXPECT_EQ(scraped.find("\ntest_resolve_host_probe_lost_replies_total{"), std::string::npos) << scraped;
	// Each answered at once, whatever it holds: a head of the most bytes
	// allowed, one byte more, a NUL, HTTP/0.9's line, a TLS hello.
	const std::string most = "GET /metrics HTTP/1.1\r\nX-Long: ";
	const struct {
		std::string request, status;
	} answered[] = {
	    {"GET /-/healthy HTTP/1.1\r\n\r\n", "200 OK"},
	    {"GET /other HTTP/1.1\r\n\r\n", "404 Not Found"},
	    {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
	    {"nonsense\r\n\r\n", "400 Bad Request"},
	    {most + std::string(4096 - most.size() - 4, 'x') + "\r\n\r\n", "200 OK"},
	    {most + std::string(4096 - most.size() - 3, 'x') + "\r\n\r\n", "431 Request Header Fields Too Large"},
	    {std::string("GET /metrics HTTP/1.1\r\nX: a\0b", 29), "400 Bad Request"},
	    {"GET /metrics\r\n", "400 Bad Request"},
	    {"GET /metrics HTTP/2.0\r\n\r\n", "505 HTTP Version Not Supported"},
	    {"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", "400 Bad Request"},
	};
	for (const auto &r : answered) {
		const long start = diagnosis::monotonic_ms();
		const std::string answer = http(r.request);
		EXPECT_EQ(answer.rfind("HTTP/1.1 " + r.status + "\r\n", 0), 0u) << r.request.substr(0, 40) << answer;
		EXPECT_LT(diagnosis::monotonic_ms() - start, 1000) << r.request.substr(0, 40);
	}
	const std::string healthy = http("GET /-/healthy HTTP/1.1\r\n\r\n");
	EXPECT_EQ(healthy.substr(healthy.find("\r\n\r\n")), "\r\n\r\nOK\n") << healthy;
	kill(pid, SIGTERM);
	int status = 0;
	waitpid(pid, &status, 0);
	close(fds[0]);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
}

// The text with each run of digits as one "0": a run's time and seconds
// aside.
std::string figures_aside(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); i++) {
		const bool digit = text[i] >= '0' && text[i] <= '9';
		if (!digit || out.empty() || out.back() != '0' || i == 0 || !(text[i - 1] >= '0' && text[i - 1] <= '9'))
			out += digit ? '0' : text[i];
	}
	return out;
}

// A watch at a terminal says each run in words: the README's excerpt is
// what it prints, its times and seconds aside.
TEST(Watch, SaysEachRunInWordsAsTheReadmeShows)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::string marker =
	    "<!-- excerpt: explain_resolver_report --run --here --watch 1 (aaaa-servfail), times aside -->";
	const std::string readme = read_file(SOURCE_DIR "/README.md");
	const std::size_t at = readme.find(marker + "\n```\n");
	ASSERT_NE(at, std::string::npos) << "no excerpt of the watch's words";
	const std::size_t start = at + marker.size() + 5;
	const std::string excerpt = readme.substr(start, readme.find("```\n", start) - start);
	int out = -1;
	const pid_t pid = start_group({EXPLAIN, "--run", "--here", "--watch", "1", "--node", "node-a"}, &out, "/dev/null");
	ASSERT_GT(pid, 0);
	const std::vector<std::string> lines = lines_from(out, 2);
	kill(-pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	close(out);
	ASSERT_EQ(lines.size(), 2u);
	// A loaded machine may hold a case a tenth of a second, which the line
	// then names (WatchWords holds that clause): it is put aside too.
	std::string said;
	for (const std::string &line : lines) {
		const std::size_t slowest = line.find("; slowest ");
		said += line.substr(0, slowest) + "\n";
	}
	EXPECT_EQ(figures_aside(said), figures_aside(excerpt));
}

// The file of metrics, written as root by a pod's watch into a folder
// that others may write: a link planted at the name itself, and one at
// each of the first names that the watch creates (by a preloaded
// fixture, just before each creation), is never followed; the file comes
// whole, mode 0644 under a umask of 077, and no temporary is left.
// The fixture is preloaded into the plain build's program alone.
#ifdef PLANT_LINKS
TEST(Watch, WritesItsFileThroughNoLinkPlantedAtAnyName)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("watch-links");
	ASSERT_FALSE(dir.path.empty());
	const std::string victim = dir.path + "/victim", file = dir.path + "/resolver.prom";
	std::ofstream(victim) << "precious\n";
	ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
	ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
	constexpr int planted = 3;
	int out = -1;
	const pid_t pid = start_group(
	    {"/usr/bin/env", "LD_PRELOAD=" PLANT_LINKS, "PLANT_LINKS_UNDER=" + file, "PLANT_LINKS_TO=" + victim,
	     "PLANT_LINKS_TIMES=" + std::to_string(planted), "/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\"", EXPLAIN,
	     "--run", "--here", "--watch", "1", "--metrics-file", file},
	    &out, dir.path + "/err");
	ASSERT_GT(pid, 0);
	// The second run's line comes after the first run's file.
	const std::vector<std::string> lines = lines_from(out, 2);
	kill(-pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	close(out);
	ASSERT_EQ(lines.size(), 2u) << read_file(dir.path + "/err");
	EXPECT_EQ(read_file(victim), "precious\n");
	struct stat st{};
	ASSERT_EQ(lstat(file.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(promtool_says(dir.path, read_file(file)), "");
	// What is left beside them: the links planted, each still a link.
	int links = 0;
	for (const std::string &name : entries_of(dir.path)) {
		if (name == "victim" || name == "resolver.prom" || name == "metrics.txt" || name == "err")
			continue;
		struct stat l{};
		EXPECT_TRUE(lstat((dir.path + "/" + name).c_str(), &l) == 0 && S_ISLNK(l.st_mode)) << name;
		EXPECT_EQ(name.rfind("resolver.prom.", 0), 0u) << name;
		links++;
	}
	EXPECT_EQ(links, planted);
}
#endif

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

// Prometheus, as Debian ships it, scrapes four watches of four worlds,
// each reached through a Unix socket of the shared /tmp, forwarded into
// its world's network; what its API says of each is that world's verdict,
// as the watch's own line gives it, and deploy/'s rules alert on it.  The
// fourth world's server never answers, so that its runs wait, and twenty
// clients hold connections to its watch that send nothing: every scrape
// of every watch succeeds all the same, and the alert for its failing
// case is pending within two of its runs.  With PROMETHEUS_DEFAULT_WAITS
// set (as .ci/run sets it), that world's watch waits the libraries'
// default time-outs (timeout:5 attempts:2, by RES_OPTIONS), so that its
// runs take most of a minute, and Prometheus scrapes every 5 s with a
// time-out of 2 s.
TEST(Prometheus, ScrapesFourWatchesAndHoldsEachWorldsVerdict)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("prometheus");
	ASSERT_FALSE(dir.path.empty());
	const char *worlds[] = {"aaaa-servfail", "refused", "hijack", "silent"};
	const bool long_waits = std::getenv("PROMETHEUS_DEFAULT_WAITS") != nullptr;
	const std::string interval = long_waits ? "5s" : "1s", timeout = long_waits ? "2s" : "1s";
	std::vector<pid_t> groups;
	std::vector<int> outs;
	std::string targets;
	for (std::size_t i = 0; i < std::size(worlds); i++) {
		const std::string sock = dir.path + "/" + worlds[i] + ".sock";
		const std::string port = std::to_string(9101 + i);
		int out = -1;
		const bool waits = long_waits && std::strcmp(worlds[i], "silent") == 0;
		groups.push_back(start_group(
		    {WORLD, worlds[i], "/usr/bin/env", waits ? "RES_OPTIONS=timeout:5 attempts:2" : "RES_OPTIONS=", "/bin/sh",
		     "-c",
		     "[ -n \"$RES_OPTIONS\" ] || unset RES_OPTIONS; socat UNIX-LISTEN:\"$1\",fork TCP:127.0.0.1:9109 & "
		     "exec \"$2\" --run --here --watch 5 --json --probe 2 --listen 127.0.0.1:9109",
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
	    << "global: {scrape_interval: " << interval << ", scrape_timeout: " << timeout
	    << ", evaluation_interval: " << interval << "}\nrule_files: ['" SOURCE_DIR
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
		const std::vector<std::string> lines = lines_from(outs[i], 1, long_waits ? 180 : 60);
		ASSERT_EQ(lines.size(), 1u) << worlds[i] << ": " << read_file(dir.path + "/" + worlds[i] + ".err");
		for (const std::string &c : strings_of(lines[0], "confirmed"))
			confirmed.push_back("cause=" + c + ",world=" + worlds[i]);
		for (const std::string &c : strings_of(lines[0], "failed"))
			failed.push_back("case=" + c + ",world=" + worlds[i]);
	}
	std::sort(confirmed.begin(), confirmed.end());
	std::sort(failed.begin(), failed.end());
	// Every watch serves from here on: a scrape before its world was made
	// found no one listening, which says nothing of the watch.
	const auto serving = std::chrono::steady_clock::now();
	std::vector<int> idle;
	for (int i = 0; i < 20; i++)
		idle.push_back(idle_client(9101 + static_cast<int>(std::size(worlds)) - 1));
	// Until every target has been scraped twice and the shipped rules have
	// raised their alerts (pending, for their "for:" has not gone by), or
	// a minute has gone.
	const std::string causes_alerted = "ALERTS{alertname=\"ResolverCauseConfirmed\"}";
	const std::string silent_alerted = "ALERTS{alertname=\"ResolverCaseFails\",world=\"silent\"}";
	std::string up, silent_lines;
	fcntl(outs.back(), F_SETFL, fcntl(outs.back(), F_GETFL) | O_NONBLOCK);
	for (int tries = 0; tries < (long_waits ? 3000 : 600); tries++) {
		char buf[4096];
		for (ssize_t n; (n = read(outs.back(), buf, sizeof buf)) > 0;)
			silent_lines.append(buf, static_cast<std::size_t>(n));
		up = prometheus_query("count_over_time(up[1m]) >= 2 and up == 1");
		if (series_of(up, {"world"}).size() == std::size(worlds) &&
		    series_of(prometheus_query(causes_alerted), {"cause"}).size() == confirmed.size() &&
		    !series_of(prometheus_query(silent_alerted), {"case"}).empty())
			break;
		poll(nullptr, 0, 100);
	}
	// The silent world's first run was read above; this is what came after.
	EXPECT_LE(std::count(silent_lines.begin(), silent_lines.end(), '\n'), 1)
	    << "the silent world's failing case was not alerted on within two runs";
	EXPECT_EQ(series_of(up, {"world"}),
	          (std::vector<std::string>{"world=aaaa-servfail", "world=hijack", "world=refused", "world=silent"}))
	    << up << read_file(dir.path + "/prometheus.err");
	const long served_s = std::max<long>(
	    1, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - serving).count());
	EXPECT_EQ(series_of(prometheus_query("min_over_time(up[" + std::to_string(served_s) + "s]) == 0"), {"world"}),
	          std::vector<std::string>{})
	    << "a scrape failed";
	EXPECT_EQ(series_of(prometheus_query("test_resolve_host_probe_lost_replies_total > 0"), {"world"}),
	          std::vector<std::string>{})
	    << "a reply lost where none is";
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
	for (const int fd : idle)
		if (fd >= 0)
			close(fd);
}
#endif

// In the world whose server never answers, a run waits out its time-outs
// for seconds: every scrape is answered at once all the while, with
// twenty clients connected that send nothing, and the run that lasts past
// the period is counted.  SIGTERM ends the watch within a second during a
// run, and the program beside, blocked in its lookups, with it; as the
// first process of a PID namespace too, where SIGTERM has no default
// action.
TEST(WatchSilent, AnswersEveryScrapeWhileRunsWaitAndEndsOnSignals)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("watch-silent");
	ASSERT_FALSE(dir.path.empty());
	int out = -1;
	const pid_t pid = start_group({EXPLAIN, "--run", "--here", "--watch", "1", "--listen", watch_address}, &out,
	                              dir.path + "/err");
	ASSERT_GT(pid, 0);
	ASSERT_TRUE(listening(9109)) << read_file(dir.path + "/err");
	std::vector<int> idle;
	for (int i = 0; i < 20; i++)
		idle.push_back(idle_client(9109));
	std::vector<long> times;
	pollfd line = {out, POLLIN, 0};
	// Before the first run's line: during that run.
	while (times.size() < 20 && poll(&line, 1, 0) == 0) {
		long ms = 0;
		const std::string page = scrape(&ms);
		times.push_back(ms);
		EXPECT_EQ(series_value(page, "test_resolve_host_runs_total{report=\"whole\"}"), 0) << page;
		poll(nullptr, 0, 20);
	}
	ASSERT_GE(times.size(), 10u) << "the first run ended before the scrapes";
	std::sort(times.begin(), times.end());
#ifndef SANITIZER_BUILD
	EXPECT_LE(times[times.size() / 2], 10) << "ms, the median scrape during a run";
#else
	// The sanitizers' own work, on a loaded machine, is no part of it.
	EXPECT_LE(times[times.size() / 2], 100) << "ms, the median scrape during a run, sanitized";
#endif
	// One that waited for the run would wait its seconds of time-outs; a
	// loaded machine may hold any one a few hundred milliseconds.
	EXPECT_LE(times.back(), 1000) << "ms, the slowest scrape during a run";
	ASSERT_EQ(lines_from(out, 1).size(), 1u) << read_file(dir.path + "/err");
	long ms = 0;
	const std::string after = scrape(&ms);
	EXPECT_GE(series_value(after, "test_resolve_host_runs_total{report=\"whole\"}"), 1) << after;
	EXPECT_EQ(series_value(after, "test_resolve_host_last_run_whole"), 1) << after;
	EXPECT_GE(series_value(after, "test_resolve_host_run_overruns_total"), 1) << after;
	EXPECT_EQ(promtool_says(dir.path, after), "");
	// The second run is under way at once, the first having overrun: its
	// program starts within a few seconds however loaded the machine.
	pid_t beside = child_of(pid);
	for (int tries = 0; beside <= 0 && tries < 500; tries++) {
		poll(nullptr, 0, 10);
		beside = child_of(pid);
	}
	ASSERT_GT(beside, 0);
	// Readable once the program beside has ended, whoever reaps it.
	const int ended = static_cast<int>(syscall(SYS_pidfd_open, beside, 0));
	ASSERT_GE(ended, 0) << std::strerror(errno);
	const long signalled = diagnosis::monotonic_ms();
	kill(pid, SIGTERM);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_LE(diagnosis::monotonic_ms() - signalled, 1000) << "ms from SIGTERM to the watch's end";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
	pollfd gone = {ended, POLLIN, 0};
	EXPECT_EQ(poll(&gone, 1, 1000), 1) << "test_resolve_host outlived the watch by a second";
	close(ended);
	for (const int fd : idle)
		if (fd >= 0)
			close(fd);
	close(out);

	// As PID 1: unshare's child, whose end ends unshare.
	const pid_t shared = start_group({"/usr/bin/unshare", "--pid", "--fork", EXPLAIN, "--run", "--here", "--watch",
	                                  "1", "--listen", watch_address},
	                                 &out, dir.path + "/err1");
	ASSERT_GT(shared, 0);
	ASSERT_TRUE(listening(9109)) << read_file(dir.path + "/err1");
	const pid_t first = child_of(shared);
	ASSERT_GT(first, 0);
	const long signalled1 = diagnosis::monotonic_ms();
	kill(first, SIGTERM);
	waitpid(shared, &status, 0);
	EXPECT_LE(diagnosis::monotonic_ms() - signalled1, 1000) << "ms from SIGTERM to the end of PID 1";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
	close(out);
}

// The plain build's alone: the sanitizers watch the probe in Watch.*.
#ifndef SANITIZER_BUILD
// In the world whose conntrack loses the second of two replies that
// leave together for one socket, the probe's lookups, A and AAAA sent
// together as the libraries send them, lose one and wait a time-out for
// it: the counter of lost replies rises within two minutes, naming the
// server, and the family that waited shows a time-out in its histogram.
TEST(WatchRace, CountsTheRepliesLostOnTheirWay)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("watch-race");
	ASSERT_FALSE(dir.path.empty());
	int out = -1;
	const pid_t pid = start_group(
	    {EXPLAIN, "--run", "--here", "--watch", "600", "--probe", "1", "--name", "localhost", "--listen", watch_address},
	    &out, dir.path + "/err");
	ASSERT_GT(pid, 0);
	ASSERT_EQ(lines_from(out, 1).size(), 1u) << read_file(dir.path + "/err");
	std::string page;
	const long start = diagnosis::monotonic_ms();
	while (diagnosis::monotonic_ms() - start < 120000) {
		long ms = 0;
		page = scrape(&ms);
		if (series_value(page, "test_resolve_host_probe_lost_replies_total{server=\"127.0.0.1\"}") >= 1)
			break;
		poll(nullptr, 0, 100);
	}
	kill(-pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	close(out);
	EXPECT_GE(series_value(page, "test_resolve_host_probe_lost_replies_total{server=\"127.0.0.1\"}"), 1) << page;
	EXPECT_GE(series_value(page, "test_resolve_host_probes_total"), 1);
	// One family waited a whole second, the other did not: whichever reply
	// left second, of whichever name, as the two queries came.
	const auto sum = [&page](const std::string &bound) {
		double total = 0;
		for (const std::string &line : lines_of(page))
			if (line.rfind("dns_lookup_duration_seconds_bucket{", 0) == 0 &&
			    line.find(",le=\"" + bound + "\"} ") != std::string::npos)
				total += std::atof(line.c_str() + line.rfind(' ') + 1);
		return total;
	};
	const double quick = sum("0.5"), waited = sum("1.05") - quick;
	EXPECT_GE(waited, 1) << "no query that waited a second\n" << page;
	EXPECT_GE(quick, 1) << "no query answered at once\n" << page;
	EXPECT_EQ(promtool_says(dir.path, page), "");
}
// What the probe does after a lost reply is its own: glibc, there, asks
// both families again, one after the other, a time-out later, as the
// world's DNS server logs its queries.
TEST(WatchRace, GlibcAsksBothFamiliesAgainAfterALostReply)
{
	const char *log = std::getenv("WORLD_DNS_LOG");
	if (std::getenv("RESOLVER_WORLD") == nullptr || log == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	// The world loses a reply that leaves within a millisecond of the one
	// before: a loaded machine may answer the two further apart, and lose
	// none, so the lookup is made again until one is lost, five times at
	// most.
	std::vector<lab::logged_query> asked;
	for (int tries = 0; tries < 5 && (asked.size() < 2 || asked[1].action.rfind("race ", 0) != 0); tries++) {
		const std::size_t before = lines_of(read_file(log)).size();
		const outcome o = run({"/usr/bin/getent", "ahosts", "google.com"});
		ASSERT_EQ(o.status, 0) << o.err;
		asked.clear();
		const std::vector<std::string> lines = lines_of(read_file(log));
		for (std::size_t k = before; k < lines.size(); k++) {
			lab::logged_query q;
			if (lab::parse_logged(lines[k], &q) && q.name == "google.com")
				asked.push_back(q);
		}
	}
	ASSERT_GE(asked.size(), 4u);
	// The second reply of the pair is lost; a time-out later both are
	// asked again, A first.
	EXPECT_EQ(asked[1].action.rfind("race ", 0), 0u) << asked[1].line();
	const std::vector<std::string> types = {asked[0].type, asked[1].type, asked[2].type, asked[3].type};
	EXPECT_EQ(types, (std::vector<std::string>{"A", "AAAA", "A", "AAAA"}));
	EXPECT_GE(asked[2].ms - asked[1].ms, 900) << asked[2].line();
}
#endif

// A watch whose every run is stopped at its bound: the page says that the
// last run gave no whole report, and holds no gauge of a case or a cause.
TEST(WatchSilent, RunsStoppedAtTheirBoundLeaveNoGaugeOfACase)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const temp_folder dir("watch-broken");
	ASSERT_FALSE(dir.path.empty());
	int out = -1;
	const pid_t pid = start_group(
	    {EXPLAIN, "--run", "--here", "--watch", "1", "--json", "--timeout", "1", "--listen", "127.0.0.1:9110"}, &out,
	    dir.path + "/err");
	ASSERT_GT(pid, 0);
	const std::vector<std::string> lines = lines_from(out, 1);
	long ms = 0;
	const std::string page = scrape(&ms, 9110);
	kill(-pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	close(out);
	ASSERT_EQ(lines.size(), 1u) << read_file(dir.path + "/err");
	EXPECT_NE(lines[0].find("\"verdict\": null"), std::string::npos) << lines[0];
	EXPECT_EQ(series_value(page, "test_resolve_host_last_run_whole"), 0) << page;
	EXPECT_GE(series_value(page, "test_resolve_host_runs_total{report=\"broken\"}"), 1) << page;
	EXPECT_EQ(page.find("\ntest_resolve_host_case_failed{"), std::string::npos) << page;
	EXPECT_EQ(page.find("\nexplain_resolver_report_cause_confirmed{"), std::string::npos) << page;
	EXPECT_EQ(page.find("\ntest_resolve_host_last_whole_run_timestamp_seconds "), std::string::npos) << page;
}

// The page of w as the watch serves it.
std::string page_of(const diagnosis::watch_state &w)
{
	static char buf[diagnosis::metrics_max];
	const char *names[] = {"google.com"};
	const std::size_t size = diagnosis::render_metrics(buf, sizeof buf, w, {"1.0", "node-a", "", 60, names, 1});
	return std::string(buf, size);
}

// Evidence of a run whose servers are texts, each asked once and failing.
std::unique_ptr<diagnosis::evidence> servers_asked(const std::vector<std::string> &texts)
{
	auto e = std::make_unique<diagnosis::evidence>();
	for (const std::string &t : texts) {
		const int i = e->server_count++;
		std::snprintf(e->servers[i].text, sizeof e->servers[i].text, "%s", t.c_str());
		diagnosis::dns_query &q = e->queries[e->query_count++];
		q.server = i;
		q.answer.kind = diagnosis::answer_kind::servfail;
		q.ms = 3;
	}
	return e;
}

// Server texts that no address has, as a resolv.conf may hold them: each
// label is one that Prometheus takes, and the page with it.
TEST(Metrics, HostileServerTextsGiveAPagePromtoolTakes)
{
	const temp_folder dir("metrics");
	ASSERT_FALSE(dir.path.empty());
	const struct {
		std::string text, label;
	} table[] = {
	    {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
	    {"\xff" "10.0.0.1", "\xef\xbf\xbd" "10.0.0.1"},
	    {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},         // an overlong NUL
	    {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
	    {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // past U+10FFFF
	    {"\x1b[31m\t\r", "\x1b[31m\t\r"},
	    {"fe80::1%\xc3\xa9th0", "fe80::1%\xc3\xa9th0"},
	};
	// Every row's text, and every text of the fuzz target's corpus, whose
	// pages it checks by rules of its own: held here to promtool's, a page
	// of as many servers as the watch keeps at a time.
	std::vector<std::string> texts;
	for (const auto &row : table) {
		diagnosis::watch_state w{};
		diagnosis::watch_add(&w, {nullptr, nullptr, servers_asked({row.text}).get(), nullptr, 0.1}, 0);
		EXPECT_NE(page_of(w).find("{server=\"" + row.label + "\",class=\"servfail\"} 1\n"), std::string::npos)
		    << row.label << "\n" << page_of(w);
		texts.push_back(row.text);
	}
	const std::string corpus = SOURCE_DIR "/tests/fuzz/metrics-corpus";
	for (const std::string &name : entries_of(corpus))
		texts.push_back(read_file(corpus + "/" + name));
	if (std::system("command -v promtool >/dev/null") != 0)
		return;
	const std::size_t per_page = diagnosis::max_watched_servers;
	for (std::size_t at = 0; at < texts.size(); at += per_page) {
		const std::vector<std::string> some(texts.begin() + static_cast<long>(at),
		                                    texts.begin() + static_cast<long>(std::min(at + per_page, texts.size())));
		diagnosis::watch_state w{};
		diagnosis::watch_add(&w, {nullptr, nullptr, servers_asked(some).get(), nullptr, 0.1}, 0);
		EXPECT_EQ(promtool_says(dir.path, page_of(w)), "") << some.front();
	}
}

// The servers' series are those of the servers that the library reads
// now: one gone from resolv.conf goes, one that stays keeps its counts.
TEST(Metrics, ServersAreTodays)
{
	diagnosis::watch_state w{};
	diagnosis::watch_add(&w, {nullptr, nullptr, servers_asked({"192.0.2.1", "192.0.2.2"}).get(), nullptr, 0.1}, 0);
	diagnosis::watch_add(&w, {nullptr, nullptr, servers_asked({"192.0.2.2", "192.0.2.3"}).get(), nullptr, 0.1}, 0);
	const std::string page = page_of(w);
	EXPECT_EQ(page.find("server=\"192.0.2.1\""), std::string::npos) << page;
	EXPECT_EQ(series_value(page, "explain_resolver_report_dns_answers_total{server=\"192.0.2.2\",class=\"servfail\"}"),
	          2);
	EXPECT_EQ(series_value(page, "explain_resolver_report_dns_answers_total{server=\"192.0.2.3\",class=\"servfail\"}"),
	          1);
}

// After a whole run, a broken one: the gauges of cases and causes are
// unknown, and the time of the last whole run tells since when.
TEST(Metrics, ABrokenRunLeavesTheGaugesUnknown)
{
	static diagnosis::report r;
	diagnosis::parse_error why{};
	const std::string text = read_file(GOLDEN_DIR "/aaaa-servfail/report.golden");
	ASSERT_TRUE(diagnosis::parse_report(text.data(), text.size(), &r, &why)) << why.what;
	const diagnosis::verdict v{};
	diagnosis::watch_state w{};
	diagnosis::watch_add(&w, {&r, &v, nullptr, nullptr, 0.1}, 1700000000.5);
	const std::string whole = page_of(w);
	EXPECT_EQ(series_value(whole, "test_resolve_host_case_failed{case=\"google.com IPv6\"}"), 1) << whole;
	EXPECT_EQ(series_value(whole, "test_resolve_host_last_run_whole"), 1);
	diagnosis::watch_add(&w, {nullptr, nullptr, nullptr, nullptr, 30}, 1700000060.5);
	const std::string broken = page_of(w);
	EXPECT_EQ(broken.find("\ntest_resolve_host_case_failed{"), std::string::npos) << broken;
	EXPECT_EQ(broken.find("\nexplain_resolver_report_cause_confirmed{"), std::string::npos) << broken;
	EXPECT_EQ(series_value(broken, "test_resolve_host_last_run_whole"), 0);
	EXPECT_EQ(series_value(broken, "test_resolve_host_last_whole_run_timestamp_seconds"), 1700000000.5);
	EXPECT_EQ(series_value(broken, "test_resolve_host_case_failures_total{case=\"google.com IPv6\"}"), 1);
	EXPECT_NE(broken.find("explain_resolver_report_info{version=\"1.0\",node=\"node-a\"} 1\n"), std::string::npos);
}

// A wait of k whole time-outs, and the few milliseconds past them that a
// lookup takes, falls in a bucket whose bound is at most a tenth above k
// time-outs: for the libraries' default of 5 s and every time-out that a
// world sets, and k up to 12, what a lookup of two names waits where each
// of three servers is tried twice and none answers.
TEST(Metrics, BucketsHoldWholeTimeOuts)
{
	std::set<int> timeouts = {5};
	for (const std::string &world : entries_of(GOLDEN_DIR)) {
		const std::string options = read_file(std::string(GOLDEN_DIR "/") + world + "/resolv-options");
		for (std::size_t at = options.find("timeout:"); at != std::string::npos; at = options.find("timeout:", at + 1))
			timeouts.insert(std::atoi(options.c_str() + at + 8));
	}
	EXPECT_TRUE(timeouts.count(1)) << "no world's time-out was read";
	for (const int t : timeouts)
		for (int k = 1; k <= 12; k++) {
			const double wait = k * t + 0.004;
			const double *bound = std::lower_bound(std::begin(diagnosis::wait_bounds), std::end(diagnosis::wait_bounds), wait);
			ASSERT_NE(bound, std::end(diagnosis::wait_bounds)) << wait;
			EXPECT_LE(*bound, 1.1 * k * t) << k << " time-outs of " << t << " s";
		}
}

// A run's words say what changed since the last: the cases that fail now
// and those that pass again, the verdict it was, a run with no whole
// report, and the slowest case with the server it waited on.
TEST(WatchWords, SayWhatChangedAndWhatWaited)
{
	static diagnosis::report healthy, failing;
	diagnosis::parse_error why{};
	for (auto [world, r] : {std::pair{"dualstack", &healthy}, std::pair{"aaaa-servfail", &failing}}) {
		const std::string text = read_file(golden_path(world));
		ASSERT_TRUE(diagnosis::parse_report(text.data(), text.size(), r, &why)) << why.what;
	}
	diagnosis::verdict nothing{}, confirmed{};
	nothing.kind = diagnosis::verdict_kind::nothing;
	confirmed.kind = diagnosis::verdict_kind::confirmed;
	for (int i = 0; i < diagnosis::cause_count; i++)
		if (std::strcmp(diagnosis::causes[i].name, "aaaa-servfail") == 0)
			confirmed.causes[confirmed.cause_count++] = &diagnosis::causes[i];
	ASSERT_EQ(confirmed.cause_count, 1);
	long waited[diagnosis::case_count];
	std::fill(std::begin(waited), std::end(waited), 2);
	waited[7] = 3004; // google.com IPv4
	const struct {
		const diagnosis::report *r;
		const diagnosis::verdict *v;
		const long *case_ms;
		const char *server;
		std::string said; // after the time and the run's seconds
	} runs[] = {
	    {&healthy, &nothing, nullptr, "", "nothing to explain; first run"},
	    {&healthy, &nothing, waited, "", "nothing to explain; as before; slowest google.com IPv4 3.00 s"},
	    {&failing, &confirmed, waited, "192.0.2.53",
	     "confirmed: aaaa-servfail; \u2717 google.com IPv6; now \u2717 google.com IPv6; was: nothing to explain; "
	     "slowest google.com IPv4 3.00 s, waiting on 192.0.2.53"},
	    {nullptr, nullptr, nullptr, "", "no whole report: stopped; was: confirmed: aaaa-servfail"},
	    {&healthy, &nothing, nullptr, "", "nothing to explain; \u2713 again google.com IPv6; was: no whole report"},
	};
	diagnosis::run_memory last{};
	long number = 1;
	for (const auto &run : runs) {
		char *text = nullptr;
		std::size_t size = 0;
		std::FILE *out = open_memstream(&text, &size);
		ASSERT_NE(out, nullptr);
		diagnosis::print_run_words(out, {number, "", "", 0.25, 1700000000, run.r, run.v, "stopped", run.case_ms, run.server},
		                           &last);
		std::fclose(out);
		const std::string line(text, size);
		std::free(text);
		const std::string prefix = " run " + std::to_string(number++) + " (0.25 s): ";
		const std::size_t at = line.find(prefix);
		ASSERT_NE(at, std::string::npos) << line;
		EXPECT_EQ(line.substr(at + prefix.size()), run.said + "\n");
	}
}

// Each alert of the rules links a section of docs/cluster.md, named after
// it, that says what it means.
TEST(Metrics, EveryAlertLinksItsSection)
{
	const std::string rules = read_file(SOURCE_DIR "/deploy/prometheus-rules.yaml");
	const std::string docs = read_file(SOURCE_DIR "/docs/cluster.md");
	int alerts = 0;
	for (std::size_t at = rules.find("- alert: "); at != std::string::npos; at = rules.find("- alert: ", at + 1)) {
		const std::string name = rules.substr(at + 9, rules.find('\n', at) - at - 9);
		std::string anchor;
		for (const char c : name)
			anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		const std::size_t next = rules.find("- alert: ", at + 1);
		const std::string rule = rules.substr(at, next == std::string::npos ? std::string::npos : next - at);
		EXPECT_NE(rule.find("runbook_url: 'RUNBOOKS/cluster.md#" + anchor + "'"), std::string::npos) << name;
		EXPECT_NE(docs.find("\n### " + name + "\n"), std::string::npos) << name;
		alerts++;
	}
	EXPECT_GE(alerts, 7);
}

// A watch is --run --here's, and its options go with it alone.
TEST(Watch, RefusesWhatItCannotDo)
{
	const std::vector<std::vector<std::string>> table = {
	    {"--run", "--here", "--watch", "0"},
	    {"--run", "--here", "--watch", "1.5"},
	    {"--run", "--here", "--watch", "86401"},
	    {"--run", "--watch", "1"},
	    {"--here", "--watch", "1"},
	    {"--run", "--here", "--watch", "1", "--node", "Node_A"},
	    {"--run", "--here", "--metrics-file", "m.prom"},
	    {"--run", "--here", "--listen", watch_address},
	    {"--run", "--here", "--watch"},
	    {"--run", "--here", "--probe", "5"},
	    {"--run", "--here", "--watch", "1", "--name", "kubernetes.default.svc"},
	    {"--run", "--here", "--watch", "1", "--probe", "0"},
	    {"--run", "--here", "--watch", "1", "--probe", "5", "--name", "Not_A_Name"},
	    {"--run", "--here", "--watch", "1", "--probe", "5", "--name", "a", "--name", "b", "--name", "c", "--name", "d",
	     "--name", "e", "--name", "f", "--name", "g", "--name", "h"},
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
	// What a terminal would obey is shown escaped, never sent to it.
	const outcome escaped = run({EXPLAIN, "--run", "--here", "--watch", "1", "--listen", "\x1b]0;owned\x07:1"});
	EXPECT_EQ(escaped.err, "explain_resolver_report: not a numeric address: \\x1b]0;owned\\x07:1\n");
}

} // namespace
