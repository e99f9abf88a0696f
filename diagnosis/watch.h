// SPDX-License-Identifier: MIT
// A machine watched over time: what each run of the report and its
// explanation came to, kept in memory of a fixed size however long the
// watch runs, written as one line of JSON a run and as metrics in
// Prometheus' text exposition format, to a file or over HTTP.

#ifndef DIAGNOSIS_WATCH_H
#define DIAGNOSIS_WATCH_H

#include <stddef.h>
#include <stdio.h>

#include "causes.h"
#include "evidence.h"
#include "report.h"
#include "summary.h"

namespace diagnosis {

// The upper bounds of the histogram of a run's seconds: a run of healthy
// servers takes milliseconds, one of time-outs tens of seconds.
constexpr double run_bounds[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
constexpr int run_bound_count = sizeof run_bounds / sizeof run_bounds[0];
// And of a case's lookup, and of a DNS server's answer.
constexpr double case_bounds[] = {0.001, 0.005, 0.025, 0.1, 0.5, 1, 2.5, 5, 10, 30};
constexpr int case_bound_count = sizeof case_bounds / sizeof case_bounds[0];
// More causes than the records hold.
constexpr int max_watched_causes = 128;
// The servers watched: those of resolv.conf that the survey asks, the
// first ones seen; their addresses are the labels.
constexpr int max_watched_servers = 8;
// What a server's answers are counted by: each a class of answer_kind.
constexpr int answer_class_count = 13;

// The most bounds of any of the histograms.
constexpr int max_bounds = 10;
static_assert(run_bound_count <= max_bounds && case_bound_count <= max_bounds, "room for every bound");

struct histogram {
	long counts[max_bounds]; // of at most each bound
	long count;
	double seconds;
};

struct watched_server {
	char text[sizeof(server{}.text)];
	long answers[answer_class_count];
	histogram times;
};

struct watch_state {
	long runs;        // whole reports judged
	long broken_runs; // runs that gave no whole report
	bool judged;      // a report has been judged: the gauges below hold
	bool case_failed[case_count];   // marked ✗ in the last report
	long case_failures[case_count]; // reports that marked it ✗
	bool confirmed[max_watched_causes]; // by the last verdict
	histogram run_times;
	histogram case_times[case_count]; // of the lookups whose time was seen
	watched_server servers[max_watched_servers];
	int server_count;
};

// A run: its report and verdict, or nullptr where it gave no whole one;
// the evidence that the survey gathered, or nullptr; each case's lookup in
// milliseconds, or -1 where its time was not seen.
struct watched_run {
	const report *r;
	const verdict *v;
	const evidence *e;
	const long *case_ms;
	double seconds;
};

// Adds a run to w.
void watch_add(watch_state *w, const watched_run &run);

// The metrics of w; false where out failed.
bool write_metrics(FILE *out, const watch_state &w, const char *version);

// Writes the metrics of w to path whole: into a file beside it, renamed
// over it, so that a reader of path never sees half of them.
bool write_metrics_file(const char *path, const watch_state &w, const char *version);

// The run's line of JSON: its number, the node and pod named (where they
// are not ""), seconds, verdict, the cases marked ✗ and the causes
// confirmed (or, for a run with no whole report, why).
struct run_names {
	const char *node, *pod;
};
void print_run_line(FILE *out, long run, const run_names &names, double seconds, const report *r,
                    const verdict *v, const char *broken);

// Listens on text ("ADDRESS:PORT", "[ADDRESS]:PORT"): the socket, or -1
// with the reason in why.
int listen_on(const char *text, char *why, size_t why_size);

// The status that a request whose head is the text head (up to its NUL)
// is answered with: http_ok for GET /metrics, else "404 Not Found",
// "405 Method Not Allowed" or "400 Bad Request".
constexpr char http_ok[] = "200 OK";
const char *http_status(const char *head);

// Answers HTTP requests on fd, one at a time, until deadline_ms of
// CLOCK_MONOTONIC: GET /metrics with the metrics of w, any other path 404,
// any other method 405; a request longer than a bound, or slower than one,
// is answered 400 or dropped.
void serve_until(int fd, long deadline_ms, const watch_state &w, const char *version);

} // namespace diagnosis

#endif
