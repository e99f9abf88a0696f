// SPDX-License-Identifier: MIT
// explain_resolver_report: read a report of test_resolve_host on standard
// input and name the causes that fit it, with the check that tells each
// from the others: those of diagnosis/causes, compiled in, each of which a
// world of the tests shows.  Addresses differ from machine to machine, so a
// report is matched by its marks, its codes and the shape of its lists.
// With --here, the report is this machine's: the evidence of its files and
// of its DNS servers confirms one cause and rules out the others.  With
// --json, the same as one JSON object.
//
// Exits 0 when every ✗ of the report has a cause, 1 when one has none (or
// none that the evidence leaves standing) or is a fault of resolve_host,
// and 2 when the input is no whole report or the explanation cannot be
// written.
//
// Only the C library's headers are included, as in test_resolve_host.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "evidence.h"
#include "logs.h"
#include "report.h"
#include "summary.h"
#include "text.h"

struct explain_options {
	bool here = false; // the report is this machine's: gather its evidence
	bool json = false;
	// Where the report ran, named in a record around it, for the summary
	// of many: a node's name, a pod's; "" for none.
	const char *node = "";
	const char *pod = "";
};

// The program's work, for main and for the tests: explains the report in
// the size bytes at text to out, or says on err why it is no whole report.
// Returns the exit status.
int explain_report(const char *text, size_t size, FILE *out, FILE *err,
                   explain_options options = {});

// The same as a record of where the report ran (options.node, .pod): its
// first line, the report, the explanation and the verdict's line, which
// the summary of many reads.  Returns 0 once the record is written: the
// verdict lives in it.
int explain_record(const char *text, size_t size, FILE *out, FILE *err,
                   explain_options options);

// Sums up the reports of a stream of many (diagnosis/logs.h), each by its
// record's verdict or, where it has none, from the report alone, and
// prints the summary in words or as JSON.  Returns the exit status: 2 when
// a source was broken, else as a report's.
int sum_up_logs(const char *text, size_t size, FILE *out, bool json);

namespace {

using diagnosis::case_count;
using diagnosis::cause;
using diagnosis::cause_count;
using diagnosis::evidence;
using diagnosis::narrows;
using diagnosis::report;
using diagnosis::truth;

constexpr int explained = 0, unexplained = 1, not_a_report = 2;

// The width that the explanation is folded to.
constexpr size_t columns = 80;

// The C libraries that a report can come from, by the messages that
// gai_strerror gives for the codes of the causes.
enum class library { unknown, glibc, musl, both };

struct message {
	library lib;
	int code;
	const char *text;
};

constexpr message messages[] = {
	{library::glibc, -2, "Name or service not known"},
	{library::glibc, -3, "Temporary failure in name resolution"},
	{library::glibc, -5, "No address associated with hostname"},
	{library::musl, -2, "Name does not resolve"},
	{library::musl, -3, "Try again"},
	{library::musl, -5, "Name has no usable address"},
};

struct origin {
	library lib;
	bool after_musl_1_2_3; // musl gave -5, which 1.2.3 never does
};

origin origin_of(const report &r)
{
	origin o = {library::unknown, false};
	for (const diagnosis::case_result &c : r.cases) {
		if (!c.failed)
			continue;
		for (const message &m : messages) {
			if (m.code != c.code || strcmp(m.text, c.message) != 0)
				continue;
			o.lib = o.lib == library::unknown || o.lib == m.lib ? m.lib : library::both;
			o.after_musl_1_2_3 |= m.lib == library::musl && m.code == -5;
		}
	}
	return o;
}

// Whether a resolver of a cause can be the program's that printed the
// report.  The way it resolves, through systemd-resolved or not, the report
// cannot tell: the checks and the evidence do.
bool resolver_holds(const diagnosis::resolver &r, origin o)
{
	const bool glibc = strcmp(r.lib, "glibc") == 0;
	if ((o.lib == library::glibc && !glibc) || (o.lib == library::musl && glibc))
		return false;
	return glibc || !o.after_musl_1_2_3 || strcmp(r.version, "1.2.3") != 0;
}

bool holds_for(const cause &c, origin o)
{
	for (const diagnosis::resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (resolver_holds(r, o))
			return true;
	}
	return false;
}

// Whether each resolver of the cause that can have printed the report goes
// through systemd-resolved.
bool needs_resolved(const cause &c, origin o)
{
	for (const diagnosis::resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (resolver_holds(r, o) && r.path[0] == '\0')
			return false;
	}
	return true;
}

// Whether the report has a case for the cause; one that it has none for
// the evidence of the machine alone finds.
bool in_report(const cause &c)
{
	return c.shows[0].cases[0] != nullptr;
}

int case_total(const cause &c)
{
	int n = 0;
	for (const diagnosis::condition &cond : c.shows)
		for (int k = 0; cond.cases[k] != nullptr; k++)
			n++;
	return n;
}

// Whether a goes before b: a case of b first, then whichever asks more of
// the report; else the order of the causes' file.
bool before(const cause &a, const cause &b)
{
	if (narrows(a, b) || narrows(b, a))
		return narrows(a, b);
	return case_total(a) > case_total(b);
}

// The causes that fit the report, most specific first, into fit; returns
// how many.  Most machines run no systemd-resolved: the causes that need
// it come after the others, unless the report shows resolved's marks, a
// note that it alone makes.
int fitting_causes(const report &r, origin o, const cause **fit)
{
	int n = 0;
	for (int i = 0; i < cause_count; i++) {
		const cause &c = diagnosis::causes[i];
		if (!in_report(c) || !holds_for(c, o) || !diagnosis::shows(c, r))
			continue;
		int at = n++;
		for (; at > 0 && before(c, *fit[at - 1]); at--)
			fit[at] = fit[at - 1];
		fit[at] = &c;
	}
	for (int k = 0; k < n; k++)
		if (fit[k]->harmless && needs_resolved(*fit[k], o))
			return n;
	const cause *plain_first[diagnosis::max_causes];
	int m = 0;
	constexpr bool resolved_last[] = {false, true};
	for (bool resolved : resolved_last)
		for (int k = 0; k < n; k++)
			if (needs_resolved(*fit[k], o) == resolved)
				plain_first[m++] = fit[k];
	memcpy(fit, plain_first, sizeof *fit * n);
	return n;
}

bool under_symptom(const cause &c, const char *title)
{
	for (int k = 0; c.shows[0].cases[k] != nullptr; k++)
		if (strcmp(c.shows[0].cases[k], title) == 0)
			return true;
	return false;
}

// What the evidence of this machine says of a cause that fits the report.
enum class verdict { undecided, confirmed, ruled_out };

// The facts that decided, one a line of the reason, as many as a cause's
// evidence and the way it resolves can name.
constexpr int max_reasons = diagnosis::max_evidence + 1;
constexpr size_t reason_size = 2 * diagnosis::finding_size;

struct judged {
	const cause *c;
	verdict v;
	char reasons[max_reasons][reason_size];
	int reason_count;
};

void add_reason(judged *j, const char *format, ...) __attribute__((format(printf, 2, 3)));

void add_reason(judged *j, const char *format, ...)
{
	if (j->reason_count == max_reasons)
		return;
	va_list ap;
	va_start(ap, format);
	vsnprintf(j->reasons[j->reason_count++], reason_size, format, ap);
	va_end(ap);
}

// Whether the machine resolves the way that one of the cause's resolvers
// needs: through resolve (glibc's module) or resolved's stub.
bool way_fits(const cause &c, origin o, const evidence &e, judged *j)
{
	const diagnosis::finding &resolve = e.facts[static_cast<int>(diagnosis::fact::nsswitch_resolve)];
	const diagnosis::finding &stub = e.facts[static_cast<int>(diagnosis::fact::resolv_stub)];
	for (const diagnosis::resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (!resolver_holds(r, o))
			continue;
		if (r.path[0] == '\0' || (strcmp(r.path, "resolve") == 0 && resolve.is == truth::yes) ||
		    (strcmp(r.path, "the stub") == 0 && stub.is == truth::yes))
			return true;
	}
	add_reason(j, "it needs systemd-resolved, which the C library does not resolve through here "
	              "(%s; %s)", resolve.text, stub.text);
	return false;
}

// Judges a cause by the evidence: every fact of its evidence as it says
// confirms it, any found otherwise rules it out, and any not known leaves
// it undecided.
void judge(const evidence &e, origin o, judged *j)
{
	j->reason_count = 0;
	if (!way_fits(*j->c, o, e, j)) {
		j->v = verdict::ruled_out;
		return;
	}
	int against = 0, unknown = 0;
	for (int k = 0; k < j->c->evidence_count; k++) {
		const diagnosis::finding &f = e.facts[static_cast<int>(j->c->evidence[k].f)];
		against += f.is != truth::unknown && (f.is == truth::yes) != j->c->evidence[k].holds;
		unknown += f.is == truth::unknown;
	}
	j->v = against > 0 ? verdict::ruled_out : unknown > 0 ? verdict::undecided : verdict::confirmed;
	for (int k = 0; k < j->c->evidence_count; k++) {
		const diagnosis::term &t = j->c->evidence[k];
		const diagnosis::finding &f = e.facts[static_cast<int>(t.f)];
		const char *says = diagnosis::fact_says(t.f);
		if (j->v == verdict::confirmed)
			add_reason(j, "%s", f.text);
		else if (j->v == verdict::undecided && f.is == truth::unknown)
			add_reason(j, "%s: not known (%s)", says, f.text);
		else if (j->v == verdict::ruled_out && f.is != truth::unknown && (f.is == truth::yes) != t.holds)
			add_reason(j, "%s: %s (%s)", says, f.is == truth::yes ? "yes" : "no", f.text);
	}
}

// Adds to fit, after its n, the causes that the report has no case for and
// the evidence confirms; returns how many fit holds now.
int add_found_beside(const evidence &e, origin o, judged *fit, int n)
{
	for (int i = 0; i < cause_count && n < diagnosis::max_causes; i++) {
		const cause &c = diagnosis::causes[i];
		if (in_report(c) || !holds_for(c, o))
			continue;
		fit[n] = {&c, verdict::undecided, {}, 0};
		judge(e, o, &fit[n]);
		n += fit[n].v == verdict::confirmed;
	}
	return n;
}

// A confirmed cause that a confirmed one narrows is set aside: the
// narrower one is what holds.  Then the order: confirmed, ruled out,
// undecided, each as the report ranked them.
void settle(judged *all, int n)
{
	for (int a = 0; a < n; a++) {
		for (int b = 0; b < n; b++) {
			if (all[a].v != verdict::confirmed || all[b].v != verdict::confirmed ||
			    !narrows(*all[a].c, *all[b].c))
				continue;
			all[b].v = verdict::ruled_out;
			all[b].reason_count = 0;
			add_reason(&all[b], "%s, a case of it, is confirmed", all[a].c->name);
		}
	}
	static judged sorted[diagnosis::max_causes];
	int k = 0;
	constexpr verdict order[] = {verdict::confirmed, verdict::ruled_out, verdict::undecided};
	for (verdict v : order)
		for (int i = 0; i < n; i++)
			if (all[i].v == v)
				sorted[k++] = all[i];
	memcpy(all, sorted, sizeof *all * n);
}

// A line of text.
void say(FILE *out, const char *line)
{
	fprintf(out, "%s\n", line);
}

// Copies text into buf with Markdown's links made their text:
// "[text](#anchor)" reads as "text"; any other '[' stays.
void plain(const char *text, char *buf, size_t size)
{
	size_t n = 0;
	for (const char *at = text; *at != '\0' && n + 1 < size; at++) {
		const char *close = at[0] == '[' ? strstr(at, "](") : nullptr;
		const char *end = close != nullptr ? strchr(close, ')') : nullptr;
		if (end != nullptr && close[2] == '#' && memchr(at + 1, ']', close - at - 1) == nullptr) {
			const size_t len = close - at - 1;
			const size_t kept = len < size - 1 - n ? len : size - 1 - n;
			memcpy(buf + n, at + 1, kept);
			n += kept;
			at = end;
			continue;
		}
		buf[n++] = *at;
	}
	buf[n] = '\0';
}

// Prints text folded to the columns, its first line after first and the
// others after indent, of the same width.
void print_folded(FILE *out, const char *first, const char *indent, const char *text)
{
	static char flat[max_reasons * (reason_size + 2) + 64];
	plain(text, flat, sizeof flat);
	char line[columns + 1];
	size_t len = 0;
	const size_t room = columns - strlen(indent);
	const char *lead = first;
	for (const char *at = flat; *at != '\0';) {
		while (*at == ' ')
			at++;
		const size_t word = strcspn(at, " ");
		if (word == 0)
			break;
		if (len > 0 && len + 1 + word > room) {
			fprintf(out, "%s%.*s\n", lead, static_cast<int>(len), line);
			lead = indent;
			len = 0;
		}
		if (word >= sizeof line) {
			fprintf(out, "%s%.*s\n", lead, static_cast<int>(word), at);
			lead = indent;
		} else {
			if (len > 0)
				line[len++] = ' ';
			memcpy(line + len, at, word);
			len += word;
		}
		at += word;
	}
	if (len > 0)
		fprintf(out, "%s%.*s\n", lead, static_cast<int>(len), line);
}

void print_folded(FILE *out, const char *indent, const char *text)
{
	print_folded(out, indent, indent, text);
}

const char *library_name(origin o)
{
	switch (o.lib) {
	case library::glibc:
		return "glibc";
	case library::musl:
		return "musl";
	default:
		return "unknown";
	}
}

void print_origin(FILE *out, origin o)
{
	switch (o.lib) {
	case library::glibc:
		say(out, "Printed by a glibc program: its messages are glibc's.");
		break;
	case library::musl:
		say(out, o.after_musl_1_2_3
		             ? "Printed by a musl program, of musl 1.2.4 or later: its messages are "
		               "musl's, and it gives -5."
		             : "Printed by a musl program: its messages are musl's.");
		break;
	default:
		say(out, "Which C library printed it, its messages do not tell: the causes of both "
		         "follow.");
		break;
	}
}

// "error code: -3, Try again" or "IP addresses: '…'"
void case_words(const diagnosis::case_result &c, char *buf, size_t size)
{
	if (c.failed)
		snprintf(buf, size, "error code: %d, %s", c.code, c.message);
	else
		snprintf(buf, size, "IP addresses: '%s'", c.list);
}

void print_case(FILE *out, int i, const diagnosis::case_result &c)
{
	char words[diagnosis::list_size + diagnosis::message_size];
	case_words(c, words, sizeof words);
	fprintf(out, "  ✗ %s: %s\n", diagnosis::cases[i].title, words);
}

void print_cause(FILE *out, int number, const judged &j, bool here)
{
	const cause &c = *j.c;
	fprintf(out, "\n%d. %s (%s)\n", number, c.name, c.for_text);
	print_folded(out, "   ", c.means);
	if (here && j.v != verdict::ruled_out) {
		say(out, j.v == verdict::confirmed ? "   Found here:" : "   Not known here:");
		for (int k = 0; k < j.reason_count; k++)
			print_folded(out, "   - ", "     ", j.reasons[k]);
		if (j.v == verdict::confirmed)
			return;
	}
	fprintf(out, "   Check: %s\n", c.check);
	char says[1024];
	snprintf(says, sizeof says, "It shows %s.", c.check_says);
	print_folded(out, "   ", says);
}

// Whether case i is a ✗ that no cause of fit explains: a resolver's
// answer, not a fault of resolve_host, whose symptom no cause is filed
// under, or none that the evidence leaves standing.
bool orphaned(const report &r, int i, const judged *fit, int n)
{
	const diagnosis::case_result &c = r.cases[i];
	if (!c.crossed || c.fault)
		return false;
	for (int k = 0; k < n; k++)
		if (fit[k].v != verdict::ruled_out && under_symptom(*fit[k].c, diagnosis::cases[i].title))
			return false;
	return true;
}

// The cases that the causes that fit speak of, beside those marked ✗:
// their names are the ones that DNS is asked.
void cases_in_question(const report &r, const judged *fit, int n, bool *in_question)
{
	for (int i = 0; i < case_count; i++)
		in_question[i] = r.cases[i].crossed;
	for (int k = 0; k < n; k++)
		for (const diagnosis::condition &cond : fit[k].c->shows)
			for (int m = 0; cond.cases[m] != nullptr; m++)
				in_question[diagnosis::case_index(cond.cases[m])] = true;
}

void print_query(FILE *out, const char *indent, const evidence &e, const diagnosis::dns_query &q)
{
	char text[diagnosis::finding_size];
	diagnosis::describe(e, q, text, sizeof text);
	fprintf(out, "%s%s%s\n", indent, text, q.tcp ? " (TCP)" : "");
}

void print_evidence_tail(FILE *out, const evidence &e)
{
	int waiting = 0;
	for (int i = 0; i < e.query_count; i++)
		waiting += diagnosis::waits_on(e, e.queries[i]);
	if (waiting > 0) {
		say(out, "\nWhat makes lookups wait here: the C library waits out each of these\n"
		         "before it goes on.");
		for (int i = 0; i < e.query_count; i++)
			if (diagnosis::waits_on(e, e.queries[i]))
				print_query(out, "  ", e, e.queries[i]);
	}
	fprintf(out, "\nAsked %d DNS quer%s of %d server%s, each waiting %d ms at most, in %d ms.\n",
	        e.query_count, e.query_count == 1 ? "y" : "ies", e.server_count,
	        e.server_count == 1 ? "" : "s", e.wait_ms, e.elapsed_ms);
}

// --- JSON ---

void json_string(FILE *out, const char *text)
{
	static char flat[4 * reason_size];
	plain(text, flat, sizeof flat);
	diagnosis::json_escaped(out, flat);
}

const char *json_truth(truth t)
{
	return t == truth::yes ? "true" : t == truth::no ? "false" : "null";
}

void json_cause(FILE *out, const judged &j, bool here, bool first)
{
	fputs(first ? "\n    {\"cause\": " : ",\n    {\"cause\": ", out);
	json_string(out, j.c->name);
	fputs(", \"for\": ", out);
	json_string(out, j.c->for_text);
	fputs(", \"means\": ", out);
	json_string(out, j.c->means);
	fputs(", \"check\": ", out);
	json_string(out, j.c->check);
	const truth confirmed = !here                         ? truth::unknown
	                        : j.v == verdict::confirmed ? truth::yes
	                        : j.v == verdict::ruled_out ? truth::no
	                                                    : truth::unknown;
	fprintf(out, ", \"confirmed\": %s, \"harmless\": %s, \"in_report\": %s, \"evidence\": [",
	        json_truth(confirmed), j.c->harmless ? "true" : "false",
	        in_report(*j.c) ? "true" : "false");
	for (int k = 0; here && k < j.reason_count; k++) {
		fputs(k > 0 ? ", " : "", out);
		json_string(out, j.reasons[k]);
	}
	fputs("]}", out);
}

void json_evidence(FILE *out, const evidence &e)
{
	fputs(",\n  \"facts\": {", out);
	for (int f = 0; f < diagnosis::fact_count; f++) {
		fprintf(out, "%s\n    ", f == 0 ? "" : ",");
		json_string(out, diagnosis::fact_name(static_cast<diagnosis::fact>(f)));
		fprintf(out, ": {\"holds\": %s, \"says\": ", json_truth(e.facts[f].is));
		json_string(out, diagnosis::fact_says(static_cast<diagnosis::fact>(f)));
		fputs(", \"found\": ", out);
		json_string(out, e.facts[f].text);
		fputc('}', out);
	}
	fputs("},\n  \"queries\": [", out);
	for (int i = 0; i < e.query_count; i++) {
		const diagnosis::dns_query &q = e.queries[i];
		fprintf(out, "%s\n    {\"server\": ", i == 0 ? "" : ",");
		json_string(out, e.servers[q.server].text);
		fprintf(out, ", \"read\": %s, \"transport\": \"%s\", \"type\": \"%s\", \"name\": ",
		        e.servers[q.server].read ? "true" : "false", q.tcp ? "tcp" : "udp",
		        q.type == ns_t_a ? "A" : "AAAA");
		json_string(out, q.qname);
		fputs(", \"answer\": ", out);
		json_string(out, diagnosis::kind_name(q.answer.kind));
		fprintf(out, ", \"addresses\": %d, \"ms\": %d, \"waits\": %s}", q.answer.addresses, q.ms,
		        diagnosis::waits_on(e, q) ? "true" : "false");
	}
	fprintf(out, "],\n  \"wait_ms\": %d, \"elapsed_ms\": %d", e.wait_ms, e.elapsed_ms);
}

void print_json(FILE *out, const report &r, origin o, const judged *fit, int n,
                const evidence *e)
{
	fputs("{\n  \"library\": ", out);
	json_string(out, library_name(o));
	fprintf(out, ",\n  \"here\": %s,\n  \"marked\": [", e != nullptr ? "true" : "false");
	bool first = true;
	for (int i = 0; i < case_count; i++) {
		if (!r.cases[i].crossed)
			continue;
		char words[diagnosis::list_size + diagnosis::message_size];
		case_words(r.cases[i], words, sizeof words);
		fputs(first ? "\n    {\"case\": " : ",\n    {\"case\": ", out);
		json_string(out, diagnosis::cases[i].title);
		fputs(", \"shows\": ", out);
		json_string(out, words);
		fprintf(out, ", \"fault\": %s}", r.cases[i].fault ? "true" : "false");
		first = false;
	}
	fputs("],\n  \"causes\": [", out);
	first = true;
	constexpr bool notes_last[] = {false, true};
	for (bool harmless : notes_last)
		for (int k = 0; k < n; k++)
			if (fit[k].c->harmless == harmless) {
				json_cause(out, fit[k], e != nullptr, first);
				first = false;
			}
	fputs("],\n  \"unexplained\": [", out);
	first = true;
	for (int i = 0; i < case_count; i++) {
		if (!orphaned(r, i, fit, n))
			continue;
		fputs(first ? "" : ", ", out);
		json_string(out, diagnosis::cases[i].title);
		first = false;
	}
	fputc(']', out);
	if (e != nullptr)
		json_evidence(out, *e);
	fputs("\n}\n", out);
}

// --- text ---

// Prints the causes of fit that pass keep, numbered on from *number,
// under heading where there is one.
void print_numbered(FILE *out, const judged *fit, int n, bool here, const char *heading,
                    bool (*keep)(const judged &), int *number)
{
	bool any = false;
	for (int k = 0; k < n; k++) {
		if (!keep(fit[k]))
			continue;
		if (!any)
			say(out, heading);
		any = true;
		print_cause(out, ++(*number), fit[k], here);
	}
}

bool is_cause(const judged &j)
{
	return !j.c->harmless && in_report(*j.c);
}

bool is_confirmed_cause(const judged &j)
{
	return is_cause(j) && j.v == verdict::confirmed;
}

bool is_undecided_cause(const judged &j)
{
	return is_cause(j) && j.v == verdict::undecided;
}

bool is_found_beside(const judged &j)
{
	return !in_report(*j.c) && j.v == verdict::confirmed;
}

bool is_standing_note(const judged &j)
{
	return j.c->harmless && j.v != verdict::ruled_out;
}

void print_ruled_out(FILE *out, const judged *fit, int n)
{
	bool any = false;
	for (int k = 0; k < n; k++) {
		if (!is_cause(fit[k]) || fit[k].v != verdict::ruled_out)
			continue;
		if (!any)
			say(out, "\nRuled out by what this machine shows:");
		any = true;
		static char line[max_reasons * (reason_size + 2) + 64];
		size_t len = static_cast<size_t>(snprintf(line, sizeof line, "%s:", fit[k].c->name));
		for (int r = 0; r < fit[k].reason_count && len < sizeof line; r++)
			len += static_cast<size_t>(snprintf(line + len, sizeof line - len, "%s %s",
			                                    r > 0 ? ";" : "", fit[k].reasons[r]));
		print_folded(out, "  - ", "    ", line);
	}
}

// The causes, as the evidence judged them (here) or as the report alone
// ranks them; the harmless notes apart, never counted among them.
void print_causes(FILE *out, const judged *fit, int n, bool here)
{
	int causes = 0, confirmed = 0, number = 0;
	for (int k = 0; k < n; k++) {
		causes += is_cause(fit[k]);
		confirmed += is_confirmed_cause(fit[k]);
	}
	if (here) {
		if (causes > 0 && confirmed == 0)
			say(out, "\nWhat this machine shows confirms no cause.");
		print_numbered(out, fit, n, here, "\nConfirmed by what this machine shows:",
		               is_confirmed_cause, &number);
		print_ruled_out(out, fit, n);
		print_numbered(out, fit, n, here, "\nNot decided here; their checks can:",
		               is_undecided_cause, &number);
		print_numbered(out, fit, n, here,
		               "\nFound on this machine besides, which the report has no case for:",
		               is_found_beside, &number);
	} else {
		print_numbered(out, fit, n, here,
		               causes == 1 ? "\nThe cause that fits the whole report:"
		                           : "\nThe causes that fit the whole report, most specific first:",
		               is_cause, &number);
		if (causes > 1)
			fprintf(out, "\nThe report alone cannot tell these %d causes apart; their checks "
			             "can, and so can this program run with --here on the machine that "
			             "printed the report.\n", causes);
	}
	print_numbered(out, fit, n, here, "\nHarmless, nothing to do:", is_standing_note, &number);
}

// What the report came to: the worst of a fault, a ✗ that no cause
// explains, the causes confirmed here, those left undecided, or, from the
// report alone, those that fit.
diagnosis::verdict verdict_of(const report &r, const judged *fit, int n, bool here)
{
	diagnosis::verdict v{};
	bool fault = false, orphans = false;
	for (int i = 0; i < case_count; i++) {
		fault |= r.cases[i].fault;
		v.cases[i] = orphaned(r, i, fit, n);
		orphans |= v.cases[i];
	}
	if (fault || orphans) {
		v.kind = fault ? diagnosis::verdict_kind::fault : diagnosis::verdict_kind::unexplained;
		return v;
	}
	const auto add = [&](bool (*keep)(const judged &)) {
		for (int k = 0; k < n && v.cause_count < diagnosis::max_verdict_causes; k++)
			if (keep(fit[k]) && !fit[k].c->harmless)
				v.causes[v.cause_count++] = fit[k].c;
	};
	if (!here) {
		add(is_cause);
		v.kind = diagnosis::verdict_kind::fits;
	} else {
		add(is_confirmed_cause);
		add(is_found_beside);
		v.kind = diagnosis::verdict_kind::confirmed;
		if (v.cause_count == 0) {
			add(is_undecided_cause);
			v.kind = diagnosis::verdict_kind::undecided;
		}
	}
	if (v.cause_count == 0)
		v.kind = diagnosis::verdict_kind::nothing;
	return v;
}

// Gathers this machine's evidence and judges the n causes of fit by it,
// adding what the report has no case for; returns how many fit holds now.
int judge_here(const report &r, origin o, evidence *e, judged *fit, int n)
{
	bool in_question[case_count];
	cases_in_question(r, fit, n, in_question);
#ifdef __GLIBC__
	const bool own_glibc = true;
#else
	const bool own_glibc = false;
#endif
	diagnosis::gather(r, o.lib == library::glibc || (o.lib != library::musl && own_glibc),
	                  in_question, e);
	for (int k = 0; k < n; k++)
		judge(*e, o, &fit[k]);
	n = add_found_beside(*e, o, fit, n);
	settle(fit, n);
	return n;
}

void print_marked(FILE *out, const report &r, const judged *fit, int n)
{
	int crossed = 0, in_report_causes = 0;
	for (int i = 0; i < case_count; i++)
		crossed += r.cases[i].crossed;
	for (int k = 0; k < n; k++)
		in_report_causes += in_report(*fit[k].c);
	if (crossed == 0)
		say(out, in_report_causes == 0
		             ? "\nNothing to explain: every case has its ✓ mark, and no list looks odd."
		             : "\nNothing to explain: every case has its ✓ mark; what follows explains "
		               "its lists.");
	else
		say(out, "\nMarked ✗:");
	for (int i = 0; i < case_count; i++)
		if (r.cases[i].crossed)
			print_case(out, i, r.cases[i]);
}

void print_text(FILE *out, const report &r, origin o, const judged *fit, int n,
                const evidence *e)
{
	print_origin(out, o);
	print_marked(out, r, fit, n);
	print_causes(out, fit, n, e != nullptr);
	int faults = 0;
	for (int i = 0; i < case_count; i++)
		faults += r.cases[i].fault;
	if (faults > 0)
		say(out, "\nA check of a list failed: a fault of resolve_host, whatever the resolver "
		         "answered.\nPlease report it with the whole report.");
	bool orphans = false;
	for (int i = 0; i < case_count; i++)
		orphans |= orphaned(r, i, fit, n);
	if (orphans) {
		say(out, e != nullptr ? "\nNo cause that this diagnosis knows fits what this machine "
		                        "shows for these:"
		                      : "\nNo cause that this diagnosis knows explains these:");
		for (int i = 0; i < case_count; i++)
			if (orphaned(r, i, fit, n))
				print_case(out, i, r.cases[i]);
		say(out, "The README's \"Why a case fails\" may still help; please report the "
		         "whole report.");
	}
	if (e != nullptr)
		print_evidence_tail(out, *e);
}

// Prints the explanation of a report that was read whole, to out unless
// it is nullptr, and its verdict into v where one is given; returns the
// exit status.
int explain(FILE *out, const report &r, explain_options options, diagnosis::verdict *v = nullptr)
{
	const origin o = origin_of(r);
	const cause *fitting[diagnosis::max_causes];
	int n = fitting_causes(r, o, fitting);
	static judged fit[diagnosis::max_causes];
	for (int k = 0; k < n; k++)
		fit[k] = {fitting[k], verdict::undecided, {}, 0};
	static evidence e;
	if (options.here)
		n = judge_here(r, o, &e, fit, n);

	const diagnosis::verdict got = verdict_of(r, fit, n, options.here);
	if (v != nullptr)
		*v = got;
	const evidence *here = options.here ? &e : nullptr;
	if (out != nullptr && options.json)
		print_json(out, r, o, fit, n, here);
	else if (out != nullptr)
		print_text(out, r, o, fit, n, here);
	return got.kind == diagnosis::verdict_kind::fault || got.kind == diagnosis::verdict_kind::unexplained
	           ? unexplained
	           : explained;
}

// Reads the text into r, or says on err where and why it is no whole
// report.
bool read_whole(const char *text, size_t size, report *r, FILE *err)
{
	diagnosis::parse_error why{};
	if (diagnosis::parse_report(text, size, r, &why))
		return true;
	fprintf(err, "explain_resolver_report: not a whole report of test_resolve_host: line %d: %s\n",
	        why.line, why.what);
	return false;
}

} // namespace

int explain_report(const char *text, size_t size, FILE *out, FILE *err, explain_options options)
{
	static report r;
	if (!read_whole(text, size, &r, err))
		return not_a_report;
	return explain(out, r, options);
}

int explain_record(const char *text, size_t size, FILE *out, FILE *err, explain_options options)
{
	static report r;
	char head[diagnosis::verdict_size];
	if (!diagnosis::record_line(options.node, options.pod, head, sizeof head) ||
	    !read_whole(text, size, &r, err))
		return not_a_report;
	fprintf(out, "%s\n", head);
	fwrite(text, 1, size, out);
	fputc('\n', out);
	diagnosis::verdict v;
	explain(out, r, options, &v);
	char words[diagnosis::verdict_size];
	diagnosis::format_verdict(v, words, sizeof words);
	fprintf(out, "%s%s%s\n", diagnosis::verdict_head, words, diagnosis::record_tail);
	return explained;
}

namespace {

// What a source of a stream came to: its record's verdict, where that
// fits its report, or the report's own.
void sum_report(void *, const diagnosis::source &src, const char *who, const char *text,
                size_t size, const char *said)
{
	static report r;
	diagnosis::parse_error why{};
	char message[diagnosis::verdict_size + 256];
	if (!diagnosis::parse_report(text, size, &r, &why)) {
		snprintf(message, sizeof message, "not a whole report: line %d of it: %s", why.line,
		         why.what);
		diagnosis::sum_broken(who, message);
		return;
	}
	diagnosis::verdict v;
	if (said == nullptr) {
		explain(nullptr, r, {}, &v);
	} else if (!diagnosis::parse_verdict(said, &v)) {
		snprintf(message, sizeof message, "a verdict of no known form: \"%s\"", said);
		diagnosis::sum_broken(who, message);
		return;
	} else if (!diagnosis::verdict_fits(v, r)) {
		snprintf(message, sizeof message, "a verdict that its report does not show: \"%s\"", said);
		diagnosis::sum_broken(who, message);
		return;
	}
	char name[2 * diagnosis::name_size + 16];
	diagnosis::source_kind kind = diagnosis::source_kind::other;
	snprintf(name, sizeof name, "%s", who);
	if (src.recorded && src.pod[0] != '\0') {
		kind = diagnosis::source_kind::pod;
		snprintf(name, sizeof name, "%s%s%s", src.pod, src.node[0] != '\0' ? " on " : "", src.node);
	} else if (src.recorded) {
		kind = diagnosis::source_kind::node;
		snprintf(name, sizeof name, "%s", src.node);
	}
	diagnosis::sum_up(kind, name, v);
}

void sum_broken_source(void *, const char *who, const char *why)
{
	diagnosis::sum_broken(who, why);
}

constexpr diagnosis::log_sink summing = {sum_report, sum_broken_source, nullptr};

int print_sums(FILE *out, bool json)
{
	if (json)
		diagnosis::print_summary_json(out);
	else
		diagnosis::print_summary(out);
	const int status = diagnosis::summary_status();
	diagnosis::clear_summary();
	return status;
}

} // namespace

int sum_up_logs(const char *text, size_t size, FILE *out, bool json)
{
	diagnosis::read_logs(text, size, summing);
	diagnosis::end_logs(summing);
	return print_sums(out, json);
}

#ifndef EXPLAIN_NO_MAIN
namespace {

// Reads from fd into buf until it is full or the input ends; returns how
// much it read, or -1 when it could not read.
ssize_t read_some(int fd, char *buf, size_t size, bool *ended)
{
	size_t got = 0;
	*ended = false;
	while (got < size) {
		const ssize_t n = read(fd, buf + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "explain_resolver_report: cannot read the report: %s\n",
			        strerror(errno));
			return -1;
		}
		if (n == 0) {
			*ended = true;
			break;
		}
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

// Runs the test_resolve_host that stands beside this program, with this
// one's environment, no shell and no search of PATH, and reads its report
// into buf: where no shell can pipe one into the other, as in a pod of the
// scratch image.  Returns the report's size, or -1.
ssize_t run_beside(char *buf, size_t size)
{
	char program[PATH_MAX];
	const ssize_t len = readlink("/proc/self/exe", program, sizeof program);
	char *slash = len > 0 && static_cast<size_t>(len) < sizeof program
	                  ? static_cast<char *>(memrchr(program, '/', len))
	                  : nullptr;
	constexpr char name[] = "test_resolve_host";
	if (slash == nullptr || static_cast<size_t>(slash + 1 - program) + sizeof name > sizeof program) {
		fprintf(stderr, "explain_resolver_report: cannot tell where this program is\n");
		return -1;
	}
	memcpy(slash + 1, name, sizeof name);
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		fprintf(stderr, "explain_resolver_report: pipe: %s\n", strerror(errno));
		return -1;
	}
	posix_spawn_file_actions_t actions;
	char arg0[sizeof name];
	memcpy(arg0, name, sizeof name);
	char *const args[] = {arg0, nullptr};
	pid_t pid = -1;
	int failed = posix_spawn_file_actions_init(&actions);
	if (failed == 0) {
		failed = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		if (failed == 0)
			failed = posix_spawn(&pid, program, &actions, nullptr, args, environ);
		posix_spawn_file_actions_destroy(&actions);
	}
	close(fds[1]);
	if (failed != 0) {
		close(fds[0]);
		fprintf(stderr, "explain_resolver_report: cannot run %s: %s\n", program, strerror(failed));
		return -1;
	}
	bool ended = false;
	const ssize_t got = read_some(fds[0], buf, size, &ended);
	close(fds[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (got < 0 || !ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "explain_resolver_report: %s printed no report\n", program);
		return -1;
	}
	return got;
}

bool starts_line(const char *at, const char *end, const char *text)
{
	const size_t len = strlen(text);
	return static_cast<size_t>(end - at) >= len && memcmp(at, text, len) == 0;
}

// Whether the text is one report and no more: no prefix of kubectl's, no
// record, one banner at most.
bool one_report(const char *text, size_t size)
{
	int banners = 0;
	for (const char *at = text, *end = text + size; at < end;) {
		if (starts_line(at, end, "[pod/") || starts_line(at, end, diagnosis::record_head))
			return false;
		banners += starts_line(at, end, diagnosis::banner) &&
		           starts_line(at + strlen(diagnosis::banner), end, "\n");
		const char *nl = static_cast<const char *>(memchr(at, '\n', end - at));
		at = nl != nullptr ? nl + 1 : end;
	}
	return banners <= 1;
}

// A report saved with CR LF line ends is the same report.
size_t without_cr(char *text, size_t size)
{
	size_t n = 0;
	for (size_t i = 0; i < size; i++)
		if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
			text[n++] = text[i];
	return n;
}

// Sums up the stream on standard input, of which the size bytes at buf
// are read already.
int sum_up_input(char *buf, size_t size, size_t room, bool json)
{
	bool ended = false;
	for (;;) {
		diagnosis::read_logs(buf, size, summing);
		if (ended)
			break;
		const ssize_t n = read_some(STDIN_FILENO, buf, room, &ended);
		if (n < 0)
			return not_a_report;
		size = static_cast<size_t>(n);
	}
	diagnosis::end_logs(summing);
	return print_sums(stdout, json);
}

// An explanation lost to a full disk or a closed stdout must not pass for
// one that was written.
int close_output(int status)
{
	const bool failed_earlier = ferror(stdout) != 0;
	errno = 0;
	if (fclose(stdout) == 0 && !failed_earlier)
		return status;
	fprintf(stderr, "explain_resolver_report: cannot write the explanation: %s\n",
	        errno != 0 ? strerror(errno) : "write error");
	return not_a_report;
}

struct arguments {
	explain_options options;
	bool run = false; // the report is the one of test_resolve_host beside this program
};

// Reads the command line into a; false where it is none that is known.
bool read_arguments(int argc, char **argv, arguments *a)
{
	for (int i = 1; i < argc; i++) {
		const char **name = strcmp(argv[i], "--node") == 0  ? &a->options.node
		                    : strcmp(argv[i], "--pod") == 0 ? &a->options.pod
		                                                    : nullptr;
		if (name != nullptr && i + 1 < argc && diagnosis::valid_name(argv[i + 1]))
			*name = argv[++i];
		else if (name != nullptr)
			return false;
		else if (strcmp(argv[i], "--here") == 0)
			a->options.here = true;
		else if (strcmp(argv[i], "--json") == 0)
			a->options.json = true;
		else if (strcmp(argv[i], "--run") == 0)
			a->run = true;
		else
			return false;
	}
	const bool recorded = a->options.node[0] != '\0' || a->options.pod[0] != '\0';
	return !(recorded && a->options.json) && (a->run || !isatty(STDIN_FILENO));
}

constexpr char usage[] =
	"usage: test_resolve_host | explain_resolver_report [--here] [--json]\n"
	"       explain_resolver_report [--json] < SAVED-REPORTS\n"
	"       explain_resolver_report --run [--here] [--node NAME] [--pod NAME]\n"
	"       explain_resolver_report --help | --version\n"
	"NAME: a node's or a pod's name of Kubernetes' (a-z, 0-9, '-' and '.')\n";

// --help and --version, alone: what they print goes to standard output,
// and the program has then done its work.
bool asked_about(int argc, char **argv, int *status)
{
	if (argc != 2 || (strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "--version") != 0))
		return false;
	if (strcmp(argv[1], "--help") == 0)
		fputs(usage, stdout);
	else
		puts("explain_resolver_report (test_resolve_host) " PROGRAM_VERSION);
	*status = close_output(explained);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	int status = explained;
	if (asked_about(argc, argv, &status))
		return status;
	arguments a;
	if (!read_arguments(argc, argv, &a)) {
		fputs(usage, stderr);
		return not_a_report;
	}
	static char input[diagnosis::report_max];
	bool ended = true;
	ssize_t got = a.run ? run_beside(input, sizeof input)
	                    : read_some(STDIN_FILENO, input, sizeof input, &ended);
	if (got < 0)
		return not_a_report;
	size_t size = static_cast<size_t>(got);
	const bool recorded = a.options.node[0] != '\0' || a.options.pod[0] != '\0';
	if (recorded && (!ended || !one_report(input, size))) {
		fputs("explain_resolver_report: --node and --pod name one report, and this is more\n",
		      stderr);
		return not_a_report;
	}
	if (ended && (recorded || one_report(input, size))) {
		size = without_cr(input, size);
		const int status = recorded ? explain_record(input, size, stdout, stderr, a.options)
		                            : explain_report(input, size, stdout, stderr, a.options);
		return close_output(status);
	}
	if (!ended && memmem(input, size, diagnosis::banner, strlen(diagnosis::banner)) == nullptr) {
		fprintf(stderr, "explain_resolver_report: more than any report holds: "
		                "this is not a report of test_resolve_host\n");
		return not_a_report;
	}
	if (a.options.here) {
		fputs("explain_resolver_report: --here explains this machine's own report, and these "
		      "are many: sum them up without it\n",
		      stderr);
		return not_a_report;
	}
	return close_output(sum_up_input(input, size, sizeof input, a.options.json));
}
#endif
