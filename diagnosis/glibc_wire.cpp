// SPDX-License-Identifier: MIT
// DNS messages as glibc builds and reads them, in 2.36 and 2.41: the query
// of resolv/res_mkquery.c (with EDNS and trust-ad as the options ask),
// res_send.c's res_queriesmatch, and the answers as
// resolv/nss_dns/dns-host.c's getanswer_r and gaih_getanswer_slice take
// them: the records they follow, take and pass over, and why.

#include <string.h>

#include "wire.h"
#include "wire_cursor.h"

namespace diagnosis {
namespace wire {

int glibc_query(const char *name, int type, unsigned id, bool trust_ad, int edns,
                unsigned char *buf, int size)
{
	constexpr int question_fixed = 4, opt_size = 11;
	if (size < header_size + question_fixed + 1)
		return -1;
	memset(buf, 0, header_size);
	put16(buf, id);
	buf[2] = 0x01; // RD
	buf[3] = trust_ad ? 0x20 : 0;
	put16(buf + 4, 1);
	unsigned char wire_name[max_name + 1];
	const int n = name_pton(name, wire_name, sizeof wire_name);
	if (n < 0 || header_size + n + question_fixed > size)
		return -1;
	memcpy(buf + header_size, wire_name, static_cast<size_t>(n));
	int at = header_size + n;
	put16(buf + at, static_cast<unsigned>(type));
	put16(buf + at + 2, 1);
	at += question_fixed;
	if (edns <= 0)
		return at;
	if (at + opt_size > size)
		return -1;
	buf[at] = 0;
	put16(buf + at + 1, type_opt);
	put16(buf + at + 3, static_cast<unsigned>(edns < 512 ? 512 : edns));
	memset(buf + at + 5, 0, 6);
	put16(buf + 10, 1);
	return at + opt_size;
}

bool glibc_queries_match(const unsigned char *query, int qlen, const unsigned char *reply, int rlen)
{
	if (qlen < header_size || rlen < header_size)
		return false;
	if (get16(query + 4) != get16(reply + 4))
		return false;
	const unsigned char *cp = query + header_size;
	for (unsigned q = get16(query + 4); q > 0; q--) {
		unsigned char asked[max_name + 1];
		const int n = name_unpack(query, qlen, cp, asked, sizeof asked);
		if (n < 0 || query + qlen - (cp + n) < 4)
			return true;
		cp += n;
		const unsigned type = get16(cp), klass = get16(cp + 2);
		cp += 4;
		// Is it among the reply's questions?  One that cannot be read
		// ends the search, and glibc takes that for a match.
		const unsigned char *rp = reply + header_size;
		bool found = false;
		for (unsigned r = get16(reply + 4); r > 0 && !found; r--) {
			unsigned char got[max_name + 1];
			const int m = name_unpack(reply, rlen, rp, got, sizeof got);
			if (m < 0 || rp + m + 4 > reply + rlen)
				return true;
			rp += m;
			found = get16(rp) == type && get16(rp + 2) == klass && same_name(got, asked);
			rp += 4;
		}
		if (!found)
			return false;
	}
	return true;
}

parse_result glibc_answer(const unsigned char *msg, int len, int qtype, bool gaih, addresses *out)
{
	memset(out, 0, sizeof *out);
	cursor c;
	if (!cursor_init(&c, msg, len))
		return parse_result::broken;
	const unsigned char *qname_end = c.qname + name_length_uncompressed(c.qname, c.end);
	if (gaih)
		qtype = static_cast<int>(get16(qname_end));
	const unsigned ancount = get16(msg + 6);
	const bool nxdomain = (msg[3] & 0x0f) == 3;
	if (!gaih && (nxdomain || !binary_hnok(c.qname)))
		return parse_result::bad_qname;
	if (gaih && (ancount == 0 || !binary_hnok(c.qname)))
		return ancount == 0 ? parse_result::no_record : parse_result::bad_qname;
	unsigned char expected[max_name + 1];
	memcpy(expected, c.qname, static_cast<size_t>(qname_end - c.qname));
	for (unsigned k = ancount; k > 0; k--) {
		rr r;
		if (!cursor_next(&c, &r)) {
			add_fate(out, record_fate::broken);
			return parse_result::broken;
		}
		if (!gaih && r.klass != 1) {
			add_fate(out, record_fate::other_class);
			continue;
		}
		if (r.type == type_cname) {
			if (name_unpack(c.begin, len, r.rdata, expected, sizeof expected) < 0) {
				add_fate(out, record_fate::broken);
				return parse_result::broken;
			}
			out->cname = true;
			add_fate(out, record_fate::followed);
		} else if (static_cast<int>(r.type) == qtype) {
			if (!same_name(r.name, expected)) {
				out->other_owner++;
				add_fate(out, record_fate::other_owner);
				continue;
			}
			const bool fits = static_cast<int>(r.rdlength) == rdata_length(r.type);
			if (fits)
				add_address(out, r.rdata, static_cast<int>(r.rdlength));
			add_fate(out, fits ? record_fate::taken : record_fate::bad_length);
		} else {
			add_fate(out, record_fate::other_type);
		}
	}
	return out->count > 0 ? parse_result::ok : parse_result::no_record;
}

} // namespace wire
} // namespace diagnosis
