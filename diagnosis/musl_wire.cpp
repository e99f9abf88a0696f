// SPDX-License-Identifier: MIT
// DNS messages as musl builds and reads them, in 1.2.3 and 1.2.5: the
// query of src/network/res_mkquery.c, and the answers as dns_parse.c walks
// them for lookup_name.c's dns_parse_callback, with 1.2.3's limits and its
// reading of every address record whatever the query's type.

#include <string.h>

#include "wire.h"
#include "wire_cursor.h"

namespace diagnosis {
namespace wire {

int musl_query(const char *dname, int type, unsigned id, bool v123, unsigned char *buf, int size)
{
	size_t l = strnlen(dname, 255);
	if (l > 0 && dname[l - 1] == '.')
		l--;
	if (!v123 && l > 0 && dname[l - 1] == '.')
		return -1;
	const size_t n = 17 + l + (l > 0);
	if (l > 253 || size < static_cast<int>(n) || type > 255)
		return -1;
	unsigned char q[280];
	memset(q, 0, n);
	q[2] = 1;
	q[5] = 1;
	memcpy(q + 13, dname, l);
	size_t i = 13;
	for (size_t j; q[i] != 0; i = j + 1) {
		for (j = i; q[j] != 0 && q[j] != '.'; j++) {
		}
		if (j - i - 1u > 62u)
			return -1;
		q[i - 1] = static_cast<unsigned char>(j - i);
	}
	q[i + 1] = static_cast<unsigned char>(type);
	q[i + 3] = 1;
	put16(q, id);
	memcpy(buf, q, n);
	return static_cast<int>(n);
}

namespace {

// Bytes past the reply read as the zeroes of musl's buffer.
unsigned byte_at(const unsigned char *r, int rlen, const unsigned char *q)
{
	return q < r + rlen ? *q : 0;
}

// lookup_name.c's dns_parse_callback for the record at p, of type (its
// low byte, as musl reads it) and len bytes: an address taken where it
// counts and there is room; -1 for an address of the wrong length.
int take_record(const unsigned char *r, int rlen, const unsigned char *p, int type, int len, bool counted,
                addresses *out)
{
	record_fate fate = type == type_cname ? record_fate::canonical : record_fate::other_type;
	if ((type == type_a || type == type_aaaa) && counted && out->count < 48) {
		if ((type == type_a && len != 4) || (type == type_aaaa && len != 16)) {
			add_fate(out, record_fate::bad_length);
			return -1;
		}
		unsigned char data[16] = {0};
		for (int k = 0; k < len; k++)
			data[k] = static_cast<unsigned char>(byte_at(r, rlen, p + 10 + k));
		add_address(out, data, len);
		fate = record_fate::taken;
	}
	add_fate(out, fate);
	return 0;
}

// Names are skipped a byte at a time over every byte of 1 to 127, as
// musl skips them.
const unsigned char *skip_labels(const unsigned char *r, int rlen, const unsigned char *p)
{
	while (p - r < rlen && *p - 1u < 127)
		p++;
	return p;
}

// 1.2.3's dns_parse: at most 64 records, a name's end tested as 1.2.3
// tests it, every address counted whatever the query's type, at most 48.
int answer_1_2_3(const unsigned char *r, int rlen, addresses *out)
{
	const unsigned char *p = r + header_size;
	int qdcount = r[4] * 256 + r[5], ancount = r[6] * 256 + r[7];
	if (qdcount + ancount > 64)
		return -1;
	const auto bad_end = [&](const unsigned char *q) {
		return byte_at(r, rlen, q) > 193 || (byte_at(r, rlen, q) == 193 && byte_at(r, rlen, q + 1) > 254);
	};
	while (qdcount-- > 0) {
		p = skip_labels(r, rlen, p);
		if (bad_end(p) || p > r + rlen - 6)
			return -1;
		p += 5 + (byte_at(r, rlen, p) != 0);
	}
	while (ancount-- > 0) {
		p = skip_labels(r, rlen, p);
		if (bad_end(p) || p > r + rlen - 6)
			return -1;
		p += 1 + (byte_at(r, rlen, p) != 0);
		const int len = static_cast<int>(byte_at(r, rlen, p + 8) * 256 + byte_at(r, rlen, p + 9));
		if (p + len > r + rlen || out->count >= 48)
			return -1;
		if (take_record(r, rlen, p, static_cast<int>(byte_at(r, rlen, p + 1)), len, true, out) < 0)
			return -1;
		p += 10 + len;
	}
	return 0;
}

// 1.2.4's dns_parse: each record's bounds checked whole, and only the
// addresses of the query's own type counted.
int answer_1_2_4(const unsigned char *r, int rlen, int rrtype, addresses *out)
{
	const unsigned char *p = r + header_size;
	int qdcount = r[4] * 256 + r[5], ancount = r[6] * 256 + r[7];
	while (qdcount-- > 0) {
		p = skip_labels(r, rlen, p);
		if (p > r + rlen - 6)
			return -1;
		p += 5 + (byte_at(r, rlen, p) != 0);
	}
	while (ancount-- > 0) {
		p = skip_labels(r, rlen, p);
		if (p > r + rlen - 12)
			return -1;
		p += 1 + (byte_at(r, rlen, p) != 0);
		const int len = static_cast<int>(byte_at(r, rlen, p + 8) * 256 + byte_at(r, rlen, p + 9));
		if (len + 10 > r + rlen - p)
			return -1;
		const int type = static_cast<int>(byte_at(r, rlen, p + 1));
		if (take_record(r, rlen, p, type, len, type == rrtype, out) < 0)
			return -1;
		p += 10 + len;
	}
	return 0;
}

} // namespace

int musl_answer(const unsigned char *r, int rlen, int rrtype, bool v123, addresses *out)
{
	if (rlen < header_size)
		return -1;
	if ((r[3] & 15) != 0)
		return 0;
	return v123 ? answer_1_2_3(r, rlen, out) : answer_1_2_4(r, rlen, rrtype, out);
}

} // namespace wire
} // namespace diagnosis
