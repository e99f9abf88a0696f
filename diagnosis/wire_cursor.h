// SPDX-License-Identifier: MIT
// The answer section a record at a time, for the libraries' readers of
// replies (glibc_wire.cpp, musl_wire.cpp) and for the records that a step
// shows: every reading bounded by the message's length.

#ifndef DIAGNOSIS_WIRE_CURSOR_H
#define DIAGNOSIS_WIRE_CURSOR_H

#include "wire.h"

namespace diagnosis {
namespace wire {

struct cursor {
	const unsigned char *begin, *end, *current, *qname;
};

struct rr {
	unsigned char name[max_name + 1];
	unsigned type, klass, rdlength;
	const unsigned char *rdata;
};

// Past the header and the one question, at the first answer; false where
// the message holds no one question that can be read.
bool cursor_init(cursor *c, const unsigned char *msg, int len);
// The record at the cursor, and the cursor past it; false where it is cut.
bool cursor_next(cursor *c, rr *r);
// The length of an address of type: 4, 16, else -1.
int rdata_length(unsigned type);
void add_address(addresses *out, const unsigned char *data, int len);
void add_fate(addresses *out, record_fate f);

} // namespace wire
} // namespace diagnosis

#endif
