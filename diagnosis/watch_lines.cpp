// SPDX-License-Identifier: MIT
// A watch's line a run: JSON for the logs that clusters keep, words for a
// person at a terminal.
#include "watch.h"

#include <string.h>
#include <time.h>

#include "logs.h"
#include "text.h"

namespace diagnosis {

namespace {

// The time t (seconds since the epoch) as format gives it, in UTC or in
// local time.
void time_text(double t, bool utc, const char *format, char *buf, size_t size)
{
	const time_t whole = static_cast<time_t>(t);
	tm parts{};
	if ((utc ? gmtime_r(&whole, &parts) : localtime_r(&whole, &parts)) == nullptr ||
	    strftime(buf, size, format, &parts) == 0)
		snprintf(buf, size, "%ld", static_cast<long>(whole));
}

void json_titles(FILE *out, const report &r)
{
	const char *comma = "";
	for (int c = 0; c < case_count; c++) {
		if (!r.cases[c].crossed)
			continue;
		fputs(comma, out);
		json_escaped(out, cases[c].title);
		comma = ", ";
	}
}

} // namespace

void print_run_json(FILE *out, const run_line &l)
{
	char when[32];
	time_text(l.end, true, "%Y-%m-%dT%H:%M:%SZ", when, sizeof when);
	fprintf(out, "{\"run\": %ld, \"time\": \"%s\", ", l.run, when);
	if (l.node[0] != '\0')
		fprintf(out, "\"node\": \"%s\", ", l.node);
	if (l.pod[0] != '\0')
		fprintf(out, "\"pod\": \"%s\", ", l.pod);
	fprintf(out, "\"seconds\": %.3f, ", l.seconds);
	if (l.r == nullptr || l.v == nullptr) {
		fputs("\"verdict\": null, \"broken\": ", out);
		json_escaped(out, l.broken);
		fputs("}\n", out);
		return;
	}
	char words[verdict_size];
	format_verdict(*l.v, words, sizeof words);
	fputs("\"verdict\": ", out);
	json_escaped(out, words);
	fputs(", \"failed\": [", out);
	json_titles(out, *l.r);
	fputs("], \"confirmed\": [", out);
	const char *comma = "";
	for (int k = 0; l.v->kind == verdict_kind::confirmed && k < l.v->cause_count; k++) {
		fputs(comma, out);
		json_escaped(out, l.v->causes[k]->name);
		comma = ", ";
	}
	fputc(']', out);
	if (l.v->setup.servers[0] != '\0') {
		fputs(", \"servers\": ", out);
		json_words(out, l.v->setup.servers);
		fputs(", \"search\": ", out);
		json_words(out, l.v->setup.search);
	}
	fputs("}\n", out);
}

namespace {

// The titles of the cases where crossed is now (and was not before) or is
// no longer, after what: "; now ✗ A, B".
void titles_where(FILE *out, const report &r, const run_memory &last, bool now_crossed, const char *what)
{
	const char *sep = what;
	for (int c = 0; c < case_count; c++) {
		if (r.cases[c].crossed != now_crossed || last.failed[c] == now_crossed)
			continue;
		fprintf(out, "%s%s", sep, cases[c].title);
		sep = ", ";
	}
}

// What changed since the last run: the cases that fail now, those that
// pass again, and the verdict where it is another.
void changes(FILE *out, const report &r, const char *verdict, const run_memory &last)
{
	if (!last.known) {
		fputs("; first run", out);
		return;
	}
	bool changed = strcmp(verdict, last.verdict) != 0;
	for (int c = 0; c < case_count; c++)
		changed |= r.cases[c].crossed != last.failed[c];
	if (!changed) {
		fputs("; as before", out);
		return;
	}
	titles_where(out, r, last, true, "; now \u2717 ");
	titles_where(out, r, last, false, "; \u2713 again ");
	if (strcmp(verdict, last.verdict) != 0)
		fprintf(out, "; was: %s", last.verdict[0] != '\0' ? last.verdict : "no whole report");
}

void slowest(FILE *out, const run_line &l)
{
	int slow = -1;
	for (int c = 0; l.case_ms != nullptr && c < case_count; c++)
		if (l.case_ms[c] >= 0 && (slow < 0 || l.case_ms[c] > l.case_ms[slow]))
			slow = c;
	// Lookups of a few milliseconds are nothing that a person would look
	// into: the slowest is named from a tenth of a second on.
	if (slow < 0 || l.case_ms[slow] < 100)
		return;
	fprintf(out, "; slowest %s %.2f s", cases[slow].title, static_cast<double>(l.case_ms[slow]) / 1000);
	if (l.case_ms[slow] >= 1000 && l.slow_server[0] != '\0')
		fprintf(out, ", waiting on %s", l.slow_server);
}

} // namespace

void print_run_words(FILE *out, const run_line &l, run_memory *last)
{
	char when[32];
	time_text(l.end, false, "%Y-%m-%d %H:%M:%S", when, sizeof when);
	fprintf(out, "%s run %ld (%.2f s): ", when, l.run, l.seconds);
	if (l.r == nullptr || l.v == nullptr) {
		fprintf(out, "no whole report: %s", l.broken);
		if (last->known && last->verdict[0] != '\0')
			fprintf(out, "; was: %s", last->verdict);
		fputc('\n', out);
		last->known = true;
		last->verdict[0] = '\0';
		return;
	}
	char words[verdict_size];
	format_verdict(*l.v, words, sizeof words);
	fputs(words, out);
	const char *sep = "; \u2717 ";
	for (int c = 0; c < case_count; c++)
		if (l.r->cases[c].crossed) {
			fprintf(out, "%s%s", sep, cases[c].title);
			sep = ", ";
		}
	changes(out, *l.r, words, *last);
	slowest(out, l);
	fputc('\n', out);
	last->known = true;
	for (int c = 0; c < case_count; c++)
		last->failed[c] = l.r->cases[c].crossed;
	memcpy(last->verdict, words, sizeof words);
}

const char *slowest_server(const evidence &e, long at_least_ms)
{
	const char *server = "";
	long longest = at_least_ms - 1;
	for (int q = 0; q < e.query_count; q++) {
		const dns_query &dq = e.queries[q];
		if (dq.server >= 0 && dq.server < e.server_count && dq.ms > longest) {
			longest = dq.ms;
			server = e.servers[dq.server].text;
		}
	}
	return server;
}

} // namespace diagnosis
