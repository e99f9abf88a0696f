// SPDX-License-Identifier: MIT
// The reader's judgement of a report: the causes that fit it, each judged
// by this machine's evidence and the replay of its cases where the report
// is this machine's, and what the report comes to.  Judged once into an
// explanation, which the printers, in words and as JSON, only read.  The C
// library's headers alone.

#ifndef DIAGNOSIS_EXPLAIN_H
#define DIAGNOSIS_EXPLAIN_H

#include <stdio.h>

#include "causes.h"
#include "evidence.h"
#include "mechanism.h"
#include "replay.h"
#include "report.h"
#include "summary.h"

namespace diagnosis {

struct explain_options {
	bool here = false; // the report is this machine's: gather its evidence
	bool json = false;
	// Where the report ran, named in a record around it, for the summary
	// of many: a node's name, a pod's; "" for none.
	const char *node = "";
	const char *pod = "";
};

// The exit statuses.
constexpr int nothing_wrong = 0, something_wrong = 1, not_a_report = 2;

// The C libraries that a report can come from, by the messages that
// gai_strerror gives for the codes of the causes.
enum class library { unknown, glibc, musl, both };

struct origin {
	library lib;
	bool after_musl_1_2_3; // musl gave -5, which 1.2.3 never does
};

// What the evidence of this machine says of a cause that fits the report.
enum class judgement { undecided, confirmed, ruled_out };

// Where the explanation says a cause, in the order that the words do:
// from the report alone, what fits; here, what the machine confirms, rules
// out by what DNS or the files show, rules out as it lacks the cause's
// setup, leaves undecided, or finds besides; the harmless notes that stand;
// and those said in --json alone.
enum class group { fits, confirmed, ruled_out, lacks_setup, undecided, found_beside, note, unsaid };

// The facts that decided, one a line of the reason, as many as a cause's
// evidence and the way it resolves can name.
constexpr int max_reasons = max_evidence + 2;
constexpr size_t reason_size = 2 * finding_size;

struct judged {
	const cause *c;
	judgement v;
	group g;
	char reasons[max_reasons][reason_size];
	int reason_count;
	// Ruled out as the machine lacks what the cause needs (its files, its
	// way to resolved), not by what DNS answered.
	bool lacks_setup;
	// With here, in a container or a pod: the remedy of that runtime,
	// which writes the files that the plain one edits; else nullptr.
	const char *runtime_remedy;
};

// An address of a case's list that is not what its name should give, by
// the registries of special-purpose addresses: for localhost, any but
// loopback; for the public name, loopback, the unspecified address,
// private, shared, link-local and documentation ones.  With the step that
// gave it, where the replay found one.
struct address_note {
	int case_index;
	char address[48];
	const char *kind;          // "the unspecified address", "private"
	char source[finding_size]; // "line 3 of /etc/hosts", "10.0.0.2"
};
constexpr int max_address_notes = 16;

// Where a case stands: ticked; a fault of resolve_host; a ✗ that a cause
// standing here names; one whose replay tells what decided it where no
// cause names it; or one that the reader cannot explain.
enum class standing { ticked, fault, named, told, unexplained };

// The counts that the words turn on.
struct tally {
	int crossed, faults;
	int causes;      // not harmless, with a case in the report
	int confirmed;   // of those
	int in_report;   // every cause with a case in the report, notes too
	int told, unexplained;
	int lacking;     // ruled out as the machine lacks their setup
	bool traced;     // any case is
};

// The most waits said: one a step of the replay at most.
constexpr int max_waits = max_steps;

// What --here reads of this machine and replays on it: some megabytes,
// on the heap or in static storage, never on a stack.
struct here_reading {
	// This machine as the library reads it: as the version first taken,
	// and where the reader knows none and tries another, as that one; kept
	// names the one whose replay rp is.
	replay_machine machines[2];
	int kept;
	evidence e;
	replay rp;    // every case walked again
	replay other; // as the other version, where it is tried
};

// Everything the reader concluded of one report, which the printers only
// read.
struct explanation {
	const report *r;
	origin o;
	bool here;
	judged fit[max_causes]; // the causes that fit, then those found beside
	int n;
	standing cases[case_count];
	tally t;
	address_note notes[max_address_notes]; // beside the causes
	int note_count;
	verdict v;           // what the report came to
	const char *runtime; // with here: "container", "pod", or nullptr
	// With here: what it read and replayed; what decided each case, and
	// where its inputs came from; the cases worth their trace; the steps
	// of the library's own queries that it waits out, each once; its
	// version in words.
	here_reading *h;
	case_mechanism mechanisms[case_count];
	bool traced[case_count];
	int waits[max_waits];
	int wait_count;
	char version[32];
};

// Judges r into x, wholly: nothing of an earlier judgement stays.  With
// options.here, into the reading at here too, which x then refers to.
void judge_report(const report &r, const explain_options &options, here_reading *here, explanation *x);

void print_text(FILE *out, const explanation &x);
void print_json(FILE *out, const explanation &x);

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

// Sums up the reports of a stream of many (logs.h), each by its record's
// verdict or, where it has none, from the report alone, and prints the
// summary in words or as JSON.  Returns the exit status: 2 when a source
// was broken, else as a report's.
int sum_up_logs(const char *text, size_t size, FILE *out, bool json);
// The same of a stream read a part at a time: each part in turn, then the
// end, which prints the summary.
void sum_up_part(const char *text, size_t size);
int sum_up_end(FILE *out, bool json);

// What the judgement and the printers share.
bool in_report(const cause &c);
const char *library_name(origin o);
// "error code: -3, Try again" or "IP addresses: '…'"
void case_words(const case_result &c, char *buf, size_t size);
// Copies text into buf with Markdown's links made their text:
// "[text](#anchor)" reads as "text"; any other '[' stays.
void plain(const char *text, char *buf, size_t size);

// Prints text, plain, folded to 80 columns, its first line after first and
// the others after indent, of the same width.
void fold(FILE *out, const char *first, const char *indent, const char *text);

} // namespace diagnosis

#endif
