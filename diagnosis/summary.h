// SPDX-License-Identifier: MIT
// What each report of many came to, its verdict, and the summary of them
// all: the sources grouped by their kind and their verdict, in words or as
// JSON.  What it keeps is of fixed size, however many reports there are:
// past its room, sources are counted, not named.

#ifndef DIAGNOSIS_SUMMARY_H
#define DIAGNOSIS_SUMMARY_H

#include <stdio.h>

#include "causes.h"
#include "logs.h"
#include "report.h"

namespace diagnosis {

// What a report came to, the worst first: a check of a list failed; a ✗
// that no cause explains; a ✗ whose replay tells what decided it, which no
// cause names; causes confirmed by the machine's evidence; none
// confirmed, these not ruled out; from the report alone, these fit; and no
// ✗, no cause.
enum class verdict_kind { fault, unexplained, told, confirmed, undecided, fits, nothing };

// More causes than any verdict names: the few that fit one report.
constexpr int max_verdict_causes = 8;

struct verdict {
	verdict_kind kind;
	const cause *causes[max_verdict_causes]; // confirmed, undecided, fits
	int cause_count;
	bool cases[case_count]; // unexplained, told: the cases that no cause explains
	judged_setup setup;     // not among its words
};

// The verdict in the words of a record's last line: "nothing to explain",
// "confirmed: CAUSE, CAUSE", "undecided: …", "fits: …", "unexplained:
// TITLE, TITLE", "no named cause: TITLE", "a fault of resolve_host".
void format_verdict(const verdict &v, char *text, size_t size);

// Reads those words back; false where they are none, or name a cause or
// case that is not known.
bool parse_verdict(const char *text, verdict *v);

// Whether the report r can have come to v: its causes show in it, its
// cases are marked ✗ there.
bool verdict_fits(const verdict &v, const report &r);

// Where a report ran: a node, as the DaemonSet runs it; a pod, as the Job
// does; a pod's log that holds a report with no record around it; or
// where its source does not say.
enum class source_kind { node, pod, pod_log, other };

// Where a report came from, by name: its node, its pod (either may be
// ""), and the name that the summary gives it.
struct source_names {
	const char *node, *pod, *name;
};

// Adds a report of kind that came to v.
void sum_up(source_kind kind, const source_names &names, const verdict &v);

// Adds a source that was no whole report.
void sum_broken(const char *who, const char *why);

// Adds the age in seconds of a source's last line, where its time is known.
void sum_age(double seconds);

// An age in words: "under a minute", "12 min", "3 h 5 min", "2 d 4 h".
void format_age(double seconds, char *out, size_t size);

void print_summary(FILE *out);
void print_summary_json(FILE *out);

// Forgets every report, for a new summary.
void clear_summary();

// 2 when a source was broken or left out as stale, else 1 when a report
// has a cause or a ✗, else 0.
int summary_status();

} // namespace diagnosis

#endif
