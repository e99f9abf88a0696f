// SPDX-License-Identifier: MIT
// The watch's light probe, between its runs: a name looked up as the C
// libraries look it up for AF_UNSPEC, A and AAAA sent together from one
// socket to each server in turn, each try waiting the library's time-out,
// through the search list as ndots orders it, and each family's query
// timed.  A reply that never comes while the server answered the other
// family at once (the signature of a reply lost in flight, as conntrack's
// race of A and AAAA from one socket loses one) is asked again alone, and
// counted where that is answered.  glibc itself, after such a time-out,
// asks both again one after the other (the race world's test holds it); the
// probe asks the one alone so that the answer tells a lost reply from a
// server that drops the type.

#ifndef DIAGNOSIS_PROBE_H
#define DIAGNOSIS_PROBE_H

#include <stddef.h>

#include "files.h"
#include "report.h"

namespace diagnosis {

// One family's query of a lookup: the server that gave its last answer,
// or that was asked last; its seconds from the lookup's start; the
// getaddrinfo error that its answer means for that family ("" for none).
struct probe_query {
	char server[sizeof(name_server{}.text)];
	bool ipv6;
	double seconds;
	const char *error_type;
};

// What a lookup of a name came to: its two families' queries, and the
// servers whose reply was lost while they answered the other family.
struct probe_lookup {
	probe_query queries[2]; // A, then AAAA
	int lost_count;
	char lost[library_max_servers * 4][sizeof(name_server{}.text)];
};

// Looks name up as the library of rc looks it up, waiting rc's time-outs
// at most: what it came to into out.  nodata_error is the error that the
// library gives a name with no address of the family ("EAI_NODATA", or
// "EAI_NONAME" for musl 1.2.3).
void probe_lookup_name(const resolv_conf &rc, const char *name, const char *nodata_error, probe_lookup *out);

} // namespace diagnosis

#endif
