// SPDX-License-Identifier: MIT
// The causes of diagnosis/causes, as diagnosis/render compiles them in.
// Plain constant records, with the C library's headers alone, so that any
// program of the project can carry them whatever it is linked with.

#ifndef DIAGNOSIS_CAUSES_H
#define DIAGNOSIS_CAUSES_H

#include "facts.h"
#include "marks.h"

namespace diagnosis {

// What a condition asks of each of its cases.
enum class outcome {
	fails,    // failed with one of the codes of arg, "-2 -3"
	succeeds, // succeeded, with any list
	lists,    // succeeded with a list of arg's shape (see matches_list)
};

// The longest lists of the records, and the most records: render refuses
// a file past them.
constexpr int max_causes = 64;
constexpr int max_conditions = 4;
constexpr int max_cases = 6;
constexpr int max_resolvers = 4;
constexpr int max_shows = 4;
constexpr int max_worlds = 4;
constexpr int max_narrows = 2;
constexpr int max_evidence = 5;
constexpr int max_patterns = 4;
constexpr int max_pattern_terms = 4;

// What the decisive chain of a case must show (marks.h): all of its terms.
struct chain_pattern {
	mark_term terms[max_pattern_terms];
	int count;
};

struct condition {
	const char *cases[max_cases + 1]; // the cases' titles, then nullptr
	outcome kind;
	const char *arg;
};

// A C library, at every version where version is "", and the way it
// resolves: "" by itself, "resolve" or "the stub" through systemd-resolved.
struct resolver {
	const char *lib;
	const char *version;
	const char *path;
};

struct cause {
	const char *name;
	condition shows[max_conditions]; // the first is the symptom; one with no case ends them
	const char *for_text;            // the resolvers as the record names them
	resolver resolvers[max_resolvers];
	const char *means;
	// The remedy where a container's runtime or a pod's kubelet writes
	// /etc/hosts and /etc/resolv.conf, "" where the plain one holds.
	const char *in_container;
	const char *in_pod;
	const char *check;                     // a command
	const char *check_shows[max_shows + 1]; // texts its output holds ("!TEXT": lacks)
	const char *check_says;
	const char *worlds[max_worlds + 1];
	const char *narrows[max_narrows + 1]; // the causes it is a case of
	// What the machine shows where it holds: all of it confirms the cause,
	// any of it found otherwise rules it out.
	term evidence[max_evidence];
	int evidence_count;
	bool harmless; // a note that needs nothing done
	// The replay's decisive chain of each case of its symptom: any one of
	// these patterns; none where the report has no case for it.
	chain_pattern decides[max_patterns];
	int decides_count;
};

extern const cause causes[];
extern const int cause_count;

} // namespace diagnosis

#endif
