// SPDX-License-Identifier: MIT
// The explanation in words, folded to a terminal's width: it reads the
// judgement (explain.h) and decides nothing.

#include "explain.h"

#include <stdio.h>
#include <string.h>

#include "wire.h"

namespace diagnosis {

namespace {

// The width that the explanation is folded to.
constexpr size_t columns = 80;

// A line of text.
void say(FILE *out, const char *line)
{
	// The text is an argument and not the format, so a percent sign in it prints as it stands; the
	// newline is added here, so callers pass none at the end.
	fprintf(out, "%s\n", line);
}

// Prints text folded to the columns, its first line after first and the
// others after indent, of the same width.
void print_folded(FILE *out, const char *first, const char *indent, const char *text)
{
	// Sized for a full set of joined reasons with their separators; plain() cuts a longer text at
	// this size and still ends it with a null byte.
	char flat[max_reasons * (reason_size + 2) + 64];
	plain(text, flat, sizeof flat);
	char line[columns + 1];
	size_t len = 0;
	// Counted in bytes, so a character of several bytes takes more than one column of the room.
	// The indent must be shorter than the columns, or this unsigned difference wraps round.
	const size_t room = columns - strlen(indent);
	const char *lead = first;
	for (const char *at = flat; *at != '\0';) {
		while (*at == ' ')
			at++;
		const size_t word = strcspn(at, " ");
		// Only blanks were left before the end of the text, since the loop above has skipped every
		// blank in front of a word.
		if (word == 0)
			break;
		// The 1 is the blank that would join the word to the line. With an indent of 3 the room is
		// 77: after 70 bytes a word of 6 still fits (77), while one of 7 (78) ends the line first.
		if (len > 0 && len + 1 + word > room) {
			fprintf(out, "%s%.*s\n", lead, static_cast<int>(len), line);
			lead = indent;
			len = 0;
		}
		// A word too long for the buffer is printed whole on a line of its own, past the width, so
		// that an address or path stays in one piece. Nothing is pending here: the test above has
		// already flushed any line that such a word would follow.
		if (word >= sizeof line) {
			fprintf(out, "%s%.*s\n", lead, static_cast<int>(word), at);
			lead = indent;
		} else {
			if (len > 0)
				line[len++] = ' ';
			// This cannot overrun the buffer: after a pending line the sum is at most the room,
			// and as a first word it is at most 80 bytes of the 81. A first word may thus be wider
			// than the room, and then stands alone.
			memcpy(line + len, at, word);
			len += word;
		}
		at += word;
	}
	// Flushes the last line. A text that is empty or all blanks prints nothing, not even its lead.
	if (len > 0)
		fprintf(out, "%s%.*s\n", lead, static_cast<int>(len), line);
}

void print_folded(FILE *out, const char *indent, const char *text)
{
	print_folded(out, indent, indent, text);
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

void print_case(FILE *out, int i, const case_result &c)
{
	char words[list_size + message_size];
	// The title comes from the table of cases and the words from the report's result, so both must
	// be indexed by the same i.
	case_words(c, words, sizeof words);
	fprintf(out, "  ✗ %s: %s\n", cases[i].title, words);
}

void print_cause(FILE *out, int number, const judged &j, bool here)
{
	const cause &c = *j.c;
	fprintf(out, "\n%d. %s (%s)\n", number, c.name, c.for_text);
	print_folded(out, "   ", c.means);
	// The remedy is told apart by pointer, not by its text: runtime_remedy has to be the cause's
	// own in_pod pointer to read as a pod's, and any other non-null one reads as a container's.
	if (j.runtime_remedy != nullptr) {
		char remedy[1024];
		snprintf(remedy, sizeof remedy, "In a %s, as here: %s",
		         j.runtime_remedy == c.in_pod ? "pod" : "container", j.runtime_remedy);
		print_folded(out, "   ", remedy);
	}
	// Without evidence from this machine there are no findings to show, and a cause ruled out gets
	// no list of reasons here; both go straight on to the check.
	if (here && j.v != judgement::ruled_out) {
		say(out, j.v == judgement::confirmed ? "   Found here:" : "   Not known here:");
		for (int k = 0; k < j.reason_count; k++)
			print_folded(out, "   - ", "     ", j.reasons[k]);
		// A confirmed cause needs no further check, so the command below is left to those still
		// open.
		if (j.v == judgement::confirmed)
			return;
	}
	fprintf(out, "   Check: %s\n", c.check);
	char says[1024];
	snprintf(says, sizeof says, "It shows %s.", c.check_says);
	print_folded(out, "   ", says);
}

// What makes lookups wait: the library's own queries that it waits out
// before it goes on, each once.
void print_waits(FILE *out, const explanation &x)
{
	if (x.wait_count > 0)
		say(out, "\nWhat makes lookups wait here: the C library waits out each of these\n"
		         "before it goes on.");
	const evidence &e = x.h->e;
	// The outer loop keeps the order of the waits, and the inner one finds each wait's query by
	// its step number in the evidence, where its description and its transport are kept.
	for (int w = 0; w < x.wait_count; w++)
		for (int k = 0; k < e.seen_count; k++)
			if (e.seen[k].step == x.waits[w]) {
				char text[finding_size];
				describe(e, e.seen[k], text, sizeof text);
				fprintf(out, "  %s%s\n", text, e.seen[k].tcp ? " (TCP)" : "");
			}
}

void print_evidence_tail(FILE *out, const explanation &x)
{
	const evidence &e = x.h->e;
	print_waits(out, x);
	char line[2 * finding_size];
	// Only one refused name is kept, so with several of them the line names that one and says
	// merely that there are others.
	if (e.refused_names > 0) {
		snprintf(line, sizeof line, "Not asked: the report's name %s holds bytes that no host name has%s.",
		         e.refused_name, e.refused_names > 1 ? ", and so do others" : "");
		fputc('\n', out);
		print_folded(out, "", "", line);
	}
	snprintf(line, sizeof line, "Asked %d DNS quer%s of its own of %d server%s, beside the library's, each "
	                            "waiting %d ms at most, in %d ms.",
	         e.query_count, e.query_count == 1 ? "y" : "ies", e.server_count, e.server_count == 1 ? "" : "s",
	         e.wait_ms, e.elapsed_ms);
	fputc('\n', out);
	print_folded(out, "", "", line);
}

// Prints the causes of group g, numbered on from *number, under heading.
void print_group(FILE *out, const explanation &x, group g, const char *heading, int *number)
{
	bool any = false;
	for (int k = 0; k < x.n; k++) {
		// One pass for each group keeps the order of x.fit within it, and the heading waits for
		// the first match, so that an empty group prints nothing at all.
		if (x.fit[k].g != g)
			continue;
		if (!any)
			say(out, heading);
		any = true;
		// Raised before use, so a counter that starts at 0 numbers the first cause 1, and the next
		// group goes on from the last number used.
		print_cause(out, ++(*number), x.fit[k], x.here);
	}
}

// The causes ruled out: those whose setup the machine has, each with
// why; then, by name alone, those it lacks the setup of, which --json
// gives why.
void print_ruled_out(FILE *out, const explanation &x)
{
	// The heading is needed when either part below has something to list, so both are looked at
	// before anything is printed.
	bool any = x.t.lacking > 0;
	for (int k = 0; k < x.n; k++)
		any |= x.fit[k].g == group::ruled_out;
	if (!any)
		return;
	say(out, "\nRuled out by what this machine shows:");
	for (int k = 0; k < x.n; k++) {
		const judged &j = x.fit[k];
		if (j.g != group::ruled_out)
			continue;
		char line[max_reasons * (reason_size + 2) + 64];
		size_t len = static_cast<size_t>(snprintf(line, sizeof line, "%s:", j.c->name));
		// snprintf returns the length it wanted, not what it wrote, so len can pass the size of
		// the buffer. The test in the loop stops there, before the subtraction for the room left
		// could wrap round. Two reasons come out as "name: first; second".
		for (int r = 0; r < j.reason_count && len < sizeof line; r++)
			len += static_cast<size_t>(snprintf(line + len, sizeof line - len, "%s %s",
			                                    r > 0 ? ";" : "", j.reasons[r]));
		print_folded(out, "  - ", "    ", line);
	}
	if (x.t.lacking == 0)
		return;
	char names[max_causes * 64];
	size_t len = static_cast<size_t>(snprintf(names, sizeof names, "as this machine lacks what %s (--json "
	                                                                "gives why):",
	                                          x.t.lacking == 1 ? "it needs" : "they need"));
	// Here m counts the names written and k the causes looked at, so the first name gets no comma
	// however many causes of other groups come before it.
	for (int k = 0, m = 0; k < x.n && len < sizeof names; k++)
		if (x.fit[k].g == group::lacks_setup)
			len += static_cast<size_t>(snprintf(names + len, sizeof names - len, "%s %s", m++ > 0 ? "," : "",
			                                    x.fit[k].c->name));
	print_folded(out, "  - ", "    ", names);
}

// The causes, as the evidence judged them (here) or as the report alone
// ranks them; the harmless notes apart, never counted among them.
void print_causes(FILE *out, const explanation &x)
{
	// One counter runs through all the groups below, so no number is given twice in an
	// explanation; the causes ruled out take none.
	int number = 0;
	const tally &t = x.t;
	if (x.here) {
		// Said only where there were causes to confirm; with none at all, the groups simply stay
		// empty.
		if (t.causes > 0 && t.confirmed == 0)
			say(out, "\nWhat this machine shows confirms no cause.");
		print_group(out, x, group::confirmed, "\nConfirmed by what this machine shows:", &number);
		print_ruled_out(out, x);
		print_group(out, x, group::undecided, "\nNot decided here; their checks can:", &number);
		print_group(out, x, group::found_beside,
		            "\nFound on this machine besides, which the report has no case for:", &number);
	} else {
		print_group(out, x, group::fits,
		            t.causes == 1 ? "\nThe cause that fits the whole report:"
		                          : "\nThe causes that fit the whole report, most specific first:",
		            &number);
		if (t.causes > 1)
			fprintf(out, "\nThe report alone cannot tell these %d causes apart; their checks "
			             "can, and so can this program run with --here on the machine that "
			             "printed the report.\n", t.causes);
	}
	print_group(out, x, group::note, "\nHarmless, nothing to do:", &number);
}

// What decided a case, and the inputs behind it, under the case.
void print_mechanism(FILE *out, const case_mechanism &m)
{
	print_folded(out, "    ", "    ", m.decisive);
	for (int k = 0; k < m.because_count; k++)
		print_folded(out, "    - ", "      ", m.because[k].text);
}

void print_marked(FILE *out, const explanation &x)
{
	const report &r = *x.r;
	// With no case crossed, the wording depends on whether anything follows: causes found in the
	// report or notes on addresses make it promise an explanation of the lists. The loop below
	// then prints nothing.
	if (x.t.crossed == 0)
		say(out, x.t.in_report == 0 && x.note_count == 0
		             ? "\nNothing to explain: every case has its ✓ mark, and no list looks odd."
		             : "\nNothing to explain: every case has its ✓ mark; what follows explains "
		               "its lists.");
	else
		say(out, x.here ? "\nMarked ✗, each with what decided it here and where its inputs came from:"
		                         : "\nMarked ✗:");
	for (int i = 0; i < case_count; i++) {
		if (!r.cases[i].crossed)
			continue;
		print_case(out, i, r.cases[i]);
		// The mechanisms are read only under x.here, as the decisive step is known from this
		// machine's evidence and not from the report.
		if (x.here)
			print_mechanism(out, x.mechanisms[i]);
	}
}

// The addresses that are not what their names should give: a line for
// each name, kind and source, its addresses together.
void print_notes(FILE *out, const explanation &x)
{
	if (x.note_count == 0)
		return;
	say(out, "\nAddresses that their names should not have:");
	// Marks the notes already printed as part of an earlier line, so that each note appears in
	// just one line, at the place of the first of its kind.
	bool done[max_address_notes] = {};
	for (int k = 0; k < x.note_count; k++) {
		if (done[k])
			continue;
		const address_note &n = x.notes[k];
		const char *name = x.r->cases[n.case_index].hostname;
		const bool local = strcmp(name, "localhost") == 0;
		char addresses[max_address_notes * sizeof n.address] = "";
		int count = 0;
		for (int m = k; m < x.note_count; m++) {
			const address_note &o = x.notes[m];
			// The names are compared as text and not by case, so two cases that look up the same
			// hostname share a line. Notes a, b, a of one name and two sources become two lines:
			// the first and third together, then the second.
			if (done[m] || strcmp(x.r->cases[o.case_index].hostname, name) != 0 || strcmp(o.kind, n.kind) != 0 ||
			    strcmp(o.source, n.source) != 0)
				continue;
			done[m] = true;
			// The end is measured afresh each time, so that it stays inside the buffer even after
			// a cut, and the room left never falls below one byte.
			const size_t len = strlen(addresses);
			snprintf(addresses + len, sizeof addresses - len, "%s%s", count++ > 0 ? ", " : "", o.address);
		}
		char line[sizeof addresses + 3 * finding_size];
		snprintf(line, sizeof line, "%s is given %s: %s%s%s%s", name, addresses, n.kind,
		         local ? ", where localhost should be loopback (127.0.0.1, ::1)" : ", not a public address",
		         n.source[0] != '\0' ? "; from " : "", n.source);
		print_folded(out, "  - ", "    ", line);
	}
}

// --- the replay's trace ---

// The most steps shown of one case; past them, how many more there were.
constexpr int trace_steps = 14;

void trace_step(FILE *out, const replay &rp, const replay_step &s, bool deciding)
{
	char line[2 * step_text_size + 3 * sizeof s.name + 128];
	// The test of the server comes first because it indexes rp.servers below; a DNS step with a
	// negative server is shown by its text alone.
	if (s.source == step_source::dns && s.server >= 0) {
		// Four characters for each byte, as a byte written as \DDD in a name takes that many.
		char name[4 * sizeof s.name];
		wire::presentation(s.name, name, sizeof name);
		char edns[24] = "";
		if (s.edns > 0)
			snprintf(edns, sizeof edns, ", EDNS %d", s.edns);
		// The library's words, without the joints that steps were built of.
		const char *says = s.text;
		// Drops leading separators, as the format below puts its own "; " before the words. A text
		// of separators alone leaves nothing, and then no separator is printed either.
		while (*says == ';' || *says == ' ')
			says++;
		// A step past the line's room is shown cut.
		if (snprintf(line, sizeof line, "asks %s %s %s over %s%s: %s in %d ms%s%s", rp.servers[s.server].text,
		             s.type == wire::type_a ? "A" : "AAAA", name, s.tcp ? "TCP" : "UDP", edns,
		             reply_words(s.reply), s.ms > s.waited_ms ? s.ms : s.waited_ms, *says != '\0' ? "; " : "",
		             says) >= static_cast<int>(sizeof line))
			line[sizeof line - 1] = '\0';
	} else if (s.line > 0) {
		snprintf(line, sizeof line, "%s (line %d)", s.text, s.line);
	} else {
		snprintf(line, sizeof line, "%s", s.text);
	}
	// Each indent is as wide as its lead, 7 or 6 characters, which print_folded counts on when it
	// works out the room from the indent.
	print_folded(out, deciding ? "    => " : "    - ", deciding ? "       " : "      ", line);
}

void print_trace_case(FILE *out, const report &r, const replay &rp, const case_mechanism &m, int i)
{
	const case_result &c = r.cases[i];
	const case_replay &p = rp.cases[i];
	char shown[list_size + 32], predicted[list_size + 32];
	// The report's outcome and the replay's are put in the same form, so that the sentence on a
	// disagreement below can set them side by side.
	if (c.failed)
		snprintf(shown, sizeof shown, "error code %d", c.code);
	else
		snprintf(shown, sizeof shown, "'%s'", c.list);
	if (p.code != 0)
		snprintf(predicted, sizeof predicted, "error code %d", p.code);
	else
		snprintf(predicted, sizeof predicted, "'%s'", p.list);
	fprintf(out, "\n  %s %s: %s", c.crossed ? "✗" : "·", cases[i].title, shown);
	if (p.wait_ms >= 500)
		fprintf(out, ", after %d ms", p.wait_ms);
	fputc('\n', out);
	// A case that was not replayed has no steps to walk and no outcome to compare, so its reason
	// stands in for both.
	if (!p.replayed) {
		print_folded(out, "    ", "    ", p.why);
		return;
	}
	// Steps of all cases lie in one array, and a case owns step_count of them from first_step on.
	// The deciding step is an index into the whole array, so it is compared with the sum and not
	// with k. Of 20 steps, 14 are shown and 6 counted.
	for (int k = 0; k < p.step_count && k < trace_steps; k++)
		trace_step(out, rp, rp.steps[p.first_step + k], p.first_step + k == m.step);
	if (p.step_count > trace_steps)
		fprintf(out, "    ... and %d steps more (--json gives them all)\n", p.step_count - trace_steps);
	if (!p.agrees) {
		char line[sizeof shown + sizeof predicted + 200];
		snprintf(line, sizeof line, "The replay comes to %s, where the report shows %s: the reader's model of "
		                            "the library lacks something here, and confirms nothing for this case. "
		                            "Please report it, with this explanation.",
		         predicted, shown);
		print_folded(out, "    ", "    ", line);
	}
}

// Each case worth it, as the library walked it, its deciding step last.
void print_trace(FILE *out, const explanation &x)
{
	if (!x.t.traced)
		return;
	const replay &rp = x.h->rp;
	// Indexed by the value of rp.lib.by, so the order of these four must follow that enumeration;
	// the empty one adds no remark on how the version is known.
	static const char *const by[] = {" (as the reader takes it to be)", "", " (as its answers show it)",
	                                 " (of the versions that the report could come from, the one it agrees with)"};
	fprintf(out, "\nHow %s %s%s comes to these cases on this machine, step by step (=> decides):\n",
	        rp.lib.glibc ? "glibc" : "musl", x.version, by[static_cast<int>(rp.lib.by)]);
	for (int i = 0; i < case_count; i++)
		if (x.traced[i])
			print_trace_case(out, *x.r, rp, x.mechanisms[i], i);
}

// The cases of one standing, a line each.
void print_cases(FILE *out, const explanation &x, standing which)
{
	for (int i = 0; i < case_count; i++)
		if (x.cases[i] == which)
			print_case(out, i, x.r->cases[i]);
}

void text_body(FILE *out, const explanation &x)
{
	print_origin(out, x.o);
	print_marked(out, x);
	print_causes(out, x);
	if (x.t.faults > 0)
		say(out, "\nA check of a list failed: a fault of resolve_host, whatever the resolver "
		         "answered.\nPlease report it with the whole report.");
	if (x.t.told > 0) {
		fputc('\n', out);
		print_folded(out, "", "", "No cause of this diagnosis names what decided these; the steps under each "
		                          "above say what did:");
		print_cases(out, x, standing::told);
	}
	if (x.t.unexplained > 0) {
		say(out, x.here ? "\nNo cause that this diagnosis knows fits what this machine "
		                  "shows for these:"
		                : "\nNo cause that this diagnosis knows explains these:");
		print_cases(out, x, standing::unexplained);
		say(out, "\"Why a case fails\" (docs/causes.md, or a release's README) may still help; "
		         "please report the whole report.");
	}
	print_notes(out, x);
	// Only this part reads x.h, the evidence and the replay, so an explanation of a report alone
	// must not reach it.
	if (x.here) {
		print_trace(out, x);
		print_evidence_tail(out, x);
	}
}
} // namespace

// "error code: -3, Try again" or "IP addresses: '…'"
void case_words(const case_result &c, char *buf, size_t size)
{
	// The failed flag chooses the form, so a case that failed never shows its list. Either form is
	// cut to size.
	if (c.failed)
		snprintf(buf, size, "error code: %d, %s", c.code, c.message);
	else
		snprintf(buf, size, "IP addresses: '%s'", c.list);
}

// Gives other files the folding used here, as print_folded itself is local to this one.
void fold(FILE *out, const char *first, const char *indent, const char *text)
{
	print_folded(out, first, indent, text);
}

// Copies text with each link to a place in the same document replaced by its words: "see [the
// notes](#notes)." becomes "see the notes." Other links and lone brackets are copied as they
// stand. size must be at least 1, for the null byte.
void plain(const char *text, char *buf, size_t size)
{
	size_t n = 0;
	for (const char *at = text; *at != '\0' && n + 1 < size; at++) {
		const char *close = at[0] == '[' ? strstr(at, "](") : nullptr;
		const char *end = close != nullptr ? strchr(close, ')') : nullptr;
		// Takes only a target that starts with '#', and refuses a bracket that closes earlier: in
		// "[a] and [b](#c)" the first '[' is copied as plain text, and the link is found at the
		// second.
		if (end != nullptr && close[2] == '#' && memchr(at + 1, ']', close - at - 1) == nullptr) {
			const size_t len = close - at - 1;
			// Cuts the words to the room left, keeping a byte for the end; the loop's condition
			// ensures that this difference does not wrap round.
			const size_t kept = len < size - 1 - n ? len : size - 1 - n;
			memcpy(buf + n, at + 1, kept);
			n += kept;
			// Stops on the closing parenthesis, which the loop's own step then passes.
			at = end;
			continue;
		}
		buf[n++] = *at;
	}
	buf[n] = '\0';
}

// The result is a string literal: it lasts for the whole run and must not be freed.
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

void print_text(FILE *out, const explanation &x)
{
	text_body(out, x);
}

} // namespace diagnosis
