// SPDX-License-Identifier: MIT
// explain_resolver_report: read a report of test_resolve_host on standard
// input and name the causes that fit it, with the check that tells each
// from the others: those of diagnosis/causes, compiled in, each of which a
// world of the tests shows.  Addresses differ from machine to machine, so a
// report is matched by its marks, its codes and the shape of its lists.
//
// Exits 0 when every ✗ of the report has a cause, 1 when one has none or
// is a fault of resolve_host, and 2 when the input is no whole report or
// the explanation cannot be written.
//
// Only the C library's headers are included, as in test_resolve_host.

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "report.h"

// The program's work, for main and for the tests: explains the report in
// the size bytes at text to out, or says on err why it is no whole report.
// Returns the exit status.
int explain_report(const char *text, size_t size, FILE *out, FILE *err);

namespace {

using diagnosis::case_count;
using diagnosis::cause;
using diagnosis::cause_count;
using diagnosis::narrows;
using diagnosis::report;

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

// Whether a cause can hold for the program that printed the report.  The
// way it resolves, through systemd-resolved or not, the report cannot
// tell: the checks do.
bool holds_for(const cause &c, origin o)
{
	for (const diagnosis::resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		const bool glibc = strcmp(r.lib, "glibc") == 0;
		if (o.lib == library::glibc && !glibc)
			continue;
		if (o.lib == library::musl && glibc)
			continue;
		if (!glibc && o.after_musl_1_2_3 && strcmp(r.version, "1.2.3") == 0)
			continue;
		return true;
	}
	return false;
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
// how many.
int fitting_causes(const report &r, origin o, const cause **fit)
{
	int n = 0;
	for (int i = 0; i < cause_count; i++) {
		const cause &c = diagnosis::causes[i];
		if (!holds_for(c, o) || !diagnosis::shows(c, r))
			continue;
		int at = n++;
		for (; at > 0 && before(c, *fit[at - 1]); at--)
			fit[at] = fit[at - 1];
		fit[at] = &c;
	}
	return n;
}

bool under_symptom(const cause &c, const char *title)
{
	for (int k = 0; c.shows[0].cases[k] != nullptr; k++)
		if (strcmp(c.shows[0].cases[k], title) == 0)
			return true;
	return false;
}

// A line of text.
void say(FILE *out, const char *line)
{
	fprintf(out, "%s\n", line);
}

// Prints text folded to the columns, each line after indent; Markdown's
// links become their text.
void print_folded(FILE *out, const char *indent, const char *text)
{
	char line[columns + 1];
	size_t len = 0;
	const size_t room = columns - strlen(indent);
	for (const char *at = text; *at != '\0';) {
		while (*at == ' ')
			at++;
		const size_t word = strcspn(at, " ");
		if (word == 0)
			break;
		char w[columns * 4];
		size_t n = 0;
		for (size_t i = 0; i < word && n + 1 < sizeof w; i++) {
			// "[text](#anchor)" reads as "text".
			if (at[i] == '[')
				continue;
			if (at[i] == ']' && at[i + 1] == '(') {
				while (i < word && at[i] != ')')
					i++;
				continue;
			}
			w[n++] = at[i];
		}
		w[n] = '\0';
		at += word;
		if (len > 0 && len + 1 + n > room) {
			fprintf(out, "%s%.*s\n", indent, static_cast<int>(len), line);
			len = 0;
		}
		if (n >= sizeof line) {
			fprintf(out, "%s%s\n", indent, w);
			continue;
		}
		if (len > 0)
			line[len++] = ' ';
		memcpy(line + len, w, n);
		len += n;
	}
	if (len > 0)
		fprintf(out, "%s%.*s\n", indent, static_cast<int>(len), line);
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

void print_case(FILE *out, int i, const diagnosis::case_result &c)
{
	if (c.failed)
		fprintf(out, "  ✗ %s: error code: %d, %s\n", diagnosis::cases[i].title, c.code,
		        c.message);
	else
		fprintf(out, "  ✗ %s: IP addresses: '%s'\n", diagnosis::cases[i].title, c.list);
}

void print_cause(FILE *out, int number, const cause &c)
{
	fprintf(out, "\n%d. %s (%s)\n", number, c.name, c.for_text);
	print_folded(out, "   ", c.means);
	fprintf(out, "   Check: %s\n", c.check);
	char says[1024];
	snprintf(says, sizeof says, "It shows %s.", c.check_says);
	print_folded(out, "   ", says);
}

// Whether case i is a ✗ that no cause of fit explains: a resolver's
// answer, not a fault of resolve_host, whose symptom no cause is filed
// under.
bool orphaned(const report &r, int i, const cause *const *fit, int n)
{
	const diagnosis::case_result &c = r.cases[i];
	if (!c.crossed || c.fault)
		return false;
	for (int k = 0; k < n; k++)
		if (under_symptom(*fit[k], diagnosis::cases[i].title))
			return false;
	return true;
}

// Prints the explanation of a report that was read whole; returns the
// exit status.
int explain(FILE *out, const report &r)
{
	const origin o = origin_of(r);
	print_origin(out, o);
	const cause *fit[diagnosis::max_causes];
	const int n = fitting_causes(r, o, fit);

	int crossed = 0, faults = 0, orphans = 0;
	for (int i = 0; i < case_count; i++) {
		crossed += r.cases[i].crossed;
		faults += r.cases[i].fault;
		orphans += orphaned(r, i, fit, n);
	}

	if (crossed == 0)
		say(out, n == 0 ? "\nNothing to explain: every case has its ✓ mark, and no list looks "
		                  "odd."
		                : "\nNothing to explain: every case has its ✓ mark; what follows "
		                  "explains its lists.");
	else
		say(out, "\nMarked ✗:");
	for (int i = 0; i < case_count; i++)
		if (r.cases[i].crossed)
			print_case(out, i, r.cases[i]);

	if (n > 0)
		say(out, n == 1 ? "\nThe cause that fits the whole report:"
		                : "\nThe causes that fit the whole report, most specific first:");
	for (int k = 0; k < n; k++)
		print_cause(out, k + 1, *fit[k]);
	if (n > 1)
		fprintf(out, "\nThe report alone cannot tell these %d causes apart; their checks "
		             "can.\n", n);

	if (faults > 0)
		say(out, "\nA check of a list failed: a fault of resolve_host, whatever the resolver "
		         "answered.\nPlease report it with the whole report.");
	if (orphans > 0) {
		say(out, "\nNo cause that this diagnosis knows explains these:");
		for (int i = 0; i < case_count; i++)
			if (orphaned(r, i, fit, n))
				print_case(out, i, r.cases[i]);
		say(out, "The README's \"Why a case fails\" may still help; please report the "
		         "whole report.");
	}
	return faults > 0 || orphans > 0 ? unexplained : explained;
}

} // namespace

int explain_report(const char *text, size_t size, FILE *out, FILE *err)
{
	static report r;
	diagnosis::parse_error why{};
	if (!diagnosis::parse_report(text, size, &r, &why)) {
		fprintf(err,
		        "explain_resolver_report: not a whole report of test_resolve_host: "
		        "line %d: %s\n",
		        why.line, why.what);
		return not_a_report;
	}
	return explain(out, r);
}

#ifndef EXPLAIN_NO_MAIN
namespace {

// Far more than any report: its longest is eleven cases of ten addresses.
constexpr size_t input_size = 64 * 1024;

// Reads all of standard input into buf; returns its size, or -1 when it
// could not be read or is larger than any report.
ssize_t read_input(char *buf, size_t size)
{
	size_t got = 0;
	for (;;) {
		const ssize_t n = read(STDIN_FILENO, buf + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "explain_resolver_report: cannot read the report: %s\n",
			        strerror(errno));
			return -1;
		}
		if (n == 0)
			return static_cast<ssize_t>(got);
		got += static_cast<size_t>(n);
		if (got == size) {
			fprintf(stderr, "explain_resolver_report: more than any report holds: "
			                "this is not a report of test_resolve_host\n");
			return -1;
		}
	}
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

} // namespace

int main(int argc, char **)
{
	if (argc > 1 || isatty(STDIN_FILENO)) {
		fputs("usage: test_resolve_host | explain_resolver_report\n"
		      "       explain_resolver_report < SAVED-REPORT\n",
		      stderr);
		return not_a_report;
	}
	static char input[input_size];
	const ssize_t size = read_input(input, sizeof input);
	if (size < 0)
		return not_a_report;
	return close_output(explain_report(input, static_cast<size_t>(size), stdout, stderr));
}
#endif
