// SPDX-License-Identifier: MIT
// systemd-resolved asked as its NSS module resolve asks it: over varlink,
// io.systemd.Resolve.ResolveHostname, a JSON call ended by a NUL byte.  The
// reply is outside input, read within its bounds.  The C library's headers
// alone.

#ifndef DIAGNOSIS_VARLINK_H
#define DIAGNOSIS_VARLINK_H

#include <stddef.h>

namespace diagnosis {

constexpr int max_resolved_addresses = 48;
constexpr size_t error_id_size = 96;

struct resolved_reply {
	bool connected; // false: nothing to talk to (error says why)
	int error;      // errno of the connection, where it failed
	char error_id[error_id_size]; // the reply's error, or ""
	int count;
	int family[max_resolved_addresses];
	unsigned char addr[max_resolved_addresses][16];
	int ifindex[max_resolved_addresses];
	bool bad;       // a reply resolve could not read
};

// Asks resolved for name (family 0: both, as gethostbyname4_r asks) within
// ms milliseconds.
void ask_resolved(const char *name, int family, int ms, resolved_reply *out);

// Reads a reply's JSON (len bytes) into out; false where it is no reply
// that resolve reads.
bool read_resolved_reply(const char *json, size_t len, resolved_reply *out);

} // namespace diagnosis

#endif
