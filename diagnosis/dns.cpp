// SPDX-License-Identifier: MIT
// DNS messages: built and read with the C library's routines, those that
// glibc 2.34 and later and musl both have in libc itself (ns_initparse and
// ns_parserr are in glibc's libresolv alone), so that the reader still
// links the C library alone.

#include "dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <resolv.h>

#include <string.h>
#include <strings.h>

namespace diagnosis {

namespace {

constexpr int header_size = 12;
// A record's type, class, TTL and length after its name; a question's
// type and class.
constexpr int fixed_size = 10, question_fixed_size = 4;
constexpr unsigned char nat64_prefix[] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

unsigned get16(const unsigned char *p)
{
	return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// The question of a message, its name expanded; returns the offset past
// it, or -1.
int read_question(const unsigned char *msg, int len, char *name, int name_size, unsigned *type,
                  unsigned *klass)
{
	if (len < header_size || get16(msg + 4) != 1)
		return -1;
	const int n = dn_expand(msg, msg + len, msg + header_size, name, name_size);
	if (n < 0 || header_size + n + question_fixed_size > len)
		return -1;
	const unsigned char *at = msg + header_size + n;
	*type = get16(at);
	*klass = get16(at + 2);
	return header_size + n + question_fixed_size;
}

// Reads the answer section's records from offset at on; false where one
// runs past the message's end.
bool read_records(const unsigned char *msg, int len, int at, unsigned type, dns_answer *a)
{
	for (unsigned count = get16(msg + 6); count > 0; count--) {
		const int n = dn_skipname(msg + at, msg + len);
		if (n < 0 || at + n + fixed_size > len)
			return false;
		at += n;
		const unsigned rtype = get16(msg + at), klass = get16(msg + at + 2);
		const int rdlength = static_cast<int>(get16(msg + at + 8));
		at += fixed_size;
		if (at + rdlength > len)
			return false;
		const int size = type == ns_t_a ? 4 : 16;
		if (rtype == type && klass == ns_c_in && rdlength == size) {
			if (a->addresses++ == 0)
				inet_ntop(type == ns_t_a ? AF_INET : AF_INET6, msg + at, a->first,
				          sizeof a->first);
			a->nat64 += type == ns_t_aaaa &&
			            memcmp(msg + at, nat64_prefix, sizeof nat64_prefix) == 0;
		}
		at += rdlength;
	}
	return true;
}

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

} // namespace

int make_query(const char *name, int type, unsigned id, unsigned char *buf, int size)
{
	const int n = res_mkquery(ns_o_query, name, ns_c_in, type, nullptr, 0, nullptr, buf, size);
	if (n < header_size)
		return -1;
	buf[0] = static_cast<unsigned char>(id >> 8);
	buf[1] = static_cast<unsigned char>(id);
	return n;
}

bool read_answer(const unsigned char *query, int query_len, const unsigned char *msg, int len,
                 dns_answer *a)
{
	char asked[NS_MAXDNAME], got[NS_MAXDNAME];
	unsigned type, klass, got_type, got_klass;
	if (read_question(query, query_len, asked, sizeof asked, &type, &klass) < 0)
		return false;
	const int at = read_question(msg, len, got, sizeof got, &got_type, &got_klass);
	// The QR bit, and the id, question and opcode of the query.
	if (at < 0 || (msg[2] & 0x80) == 0 || memcmp(msg, query, 2) != 0 ||
	    (msg[2] & 0x78) != (query[2] & 0x78) || got_type != type || got_klass != klass ||
	    strcasecmp(asked, got) != 0)
		return false;
	dns_answer read = {};
	read.rcode = msg[3] & 0x0f;
	read.truncated = (msg[2] & 0x02) != 0;
	// A reply cut to fit UDP may end within a record, as its TC bit says.
	if (!read_records(msg, len, at, type, &read) && !read.truncated)
		return false;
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
	}
	return "?";
}

} // namespace diagnosis
