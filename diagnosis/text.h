// SPDX-License-Identifier: MIT
// Writing outside input, a report's bytes among it, as JSON: a JSON text
// is UTF-8, and a report need not be.  Reading decimal numbers in it.

#ifndef DIAGNOSIS_TEXT_H
#define DIAGNOSIS_TEXT_H

#include <stddef.h>
#include <stdio.h>

namespace diagnosis {

// The length of the UTF-8 sequence at p, or 0 where it is none or no
// well-formed one.
int utf8_length(const unsigned char *p);

// Writes text as a JSON string: quoted and escaped, each byte that is no
// UTF-8 as U+FFFD.
void json_escaped(FILE *out, const char *text);

// Writes the words of list, apart by single spaces, as a JSON array of
// strings, each at most word_max bytes.
constexpr size_t word_max = 511;
void json_words(FILE *out, const char *list);

// A stream that writes to out all it is given, but each byte that is no
// printable UTF-8 (a control character other than LF and tab, DEL, a C1
// control, a byte of an invalid or cut sequence) as \xNN: outside input,
// printed as text, sends a terminal no command.  Closing it flushes out and
// leaves it open.  out itself where no stream can be made.
FILE *escaping(FILE *out);

// Whether s begins with prefix; whether the bytes from at to end do.
bool starts_with(const char *s, const char *prefix);
bool starts_with(const char *at, const char *end, const char *prefix);

// The dots of a name: what the libraries weigh against ndots.
int dots_of(const char *name);

// text as it may be shown in a message: each byte that is no printable
// ASCII as \xNN, cut to what buf holds.  Returns buf.
const char *shown(const char *text, char *buf, size_t size);

// strtol, strtoul and strtoull in base 10, as C17 gives them: blanks, a
// sign, digits; past the type's range, its limit and errno ERANGE.  Ours,
// for glibc 2.38's headers send the C library's to new symbols of 2.38,
// and a reader built there would not start on an older glibc.
long decimal_long(const char *s, char **end);
unsigned long decimal_ulong(const char *s, char **end);
unsigned long long decimal_ullong(const char *s, char **end);

} // namespace diagnosis

#endif
