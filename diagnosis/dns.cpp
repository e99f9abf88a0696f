// SPDX-License-Identifier: MIT
// DNS messages: built by the reader's own builder and read as glibc reads
// them (wire.h), with no resolver state of the C library's.

#include "dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>

#include <string.h>

#include "wire.h"

namespace diagnosis {

namespace {

constexpr int header_size = 12;
constexpr unsigned char nat64_prefix[] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

answer_kind kind_of(const dns_answer &a)
{
	if (a.addresses > 0)
		return answer_kind::addresses;
	if (a.truncated)
		return answer_kind::truncated;
	switch (a.rcode) {
	case ns_r_noerror:
		return answer_kind::empty;
	case ns_r_nxdomain:
		return answer_kind::nxdomain;
	case ns_r_servfail:
		return answer_kind::servfail;
	case ns_r_refused:
		return answer_kind::refused;
	}
	return answer_kind::other_status;
}

// The addresses that glibc takes from the reply, for the query's type.
void take(const wire::addresses &w, int type, dns_answer *a)
{
	const int size = type == ns_t_a ? 4 : 16;
	for (int i = 0; i < w.count; i++) {
		if (w.family_len[i] != size)
			continue;
		if (a->addresses++ == 0)
			inet_ntop(size == 4 ? AF_INET : AF_INET6, w.addr[i], a->first, sizeof a->first);
		a->nat64 += size == 16 && memcmp(w.addr[i], nat64_prefix, sizeof nat64_prefix) == 0;
	}
}

} // namespace

int make_query(const char *name, int type, unsigned id, unsigned char *buf, int size)
{
	return wire::glibc_query(name, type, id, false, 0, buf, size);
}

bool read_answer(const unsigned char *query, int query_len, const unsigned char *msg, int len,
                 dns_answer *a)
{
	dns_answer read = {};
	read.kind = answer_kind::malformed;
	// glibc gives up on a server whose datagram is too short for a header,
	// whatever its id.
	if (len < header_size || query_len < header_size) {
		*a = read;
		return true;
	}
	if (memcmp(msg, query, 2) != 0)
		return false;
	read.rcode = msg[3] & 0x0f;
	read.truncated = (msg[2] & 0x02) != 0;
	// An error with no question, as some servers send REFUSED.
	const bool bare_error = len == header_size && wire::get16(msg + 4) == 0 &&
	                        (read.rcode == ns_r_servfail || read.rcode == ns_r_notimpl || read.rcode == ns_r_refused);
	if (!bare_error && !wire::glibc_queries_match(query, query_len, msg, len))
		return false;
	if ((msg[2] & 0x80) == 0) {
		*a = read;
		return true;
	}
	if (!bare_error) {
		// The question's type, past its name: an OPT record may follow it.
		const int name_len = wire::name_length_uncompressed(query + header_size, query + query_len);
		if (name_len < 0 || header_size + name_len + 4 > query_len) {
			*a = read;
			return true;
		}
		const unsigned type = wire::get16(query + header_size + name_len);
		wire::addresses w;
		const wire::parse_result got = wire::glibc_answer(msg, len, static_cast<int>(type), false, &w);
		// A reply cut to fit UDP may end within a record, as its TC bit says.
		if (got == wire::parse_result::broken && !read.truncated) {
			*a = read;
			return true;
		}
		take(w, static_cast<int>(type), &read);
	}
	read.kind = kind_of(read);
	*a = read;
	return true;
}

const char *kind_name(answer_kind k)
{
	switch (k) {
	case answer_kind::pending:
		return "not asked";
	case answer_kind::addresses:
		return "addresses";
	case answer_kind::empty:
		return "NOERROR, no address";
	case answer_kind::nxdomain:
		return "NXDOMAIN";
	case answer_kind::servfail:
		return "SERVFAIL";
	case answer_kind::refused:
		return "REFUSED";
	case answer_kind::other_status:
		return "another status";
	case answer_kind::truncated:
		return "truncated, no address";
	case answer_kind::no_answer:
		return "no answer";
	case answer_kind::nothing_listens:
		return "nothing listens";
	case answer_kind::unreachable:
		return "unreachable";
	case answer_kind::closed:
		return "closed with no reply";
	case answer_kind::malformed:
		return "malformed";
	case answer_kind::unsendable:
		return "never sent: no query can be made of the name";
	}
	return "?";
}

} // namespace diagnosis
