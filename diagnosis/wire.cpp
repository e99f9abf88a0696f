// SPDX-License-Identifier: MIT
// DNS messages, each library's way; see wire.h.  Every reading here is
// bounded by the message's length.

#include "wire.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace diagnosis {
namespace wire {

namespace {

void put16(unsigned char *p, unsigned v)
{
	p[0] = static_cast<unsigned char>(v >> 8);
	p[1] = static_cast<unsigned char>(v);
}

unsigned char ascii_upper(unsigned char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

} // namespace

int name_pton(const char *text, unsigned char *dst, size_t size)
{
	const unsigned char *src = reinterpret_cast<const unsigned char *>(text);
	unsigned char *bp = dst, *const eom = dst + size, *label = bp++;
	bool escaped = false;
	for (int c; (c = *src++) != 0;) {
		if (escaped) {
			if (c >= '0' && c <= '9') {
				int n = (c - '0') * 100;
				if ((c = *src++) == 0 || c < '0' || c > '9')
					return -1;
				n += (c - '0') * 10;
				if ((c = *src++) == 0 || c < '0' || c > '9')
					return -1;
				n += c - '0';
				if (n > 255)
					return -1;
				c = n;
			}
			escaped = false;
		} else if (c == '\\') {
			escaped = true;
			continue;
		} else if (c == '.') {
			const long l = bp - label - 1;
			if ((l & 0xc0) != 0 || label >= eom)
				return -1;
			*label = static_cast<unsigned char>(l);
			if (*src == '\0') {
				if (l != 0) {
					if (bp >= eom)
						return -1;
					*bp++ = '\0';
				}
				return bp - dst > max_name ? -1 : static_cast<int>(bp - dst);
			}
			if (l == 0 || *src == '.')
				return -1;
			label = bp++;
			continue;
		}
		if (bp >= eom)
			return -1;
		*bp++ = static_cast<unsigned char>(c);
	}
	if (escaped)
		return -1;
	const long l = bp - label - 1;
	if ((l & 0xc0) != 0 || label >= eom)
		return -1;
	*label = static_cast<unsigned char>(l);
	if (l != 0) {
		if (bp >= eom)
			return -1;
		*bp++ = '\0';
	}
	return bp - dst > max_name ? -1 : static_cast<int>(bp - dst);
}

namespace {

void put_label_byte(unsigned char c, char *out, size_t size, size_t *n)
{
	char b[5];
	if (c == '.' || c == '\\')
		snprintf(b, sizeof b, "\\%c", c);
	else if (c > ' ' && c < 0x7f)
		snprintf(b, sizeof b, "%c", c);
	else
		snprintf(b, sizeof b, "\\%03u", c);
	const size_t len = strlen(b);
	if (*n + len < size) {
		memcpy(out + *n, b, len + 1);
		*n += len;
	}
}

} // namespace

void wire_text(const unsigned char *name, char *out, size_t size)
{
	size_t n = 0;
	out[0] = '\0';
	if (name[0] == 0) {
		snprintf(out, size, ".");
		return;
	}
	for (const unsigned char *p = name; *p != 0; p += *p + 1) {
		if (p != name && n + 1 < size) {
			out[n++] = '.';
			out[n] = '\0';
		}
		for (int i = 1; i <= *p; i++)
			put_label_byte(p[i], out, size, &n);
	}
}

void presentation(const char *text, char *out, size_t size)
{
	size_t n = 0;
	out[0] = '\0';
	unsigned char w[max_name + 1];
	if (name_pton(text, w, sizeof w) < 0) {
		for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++) {
			if (*p != '.') {
				put_label_byte(*p, out, size, &n);
			} else if (n + 1 < size) {
				out[n++] = '.';
				out[n] = '\0';
			}
		}
		return;
	}
	wire_text(w, out, size);
}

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

int name_unpack(const unsigned char *msg, int len, const unsigned char *src, unsigned char *dst,
                size_t size)
{
	const unsigned char *const eom = msg + len, *srcp = src;
	unsigned char *dstp = dst, *const dstlim = dst + size;
	int consumed = -1;
	long checked = 0;
	if (srcp < msg || srcp >= eom)
		return -1;
	for (int n; (n = *srcp++) != 0;) {
		switch (n & 0xc0) {
		case 0:
			if (n >= 64 || n + 1 >= dstlim - dstp || n >= eom - srcp)
				return -1;
			checked += n + 1;
			*dstp++ = static_cast<unsigned char>(n);
			memcpy(dstp, srcp, static_cast<size_t>(n));
			dstp += n;
			srcp += n;
			break;
		case 0xc0: {
			if (srcp >= eom)
				return -1;
			if (consumed < 0)
				consumed = static_cast<int>(srcp - src + 1);
			const int target = (n & 0x3f) << 8 | *srcp;
			if (target >= eom - msg)
				return -1;
			srcp = msg + target;
			checked += 2;
			if (checked >= eom - msg)
				return -1;
			break;
		}
		default:
			return -1;
		}
		if (srcp >= eom)
			return -1;
	}
	*dstp = '\0';
	return consumed < 0 ? static_cast<int>(srcp - src) : consumed;
}

int name_length_uncompressed(const unsigned char *p, const unsigned char *end)
{
	const unsigned char *start = p;
	for (;;) {
		if (p == end)
			return -1;
		const unsigned char b = *p++;
		if (b == 0)
			return p - start > max_name ? -1 : static_cast<int>(p - start);
		if (b > 63 || b > end - p)
			return -1;
		p += b;
	}
}

bool same_name(const unsigned char *a, const unsigned char *b)
{
	while (*a != 0 && *b != 0) {
		if (*a != *b)
			return false;
		const int n = *a;
		a++;
		b++;
		for (int i = 0; i < n; i++, a++, b++)
			if (*a != *b && ascii_upper(*a) != ascii_upper(*b))
				return false;
	}
	return *a == 0 && *b == 0;
}

bool binary_hnok(const unsigned char *dn)
{
	if (dn[0] > 0 && dn[1] == '-')
		return false;
	while (*dn != 0) {
		const int n = *dn++;
		for (int i = 0; i < n; i++, dn++) {
			const unsigned char c = *dn;
			if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
			      c == '_'))
				return false;
		}
	}
	return true;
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

namespace {

struct cursor {
	const unsigned char *begin, *end, *current, *qname;
};

bool cursor_init(cursor *c, const unsigned char *msg, int len)
{
	c->begin = msg;
	c->end = msg + len;
	if (len < header_size || msg[4] != 0 || msg[5] != 1)
		return false;
	c->qname = msg + header_size;
	const int n = name_length_uncompressed(c->qname, c->end);
	if (n < 0 || c->end - (c->qname + n) < 4)
		return false;
	c->current = c->qname + n + 4;
	return true;
}

struct rr {
	unsigned char name[max_name + 1];
	unsigned type, klass, rdlength;
	const unsigned char *rdata;
};

bool cursor_next(cursor *c, rr *r)
{
	const int n = name_unpack(c->begin, static_cast<int>(c->end - c->begin), c->current, r->name, sizeof r->name);
	if (n < 0)
		return false;
	c->current += n;
	if (c->end - c->current < 10)
		return false;
	r->type = get16(c->current);
	r->klass = get16(c->current + 2);
	r->rdlength = get16(c->current + 8);
	c->current += 10;
	if (c->end - c->current < static_cast<long>(r->rdlength))
		return false;
	r->rdata = c->current;
	c->current += r->rdlength;
	return true;
}

int rdata_length(unsigned type)
{
	return type == type_a ? 4 : type == type_aaaa ? 16 : -1;
}

void add_address(addresses *out, const unsigned char *data, int len)
{
	if (out->count >= static_cast<int>(sizeof out->addr / sizeof out->addr[0]))
		return;
	memset(out->addr[out->count], 0, sizeof out->addr[0]);
	memcpy(out->addr[out->count], data, static_cast<size_t>(len));
	out->family_len[out->count] = len;
	out->count++;
}

void add_fate(addresses *out, record_fate f)
{
	if (out->fates < max_fates)
		out->fate[out->fates++] = f;
}

} // namespace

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

int musl_answer(const unsigned char *r, int rlen, int rrtype, bool v123, addresses *out)
{
	if (rlen < header_size)
		return -1;
	if ((r[3] & 15) != 0)
		return 0;
	const unsigned char *p = r + header_size;
	int qdcount = r[4] * 256 + r[5], ancount = r[6] * 256 + r[7];
	if (v123 && qdcount + ancount > 64)
		return -1;
	// Bytes past the reply read as the zeroes of musl's buffer.
	const auto at = [&](const unsigned char *q) -> unsigned { return q < r + rlen ? *q : 0; };
	// musl 1.2.3's test of a name's end, past which it gives up.
	const auto bad_end = [&](const unsigned char *q) {
		return at(q) > 193 || (at(q) == 193 && at(q + 1) > 254);
	};
	// Names are skipped a byte at a time over every byte of 1 to 127, as
	// musl skips them.
	while (qdcount-- > 0) {
		while (p - r < rlen && *p - 1u < 127)
			p++;
		if ((v123 && bad_end(p)) || p > r + rlen - 6)
			return -1;
		p += 5 + (at(p) != 0);
	}
	while (ancount-- > 0) {
		while (p - r < rlen && *p - 1u < 127)
			p++;
		if ((v123 && (bad_end(p) || p > r + rlen - 6)) || (!v123 && p > r + rlen - 12))
			return -1;
		p += 1 + (at(p) != 0);
		const int len = static_cast<int>(at(p + 8) * 256 + at(p + 9));
		if ((v123 && p + len > r + rlen) || (!v123 && len + 10 > r + rlen - p))
			return -1;
		// The type's low byte alone, as musl reads it.
		const int type = static_cast<int>(at(p + 1));
		if (v123 && out->count >= 48)
			return -1;
		record_fate fate = type == type_cname ? record_fate::canonical : record_fate::other_type;
		if (type == type_a || type == type_aaaa) {
			const bool counted = v123 || type == rrtype;
			if (counted && out->count < 48) {
				if ((type == type_a && len != 4) || (type == type_aaaa && len != 16)) {
					add_fate(out, record_fate::bad_length);
					return -1;
				}
				unsigned char data[16] = {0};
				for (int k = 0; k < len; k++)
					data[k] = static_cast<unsigned char>(at(p + 10 + k));
				add_address(out, data, len);
				fate = record_fate::taken;
			}
		}
		add_fate(out, fate);
		p += 10 + len;
	}
	return 0;
}

int answer_records(const unsigned char *msg, int len, answer_record *out, int max)
{
	cursor c;
	if (!cursor_init(&c, msg, len))
		return 0;
	int n = 0;
	for (unsigned k = get16(msg + 6); k > 0 && n < max; k--) {
		rr r;
		if (!cursor_next(&c, &r))
			break;
		answer_record &a = out[n++];
		wire_text(r.name, a.owner, sizeof a.owner);
		a.type = r.type;
		a.data[0] = '\0';
		unsigned char target[max_name + 1];
		if ((r.type == type_a && r.rdlength == 4) || (r.type == type_aaaa && r.rdlength == 16))
			inet_ntop(r.type == type_a ? AF_INET : AF_INET6, r.rdata, a.data, sizeof a.data);
		else if (r.type == type_cname && name_unpack(msg, len, r.rdata, target, sizeof target) >= 0)
			wire_text(target, a.data, sizeof a.data);
		else
			snprintf(a.data, sizeof a.data, "(%u bytes)", r.rdlength);
	}
	return n;
}

void type_text(unsigned type, char *out, size_t size)
{
	switch (type) {
	case type_a:
		snprintf(out, size, "A");
		return;
	case type_aaaa:
		snprintf(out, size, "AAAA");
		return;
	case type_cname:
		snprintf(out, size, "CNAME");
		return;
	case 2:
		snprintf(out, size, "NS");
		return;
	case 6:
		snprintf(out, size, "SOA");
		return;
	case type_opt:
		snprintf(out, size, "OPT");
		return;
	default:
		snprintf(out, size, "TYPE%u", type);
		return;
	}
}

} // namespace wire
} // namespace diagnosis
