// SPDX-License-Identifier: MIT
// DNS messages for the reader's own queries (explain_resolver_report
// --here): built with the C library's res_mkquery, and their replies read
// with its dn_expand and dn_skipname.  A reply is outside input: it is
// read within its bounds, and one that is not a whole reply to the query
// that was sent is refused, never taken for an answer.

#ifndef DIAGNOSIS_DNS_H
#define DIAGNOSIS_DNS_H

#include <netinet/in.h>

namespace diagnosis {

// How a server answered one query, or why it did not.
enum class answer_kind {
	pending,         // not yet
	addresses,       // records of the type asked
	empty,           // NOERROR, with none
	nxdomain,        // the name does not exist
	servfail,        // the server failed the query
	refused,         // the server refused it
	other_status,    // another RCODE
	truncated,       // cut to fit UDP, with no address in what came
	no_answer,       // nothing came back in time
	nothing_listens, // the server's host refused the datagram or connection
	unreachable,     // no route to the server
};

// The longest query: a name of 255 bytes and the rest of the message.
constexpr int query_size = 512;

struct dns_answer {
	answer_kind kind;
	int rcode;
	bool truncated;                 // the TC bit
	int addresses;                  // records of the type asked
	int nat64;                      // of them, AAAA ones within 64:ff9b::/96
	char first[INET6_ADDRSTRLEN];   // the first of them
};

// Builds a query for the absolute name and type (ns_t_a or ns_t_aaaa) with
// the id given into buf; returns its length, or -1.
int make_query(const char *name, int type, unsigned id, unsigned char *buf, int size);

// Reads msg, len bytes that came in reply to query, into a.  Returns false
// where it is no whole reply to that query: another id or question, not a
// response, or records that run past its end.
bool read_answer(const unsigned char *query, int query_len, const unsigned char *msg, int len,
                 dns_answer *a);

// The words for an answer's kind: "NXDOMAIN", "no answer".
const char *kind_name(answer_kind k);

} // namespace diagnosis

#endif
