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
#include "logs.h"
#include "probe.h"
#include "report.h"
#include "summary.h"

namespace diagnosis {

// The upper bounds of the histograms of seconds: of a run, of a case's
// lookup, of a DNS server's answer.  Milliseconds where servers answer;
// past a second, 1.05 times each whole number of the time-outs that the
// libraries wait (1 s, as the worlds of the tests set, and 5 s, glibc's
// and musl's default), so that a lookup that waited k time-outs (k up to
// 12: two names, three servers, two tries each) falls in a bucket whose
// bound is a twentieth above k of them, never in one twice as wide that
// histogram_quantile would read as half a time-out more.
constexpr double wait_bounds[] = {0.001, 0.005, 0.025, 0.1,   0.25,  0.5,   1.05, 2.1,   3.15, 4.2,
                                  5.25,  6.3,   7.35,  8.4,   9.45,  10.5,  11.55, 12.6, 15.75, 21,
                                  26.25, 31.5,  36.75, 42,    47.25, 52.5,  57.75, 63,   120};
constexpr int max_bounds = sizeof wait_bounds / sizeof wait_bounds[0];
// More causes than the records hold.
constexpr int max_watched_causes = 128;
// The servers watched: those that the library reads now; their addresses
// are the labels.
constexpr int max_watched_servers = max_servers;
// What a server's answers are counted by: each a class of answer_kind.
constexpr int answer_class_count = 13;
// The most that a page of metrics takes: each histogram is a line a bound.
constexpr size_t metrics_max = 512 * 1024;
// The names that the probe looks up: the report's public name and those
// of --name; and the series of their lookups, by name, server, family and
// error, the most kept (a server gone from resolv.conf takes its own).
constexpr int max_probe_names = 8;
constexpr int max_lookup_series = 48;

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

// One series of the probe's lookups.
struct lookup_series {
	int name; // of watch_setup::names
	char server[sizeof(name_server{}.text)];
	bool ipv6;
	const char *error_type; // "" for none
	histogram times;
};

// The replies lost on their way from a server, as the probe saw them.
struct lost_series {
	char server[sizeof(name_server{}.text)];
	long count;
};

struct watch_state {
	long probes; // lookups of a name by the probe
	lookup_series lookups[max_lookup_series];
	int lookup_count;
	lost_series lost[library_max_servers * 2];
	int lost_count;
	long runs;        // whole reports judged
	long broken_runs; // runs that gave no whole report
	long overruns;    // runs that lasted past the period
	bool judged;      // a report has been judged: the gauges below hold
	bool last_whole;  // the last run gave a whole report: they hold now
	double last_whole_time; // its end, in seconds since the epoch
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

// Adds a run to w, which ended at the time end (seconds since the
// epoch).
void watch_add(watch_state *w, const watched_run &run, double end);

// Adds the probe's lookup of the name of index name to w.
void watch_add_probe(watch_state *w, int name, const probe_lookup &l);

// What the metrics say of the watch itself.
struct watch_setup {
	const char *version;
	const char *node, *pod; // "" where not named
	long period;            // seconds between runs
	const char *const *names; // that the probe looks up
	int name_count;
};

// The metrics of w into buf: their size, or 0 where they are more than
// size or could not be written.
size_t render_metrics(char *buf, size_t size, const watch_state &w, const watch_setup &setup);

// Writes the size bytes at bytes to path whole: into a file of a name of
// its own beside it, made anew with mode 0644 whatever the umask, then
// renamed over path, so that a reader of path never sees half of them and
// a link planted at any name is never followed.  false, with errno, where
// it could not.
bool write_metrics_file(const char *path, const char *bytes, size_t size);

// Removes the file that write_metrics_file is writing, if any: for a
// handler of a signal, as it calls only what such a handler may.
void metrics_file_abandon();

// A run as its line tells it: its number, the node and pod named (where
// they are not ""), its seconds and when it ended (since the epoch), its
// report and verdict or why it gave none, each case's milliseconds (-1
// where not seen; nullptr: none timed), and the server that the slowest
// query waited on for a second or more ("" for none).
struct run_line {
	long run;
	const char *node, *pod;
	double seconds, end;
	const report *r;
	const verdict *v;
	const char *broken;
	const long *case_ms;
	const char *slow_server;
};

// The run's line of JSON: its number, the time it ended (UTC), the node
// and pod, seconds, verdict, the cases marked ✗, the causes confirmed, and
// the servers and search domains that the judgement had (or, for a run with
// no whole report, why).
void print_run_json(FILE *out, const run_line &l);

// What the last run's line said, for the next to say what changed.
struct run_memory {
	bool known;
	bool failed[case_count];
	char verdict[verdict_size];
};

// The run's line in words, for a person at a terminal: the local time,
// the run, its seconds, the verdict, the cases marked ✗, what changed
// since the run of *last (which it then becomes), the slowest case where
// it took a tenth of a second or more, and the server it waited on where
// it waited a second.
void print_run_words(FILE *out, const run_line &l, run_memory *last);

// The server of e whose query waited longest, where it waited at least
// at_least_ms: its text, else "".
const char *slowest_server(const evidence &e, long at_least_ms);

} // namespace diagnosis

#endif
