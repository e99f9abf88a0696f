// SPDX-License-Identifier: MIT
// DNS messages for the reader's own queries (explain_resolver_report
// --here): built as glibc's res_mkquery builds them, by the reader's own
// builder (wire.h), so that no resolver state of the C library's is made
// or read; their replies read as glibc reads them.  A reply is outside
// input: it is read within its bounds; one that came from the server for
// the query that was sent and cannot be read is taken as malformed, as the
// library gives up on it at once, and one for another query is passed
// over, as the library passes it over and waits on.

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
	closed,          // TCP: the server closed the connection, or reset it, with no reply
	malformed,       // a reply that cannot be read: too short, no QR bit, records cut or looping
	unsendable,      // never sent: the name makes no query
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
// the id given into buf; returns its length, or -1 where the name makes no
// query (a label over 63 bytes, an empty one, over 255 bytes in all).
int make_query(const char *name, int type, unsigned id, unsigned char *buf, int size);

// Reads msg, len bytes that came from the server asked query, into a.
// Returns false where it is a reply to another query (another id or
// question); a message that cannot be read is a.kind malformed.
bool read_answer(const unsigned char *query, int query_len, const unsigned char *msg, int len,
                 dns_answer *a);

// The words for an answer's kind: "NXDOMAIN", "no answer".
const char *kind_name(answer_kind k);

} // namespace diagnosis

#endif
