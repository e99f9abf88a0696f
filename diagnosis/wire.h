// SPDX-License-Identifier: MIT
// DNS messages as each C library builds and reads them: queries built by
// a builder of the reader's own (no res_mkquery, whose res_init would read
// resolv.conf behind the reader's back), glibc's and musl's way, and
// replies read within their bounds, glibc's and musl's way.  A reply is
// outside input: nothing here reads past its end.

#ifndef DIAGNOSIS_WIRE_H
#define DIAGNOSIS_WIRE_H

#include <stddef.h>

namespace diagnosis {
namespace wire {

constexpr int header_size = 12;
constexpr int max_name = 255;     // a name in wire format, with its root
constexpr int type_a = 1, type_cname = 5, type_aaaa = 28, type_opt = 41;
constexpr int edns_size = 1200;   // what glibc advertises

inline void put16(unsigned char *p, unsigned v)
{
	p[0] = static_cast<unsigned char>(v >> 8);
	p[1] = static_cast<unsigned char>(v);
}

inline unsigned get16(const unsigned char *p)
{
	return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// glibc's ns_name_pton: text, with \. and \DDD escapes, into a wire name
// of at most size bytes; its length, or -1.
int name_pton(const char *text, unsigned char *dst, size_t size);

// A name as a query carries it, in presentation form: the wire name's
// labels apart by dots, '.' and '\\' escaped with '\\', and any byte that is
// no printable ASCII as \DDD ("a\\013b.example"); the root is ".".  Where
// the text makes no wire name, its bytes so escaped.
void presentation(const char *text, char *out, size_t size);

// A query as glibc's res_nmkquery makes it: id, RD, AD where trust-ad, one
// question; with an OPT record of edns bytes where edns > 0.  Its length,
// or -1 where glibc refuses the name.
int glibc_query(const char *name, int type, unsigned id, bool trust_ad, int edns,
                unsigned char *buf, int size);

// A query as musl's res_mkquery makes it (its AD bit cleared, as
// name_from_dns clears it); its length, or -1 where musl refuses it.
int musl_query(const char *name, int type, unsigned id, bool v123, unsigned char *buf, int size);

// glibc's ns_name_unpack: the name at src of msg (len bytes), pointers
// followed, into a wire name of size bytes; bytes consumed at src, or -1.
int name_unpack(const unsigned char *msg, int len, const unsigned char *src, unsigned char *dst,
                size_t size);

// The length of an uncompressed name at p, within end; or -1.
int name_length_uncompressed(const unsigned char *p, const unsigned char *end);

// Whether two wire names are the same, letters of either case alike.
bool same_name(const unsigned char *a, const unsigned char *b);

// glibc's res_hnok of a wire name: letters, digits, '-' and '_', and no
// '-' first.
bool binary_hnok(const unsigned char *wire);

// glibc's check of a reply against its query: the same questions (a reply
// whose question cannot be read passes, as in glibc).
bool glibc_queries_match(const unsigned char *query, int qlen, const unsigned char *reply, int rlen);

// The address records that glibc's nss_dns takes from a reply, for a
// lookup of qtype: in order, those whose owner is the question's name or
// the target of a CNAME before them, of the type's length.
enum class parse_result { ok, bad_qname, no_record, broken };

// What a library did with a record of a reply's answer section.
enum class record_fate : unsigned char {
	taken,       // an address it keeps
	followed,    // a CNAME whose target it reads on for (glibc)
	canonical,   // a CNAME whose target it keeps as the name's canonical one alone (musl)
	other_owner, // of the type, for another name than the one asked
	other_type,  // of another type, passed over
	other_class, // not IN, passed over
	bad_length,  // an address record of the wrong length
	broken,      // it cannot be read: the library reads no further
	unread,      // past where the library stopped reading
};
constexpr int max_fates = 64;

struct addresses {
	unsigned char addr[48][16];
	int count;
	int family_len[48];
	bool cname;          // a CNAME was followed
	int other_owner;     // records of the type for another name, passed over
	// What the library did with each record of the answer section, in
	// order: as many as it read, up to max_fates.
	record_fate fate[max_fates];
	int fates;
};
// getanswer_r (gethostbyname3): nxdomain_or_bad: the name is no host name
// or NXDOMAIN.  gaih_getanswer_slice (gethostbyname4): ancount 0 is
// no_record.
parse_result glibc_answer(const unsigned char *msg, int len, int qtype, bool gaih, addresses *out);

// musl's __dns_parse of a reply, with name_from_dns's callback: the
// records of rrtype in the answer section (1.2.3: of either type),
// whoever they are for; -1 where it stops at a broken record (what came
// before is kept).
int musl_answer(const unsigned char *msg, int len, int rrtype, bool v123, addresses *out);

// A record of a reply's answer section in words: its owner, type and
// data ("192.0.2.1", a CNAME's target), each cut to its room.
struct answer_record {
	char owner[96];
	unsigned type;
	char data[96];
};

// The records of msg's answer section, in order, at most max into out;
// how many could be read (a broken one ends them).
int answer_records(const unsigned char *msg, int len, answer_record *out, int max);

// A wire name as text: its labels apart by dots, escaped as presentation
// escapes them.
void wire_text(const unsigned char *name, char *out, size_t size);

// A type's mnemonic: "A", "CNAME", or "TYPE65".
void type_text(unsigned type, char *out, size_t size);

} // namespace wire
} // namespace diagnosis

#endif
