// SPDX-License-Identifier: MIT
// DNS names and messages as both libraries share them: names in text and
// on the wire, the records of an answer a step shows, and the types'
// names; each library's own queries and readings of answers are in
// glibc_wire.cpp and musl_wire.cpp.  Every reading is bounded by the
// message's length.

#include "wire.h"
#include "wire_cursor.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace diagnosis {
namespace wire {

namespace {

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
