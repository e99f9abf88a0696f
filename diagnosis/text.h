// SPDX-License-Identifier: MIT
// Writing outside input, a report's bytes among it, as JSON: a JSON text
// is UTF-8, and a report need not be.

#ifndef DIAGNOSIS_TEXT_H
#define DIAGNOSIS_TEXT_H

#include <stdio.h>

namespace diagnosis {

// The length of the UTF-8 sequence at p, or 0 where it is none.
int utf8_length(const unsigned char *p);

// Writes text as a JSON string: quoted and escaped, each byte that is no
// UTF-8 as U+FFFD.
void json_escaped(FILE *out, const char *text);

} // namespace diagnosis

#endif
