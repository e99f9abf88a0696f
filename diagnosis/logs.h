// SPDX-License-Identifier: MIT
// Reading many reports in one stream: concatenated, or as `kubectl logs
// --prefix` joins the logs of many pods, "[pod/NAME/CONTAINER] " before
// each line, the pods' lines in any order.  Each report is handed on whole
// with the source that it came from, as soon as it ends; what is no report
// is named.  The stream is read as it comes: what is kept does not grow
// with the number of reports, only with how many are under way at once.
// The C library's headers alone, as in the rest of the reader.

#ifndef DIAGNOSIS_LOGS_H
#define DIAGNOSIS_LOGS_H

#include <stddef.h>

namespace diagnosis {

// A name of Kubernetes' (a node's, a pod's, a container's): at most 253
// of a-z, 0-9, '-' and '.', beginning and ending with a letter or digit.
constexpr size_t name_size = 254;

bool valid_name(const char *name);

// The lines that the reader writes around a report when it names its
// source (--node, --pod): a first line before the report, and a last one
// after the explanation that follows it, which gives the verdict.
//   === test_resolve_host on node NODE ===
//   === test_resolve_host in pod POD on node NODE ===   (or "in pod POD")
//   === verdict: VERDICT ===
constexpr char record_head[] = "=== test_resolve_host ";
constexpr char verdict_head[] = "=== verdict: ";
constexpr char record_tail[] = " ===";
// Before the verdict, where the report was judged on its machine, the
// setup that it was judged with, its lists apart by a space, "none" for an
// empty one:
//   === setup: servers ADDRESS...; search DOMAIN... ===
constexpr char setup_head[] = "=== setup: servers ";
constexpr char setup_search[] = "; search ";

// The setup that a report was judged with on its machine: the servers
// that its library asks and its search domains, each apart by a space,
// every byte that is no printable ASCII as \xNN; "" where it was judged
// from the report alone.
constexpr size_t setup_size = 512;
struct judged_setup {
	char servers[setup_size];
	char search[setup_size];
};

// Where a report came from.
struct source {
	char node[name_size]; // "" when its record names none
	char pod[name_size];  // its record's pod, else the prefix's; "" when neither
	bool recorded;        // a record named it, and gave the verdict below
	int number;           // the report's place among the stream's, from 1
	// When its last line was written, in seconds since the epoch, as
	// kubectl logs --timestamps or a watch's line gives it: 0 where unknown.
	double last_time;
	judged_setup setup; // as its record or its watch's line gave it
};

// Writes the record's first line for the names given ("" for none) into
// line; returns false when neither is given.
bool record_line(const char *node, const char *pod, char *line, size_t size);

// The longest verdict that a record's last line holds.
constexpr size_t verdict_size = 512;

// What the stream's reports are handed to.  who names the source or the
// line in words ("node a", "pod b", "report 3", "line 12").
struct log_sink {
	// A report of src, ended: its text, and the verdict that its record
	// gave, or nullptr where it had none.
	void (*report)(void *ctx, const source &src, const char *who, const char *text, size_t size,
	               const char *verdict);
	// What is no whole report, and why.
	void (*broken)(void *ctx, const char *who, const char *why);
	// The last line of a watch (explain_resolver_report --watch) that src
	// printed, ended: its verdict's words.
	void (*watched)(void *ctx, const source &src, const char *who, const char *verdict);
	void *ctx;
};

// A watch's line begins so.
constexpr char watch_head[] = "{\"run\": ";

// Reads size bytes more of the stream; lines may be cut anywhere between
// calls.
void read_logs(const char *data, size_t size, const log_sink &sink);

// The stream has ended: what is still under way is cut short.  The reader
// is then ready for a new stream.
void end_logs(const log_sink &sink);

} // namespace diagnosis

#endif
