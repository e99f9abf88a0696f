// SPDX-License-Identifier: MIT
// What the parts of the judgement share, inside the reader: explain.cpp's
// judging, versions.cpp's library version, odd_addresses.cpp's addresses
// and explain_logs.cpp's records and summaries.

#ifndef DIAGNOSIS_JUDGING_H
#define DIAGNOSIS_JUDGING_H

#include <stdio.h>

#include "explain.h"

namespace diagnosis {

// The library that the replay follows: the report's, at this reader's
// own version where the reader runs on it, else the newest one known,
// which replay_as_the_report may set right by the report.
library_version version_of(origin o, bool glibc);
// Replays r as lib into x, or, where the reader knows no version, as each
// that the report could come from, keeping the one that it agrees with.
void replay_as_the_report(const report &r, library_version lib, explanation *x);

// The addresses of localhost's cases and of the public name's that are
// not what those names should give, into x.
void note_addresses(const report &r, explanation *x);

// Prints the explanation of a report that was read whole, to out unless
// it is nullptr, and its verdict into v where one is given; returns the
// exit status.
int explain(FILE *out, const report &r, explain_options options, verdict *v = nullptr);
// Reads the text into r, or says on err where and why it is no whole
// report.
bool read_whole(const char *text, size_t size, report *r, FILE *err);

} // namespace diagnosis

#endif
