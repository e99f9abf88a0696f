// SPDX-License-Identifier: MIT
// Reading a report of test_resolve_host back, and matching it against the
// causes of diagnosis/causes.  The C library's headers alone, as in the
// program itself.

#ifndef DIAGNOSIS_REPORT_H
#define DIAGNOSIS_REPORT_H

#include <stddef.h>

#include "causes.h"

namespace diagnosis {

// The report's cases, in its order.
constexpr int case_count = 11;

struct case_spec {
	const char *title;
	bool expect_success;
};

extern const case_spec cases[case_count];

// The index of the case titled title, or -1.
int case_index(const char *title);

// The public name of the report's cases, which every probe looks up too.
constexpr char public_name[] = "google.com";

// A report's first line and its last.
constexpr char banner[] = "=== resolve_host() Test Suite ===";
constexpr char last_line[] = "This is expected and not a bug in resolve_host().";

// Far more than any report: its longest is eleven cases of the longest
// lists.
constexpr size_t report_max = 64 * 1024;

// The program's buffer: no list it prints is longer.
constexpr size_t list_size = 470;
constexpr size_t message_size = 128;
// A host name as DNS allows it, and its terminator.
constexpr size_t hostname_size = 256;

// What one case of a report showed.
struct case_result {
	char hostname[hostname_size]; // as the case's parameters line gives it
	int max_results;              // the cap the case asked for
	int family;                   // AF_INET, AF_INET6 or AF_UNSPEC, by its label
	bool failed;
	int code;                   // when failed
	char message[message_size]; // when failed: what gai_strerror said
	char list[list_size];       // when not failed
	bool crossed;               // a line of its block begins with the ✗ mark
	bool fault;                 // a check of the list's shape failed: resolve_host's fault
};

struct report {
	case_result cases[case_count];
};

// Why a text is not a whole report: the line, counted from 1, and what
// was wrong with it.
struct parse_error {
	int line;
	char what[160];
};

// Reads the text of a whole report into r.  Returns false, with err
// filled, when the text is not one: not a report at all, cut short, its
// cases out of order or unknown, or a line where another belongs.
bool parse_report(const char *text, size_t size, report *r, parse_error *err);

// Whether list, a report's list, has the shape of pattern: addresses
// joined by ';', each an address as printed, '*' for any one address, or
// PREFIX/LEN for one within that network, the last one followed by '+'
// for one or more.
bool matches_list(const char *pattern, const char *list);

// Whether the report shows every condition of c.
bool shows(const cause &c, const report &r);

// Whether the cause narrow is a case of broad (its Narrows names broad).
bool narrows(const cause &narrow, const cause &broad);

} // namespace diagnosis

#endif
