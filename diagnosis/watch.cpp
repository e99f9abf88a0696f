// SPDX-License-Identifier: MIT
#include "watch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "ask.h"
#include "logs.h"
#include "text.h"

namespace diagnosis {

namespace {

int watched_causes()
{
	return cause_count < max_watched_causes ? cause_count : max_watched_causes;
}

// A label's value as the exposition format quotes it.
void label(FILE *out, const char *text)
{
	fputc('"', out);
	for (const char *p = text; *p != '\0'; p++) {
		if (*p == '\\' || *p == '"')
			fprintf(out, "\\%c", *p);
		else if (*p == '\n')
			fputs("\\n", out);
		else
			fputc(*p, out);
	}
	fputc('"', out);
}

void head(FILE *out, const char *name, const char *type, const char *help)
{
	fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void case_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_case_failed", "gauge", "Whether the last report marked the case failed.");
	for (int c = 0; w.judged && c < case_count; c++) {
		fputs("test_resolve_host_case_failed{case=", out);
		label(out, cases[c].title);
		fprintf(out, "} %d\n", w.case_failed[c] ? 1 : 0);
	}
	head(out, "test_resolve_host_case_failures_total", "counter", "Reports that marked the case failed.");
	for (int c = 0; c < case_count; c++) {
		fputs("test_resolve_host_case_failures_total{case=", out);
		label(out, cases[c].title);
		fprintf(out, "} %ld\n", w.case_failures[c]);
	}
}

// The classes of a server's answers, as labels: answer_kind's order.
constexpr const char *answer_classes[answer_class_count] = {
    "pending", "addresses", "nodata", "nxdomain", "servfail", "refused", "other_status",
    "truncated", "timeout", "nothing_listens", "unreachable", "closed", "malformed"};
static_assert(static_cast<int>(answer_kind::malformed) == answer_class_count - 1,
              "a class for each answer that a server can give");

void observe(histogram *h, const double *bounds, int bound_count, double seconds)
{
	for (int b = 0; b < bound_count; b++)
		h->counts[b] += seconds <= bounds[b];
	h->count++;
	h->seconds += seconds;
}

// The series' name with its one label (key, value), or none where key is
// nullptr, and the labels' close: "name_bucket{case="IPv4 localhost",".
void series(FILE *out, const char *name, const char *suffix, const char *key, const char *value)
{
	fprintf(out, "%s%s{", name, suffix);
	if (key == nullptr)
		return;
	fprintf(out, "%s=", key);
	label(out, value);
	fputc(',', out);
}

// A histogram's total's name, with its label where it has one, and the
// blank before its value: "name_sum " or "name_sum{case="IPv4 localhost"} ".
void total(FILE *out, const char *name, const char *suffix, const char *key, const char *value)
{
	fprintf(out, "%s%s", name, suffix);
	if (key != nullptr) {
		fprintf(out, "{%s=", key);
		label(out, value);
		fputc('}', out);
	}
	fputc(' ', out);
}

// A histogram's lines, of the one label (key, value) or none.
void histogram_lines(FILE *out, const char *name, const char *key, const char *value, const histogram &h,
                     const double *bounds, int bound_count)
{
	for (int b = 0; b < bound_count; b++) {
		series(out, name, "_bucket", key, value);
		fprintf(out, "le=\"%g\"} %ld\n", bounds[b], h.counts[b]);
	}
	series(out, name, "_bucket", key, value);
	fprintf(out, "le=\"+Inf\"} %ld\n", h.count);
	total(out, name, "_sum", key, value);
	fprintf(out, "%.6f\n", h.seconds);
	total(out, name, "_count", key, value);
	fprintf(out, "%ld\n", h.count);
}

void case_time_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_case_duration_seconds", "histogram",
	     "Seconds that the case's lookup took, as its report's lines came.");
	for (int c = 0; c < case_count; c++)
		histogram_lines(out, "test_resolve_host_case_duration_seconds", "case", cases[c].title, w.case_times[c],
		                case_bounds, case_bound_count);
}

void server_metrics(FILE *out, const watch_state &w)
{
	head(out, "explain_resolver_report_dns_answers_total", "counter",
	     "The survey's queries to the server, by what came back.");
	for (int i = 0; i < w.server_count; i++)
		for (int k = 1; k < answer_class_count; k++) {
			fputs("explain_resolver_report_dns_answers_total{server=", out);
			label(out, w.servers[i].text);
			fprintf(out, ",class=\"%s\"} %ld\n", answer_classes[k], w.servers[i].answers[k]);
		}
	head(out, "explain_resolver_report_dns_answer_seconds", "histogram",
	     "Seconds from the survey's query to the server's answer, or to giving up.");
	for (int i = 0; i < w.server_count; i++)
		histogram_lines(out, "explain_resolver_report_dns_answer_seconds", "server", w.servers[i].text,
		                w.servers[i].times, case_bounds, case_bound_count);
}

// The server of text among those watched, added where there is room.
watched_server *server_of(watch_state *w, const char *text)
{
	for (int i = 0; i < w->server_count; i++)
		if (strcmp(w->servers[i].text, text) == 0)
			return &w->servers[i];
	if (w->server_count == max_watched_servers || strlen(text) >= sizeof w->servers[0].text)
		return nullptr;
	watched_server *s = &w->servers[w->server_count++];
	memcpy(s->text, text, strlen(text) + 1);
	return s;
}

void add_queries(watch_state *w, const evidence &e)
{
	for (int q = 0; q < e.query_count; q++) {
		const dns_query &dq = e.queries[q];
		const int k = static_cast<int>(dq.answer.kind);
		if (dq.server < 0 || dq.server >= e.server_count || k <= 0 || k >= answer_class_count)
			continue;
		watched_server *s = server_of(w, e.servers[dq.server].text);
		if (s == nullptr)
			continue;
		s->answers[k]++;
		observe(&s->times, case_bounds, case_bound_count, dq.ms / 1000.0);
	}
}

void run_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_runs_total", "counter", "Runs of the report, by whether it was whole.");
	fprintf(out, "test_resolve_host_runs_total{report=\"whole\"} %ld\n", w.runs);
	fprintf(out, "test_resolve_host_runs_total{report=\"broken\"} %ld\n", w.broken_runs);
	head(out, "test_resolve_host_run_duration_seconds", "histogram",
	     "Seconds that a run of the report and its explanation took.");
	histogram_lines(out, "test_resolve_host_run_duration_seconds", nullptr, nullptr, w.run_times, run_bounds,
	                run_bound_count);
	case_time_metrics(out, w);
}

void cause_metrics(FILE *out, const watch_state &w)
{
	head(out, "explain_resolver_report_cause_confirmed", "gauge",
	     "Whether the last run's evidence confirmed the cause.");
	for (int i = 0; w.judged && i < watched_causes(); i++) {
		fputs("explain_resolver_report_cause_confirmed{cause=", out);
		label(out, causes[i].name);
		fprintf(out, "} %d\n", w.confirmed[i] ? 1 : 0);
	}
}

int cause_index(const cause *c)
{
	for (int i = 0; i < watched_causes(); i++)
		if (&causes[i] == c)
			return i;
	return -1;
}

} // namespace

void watch_add(watch_state *w, const watched_run &run)
{
	observe(&w->run_times, run_bounds, run_bound_count, run.seconds);
	for (int c = 0; run.case_ms != nullptr && c < case_count; c++)
		if (run.case_ms[c] >= 0)
			observe(&w->case_times[c], case_bounds, case_bound_count, run.case_ms[c] / 1000.0);
	if (run.e != nullptr)
		add_queries(w, *run.e);
	const report *r = run.r;
	const verdict *v = run.v;
	if (r == nullptr || v == nullptr) {
		w->broken_runs++;
		return;
	}
	w->runs++;
	w->judged = true;
	for (int c = 0; c < case_count; c++) {
		w->case_failed[c] = r->cases[c].crossed;
		w->case_failures[c] += r->cases[c].crossed;
	}
	memset(w->confirmed, 0, sizeof w->confirmed);
	if (v->kind != verdict_kind::confirmed)
		return;
	for (int k = 0; k < v->cause_count; k++) {
		const int i = cause_index(v->causes[k]);
		if (i >= 0)
			w->confirmed[i] = true;
	}
}

bool write_metrics(FILE *out, const watch_state &w, const char *version)
{
	head(out, "explain_resolver_report_info", "gauge", "The reader's version.");
	fputs("explain_resolver_report_info{version=", out);
	label(out, version);
	fputs("} 1\n", out);
	run_metrics(out, w);
	case_metrics(out, w);
	cause_metrics(out, w);
	server_metrics(out, w);
	return ferror(out) == 0;
}

bool write_metrics_file(const char *path, const watch_state &w, const char *version)
{
	char temporary[4096];
	if (snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, static_cast<long>(getpid())) >=
	    static_cast<int>(sizeof temporary))
		return false;
	FILE *out = fopen(temporary, "we");
	if (out == nullptr)
		return false;
	const bool written = write_metrics(out, w, version);
	if (fclose(out) != 0 || !written || rename(temporary, path) != 0) {
		unlink(temporary);
		return false;
	}
	return true;
}

void print_run_line(FILE *out, long run, const run_names &names, double seconds, const report *r,
                    const verdict *v, const char *broken)
{
	fprintf(out, "{\"run\": %ld, ", run);
	if (names.node[0] != '\0')
		fprintf(out, "\"node\": \"%s\", ", names.node);
	if (names.pod[0] != '\0')
		fprintf(out, "\"pod\": \"%s\", ", names.pod);
	fprintf(out, "\"seconds\": %.3f, ", seconds);
	if (r == nullptr || v == nullptr) {
		fputs("\"verdict\": null, \"broken\": ", out);
		json_escaped(out, broken);
		fputs("}\n", out);
		return;
	}
	char words[verdict_size];
	format_verdict(*v, words, sizeof words);
	fputs("\"verdict\": ", out);
	json_escaped(out, words);
	fputs(", \"failed\": [", out);
	const char *comma = "";
	for (int c = 0; c < case_count; c++) {
		if (!r->cases[c].crossed)
			continue;
		fputs(comma, out);
		json_escaped(out, cases[c].title);
		comma = ", ";
	}
	fputs("], \"confirmed\": [", out);
	comma = "";
	for (int k = 0; v->kind == verdict_kind::confirmed && k < v->cause_count; k++) {
		fputs(comma, out);
		json_escaped(out, v->causes[k]->name);
		comma = ", ";
	}
	fputs("]}\n", out);
}

int listen_on(const char *text, char *why, size_t why_size)
{
	const char *colon = strrchr(text, ':');
	char host[INET6_ADDRSTRLEN + 2];
	const size_t host_len = colon != nullptr ? static_cast<size_t>(colon - text) : 0;
	char *end = nullptr;
	const long port = colon != nullptr ? decimal_long(colon + 1, &end) : -1;
	if (colon == nullptr || host_len >= sizeof host || colon[1] < '0' || colon[1] > '9' || *end != '\0' ||
	    port < 1 || port > 65535) {
		snprintf(why, why_size, "not ADDRESS:PORT: %s", text);
		return -1;
	}
	memcpy(host, text, host_len);
	host[host_len] = '\0';
	sockaddr_storage ss{};
	socklen_t len = 0;
	auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
	auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
	if (host_len > 2 && host[0] == '[' && host[host_len - 1] == ']') {
		host[host_len - 1] = '\0';
		if (inet_pton(AF_INET6, host + 1, &v6->sin6_addr) == 1) {
			v6->sin6_family = AF_INET6;
			v6->sin6_port = htons(static_cast<uint16_t>(port));
			len = sizeof *v6;
		}
	} else if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
		v4->sin_family = AF_INET;
		v4->sin_port = htons(static_cast<uint16_t>(port));
		len = sizeof *v4;
	}
	if (len == 0) {
		snprintf(why, why_size, "not a numeric address: %s", text);
		return -1;
	}
	const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	const int on = 1;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
	    bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 8) != 0) {
		snprintf(why, why_size, "cannot listen on %s: %s", text, strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

namespace {

// A request's bounds: its head is a few hundred bytes from any scraper.
constexpr size_t request_max = 4096;
constexpr long request_ms = 2000;
constexpr size_t metrics_max = 64 * 1024;

void send_all(int fd, const char *bytes, size_t size)
{
	while (size > 0) {
		const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		bytes += n;
		size -= static_cast<size_t>(n);
	}
}

void respond(int fd, const char *status, const char *type, const char *body, size_t size)
{
	char head[256];
	const int n = snprintf(head, sizeof head,
	                       "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
	                       status, type, size);
	send_all(fd, head, static_cast<size_t>(n));
	send_all(fd, body, size);
}

// Reads a request's head into buf, within its bounds: its length, or -1
// where it is longer than the buffer, -2 where it came too slowly or not
// whole.
ssize_t read_head(int fd, char *buf, size_t size)
{
	const long deadline = monotonic_ms() + request_ms;
	size_t got = 0;
	while (got + 1 < size) {
		buf[got] = '\0';
		if (strstr(buf, "\r\n\r\n") != nullptr || strstr(buf, "\n\n") != nullptr)
			return static_cast<ssize_t>(got);
		const long left = deadline - monotonic_ms();
		pollfd p = {fd, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
			return -2;
		const ssize_t n = recv(fd, buf + got, size - 1 - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -2;
		got += static_cast<size_t>(n);
	}
	return -1;
}

} // namespace

const char *http_status(const char *head)
{
	const char *space = strchr(head, ' ');
	if (space == nullptr || strncmp(head, "GET ", 4) != 0)
		return space != nullptr && space > head ? "405 Method Not Allowed" : "400 Bad Request";
	const char *path = head + 4;
	const size_t path_len = strcspn(path, " \r\n");
	const bool metrics = (path_len == 8 && strncmp(path, "/metrics", 8) == 0) ||
	                     (path_len > 8 && strncmp(path, "/metrics?", 9) == 0);
	return metrics ? http_ok : "404 Not Found";
}

namespace {

void answer(int fd, const watch_state &w, const char *version)
{
	static char request[request_max];
	const ssize_t n = read_head(fd, request, sizeof request);
	if (n == -2)
		return;
	constexpr char text[] = "text/plain; charset=utf-8";
	if (n < 0) {
		respond(fd, "431 Request Header Fields Too Large", text, "", 0);
		return;
	}
	const char *status = http_status(request);
	if (strcmp(status, http_ok) != 0) {
		respond(fd, status, text, "", 0);
		return;
	}
	static char body[metrics_max];
	FILE *out = fmemopen(body, sizeof body, "w");
	if (out == nullptr) {
		respond(fd, "500 Internal Server Error", text, "", 0);
		return;
	}
	const bool written = write_metrics(out, w, version);
	const long size = ftell(out);
	fclose(out);
	if (!written || size < 0 || static_cast<size_t>(size) >= sizeof body) {
		respond(fd, "500 Internal Server Error", text, "", 0);
		return;
	}
	respond(fd, "200 OK", "text/plain; version=0.0.4; charset=utf-8", body, static_cast<size_t>(size));
}

} // namespace

void serve_until(int fd, long deadline_ms, const watch_state &w, const char *version)
{
	for (;;) {
		const long left = deadline_ms - monotonic_ms();
		if (left <= 0)
			return;
		pollfd p = {fd, POLLIN, 0};
		if (fd < 0) {
			poll(nullptr, 0, static_cast<int>(left));
			continue;
		}
		if (poll(&p, 1, static_cast<int>(left)) <= 0)
			continue;
		const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (client < 0)
			continue;
		// A scraper that reads no answer may not hold the watch up.
		const timeval limit = {request_ms / 1000, 0};
		setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
		answer(client, w, version);
		close(client);
	}
}

} // namespace diagnosis
