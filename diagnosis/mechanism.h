// SPDX-License-Identifier: MIT
// What decided each case of a replay, and why each input of it is what it
// is: the step that decided the case's outcome, in words, and the chain of
// inputs behind it, each with its file and line, its variable, or the
// library's default and why the library took it.  Read from the replay
// and the machine alone, never from the survey.  The C library's headers
// alone.

#ifndef DIAGNOSIS_MECHANISM_H
#define DIAGNOSIS_MECHANISM_H

#include "machine.h"
#include "marks.h"
#include "replay.h"
#include "report.h"

namespace diagnosis {

// What an input of the decisive step is.
enum class link_kind : unsigned char {
	server,  // the server asked, and where the library found it
	name,    // the name asked: as it stands or under a search domain, and why
	option,  // an option that shaped the query or its wait
	reply,   // what the reply held, as the library read it
	earlier, // what the lookup asked before, to come to this step
	hosts,   // the hosts file: the line used or passed over, or none
	sources, // the sources that the library asks, and in what order
};

constexpr size_t link_size = 480;
constexpr int max_links = 10;

struct chain_link {
	link_kind kind;
	char text[link_size];
};

struct case_mechanism {
	int step;                 // the replay's deciding step, or -1 where none decided
	char decisive[link_size]; // the step in words; where not replayed, why
	chain_link because[max_links];
	int because_count;
	unsigned long marks;      // bit per mark
};

// The mechanism of case i of rp, a replay of r on the machine m.
void mechanism_of(const report &r, const replay &rp, const replay_machine &m, int i, case_mechanism *out);

inline bool has_mark(const case_mechanism &c, mark k)
{
	return (c.marks >> static_cast<int>(k) & 1) != 0;
}

// A mark's name as the causes write it ("hosts-none"), and its words.
const char *mark_name(mark k);
const char *mark_says(mark k);
const char *link_name(link_kind k);

} // namespace diagnosis

#endif
