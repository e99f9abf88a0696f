// SPDX-License-Identifier: MIT
// The replay's driver: the machine's files read once, each case walked in
// the report's order by its library, the addresses sorted as the library
// sorts them and capped as resolve_host caps them, and the outcome set
// against the report's.

#include "replay_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"

namespace diagnosis {

void add_found(address_list *l, int family, const unsigned char *addr, unsigned scope)
{
	if (l->count == max_found) {
		l->dropped = true;
		return;
	}
	found_address &a = l->a[l->count++];
	a.family = family;
	memset(a.addr, 0, sizeof a.addr);
	memcpy(a.addr, addr, family == AF_INET ? 4 : 16);
	a.scope = scope;
}

int new_step(replay *r, step_source source)
{
	if (r->step_count == max_steps) {
		r->steps_dropped = true;
		return -1;
	}
	replay_step &s = r->steps[r->step_count];
	memset(&s, 0, sizeof s);
	s.source = source;
	s.server = -1;
	return r->step_count++;
}

replay_step *step_at(replay *r, int i)
{
	return i >= 0 && i < r->step_count ? &r->steps[i] : nullptr;
}

void endpoint_text(const sockaddr_storage &ss, char *out, size_t size)
{
	char text[INET6_ADDRSTRLEN] = "?";
	if (ss.ss_family == AF_INET6) {
		const sockaddr_in6 &in = reinterpret_cast<const sockaddr_in6 &>(ss);
		inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
		snprintf(out, size, "[%s]:%u", text, ntohs(in.sin6_port));
		return;
	}
	const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(ss);
	inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
	snprintf(out, size, "%s:%u", text, ntohs(in.sin_port));
}

void record_reply(replay *r, int i, const unsigned char *msg, int len, const wire::addresses &read, const char *from)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr || len < wire::header_size)
		return;
	s->replied = true;
	s->header[0] = msg[2];
	s->header[1] = msg[3];
	if (from != nullptr)
		snprintf(s->from, sizeof s->from, "%s", from);
	else if (s->server >= 0 && s->server < r->server_count)
		endpoint_text(r->servers[s->server].addr, s->from, sizeof s->from);
	wire::answer_record listed[wire::max_fates];
	const int n = wire::answer_records(msg, len, listed, wire::max_fates);
	s->first_record = r->record_count;
	s->record_count = 0;
	for (int k = 0; k < n; k++) {
		if (r->record_count == max_records) {
			r->records_dropped = true;
			break;
		}
		reply_record &rec = r->records[r->record_count++];
		rec.r = listed[k];
		rec.fate = k < read.fates ? read.fate[k] : wire::record_fate::unread;
		s->record_count++;
	}
}

int hosts_step(replay *r, hosts_use use, int line)
{
	const int i = new_step(r, step_source::files);
	replay_step *s = step_at(r, i);
	if (s != nullptr) {
		s->use = use;
		s->line = line;
	}
	return i;
}

void step_say(replay *r, int i, const char *format, ...)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	va_list ap;
	va_start(ap, format);
	vsnprintf(s->text, sizeof s->text, format, ap);
	va_end(ap);
}

void step_add(replay *r, int i, const char *format, ...)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	const size_t len = strlen(s->text);
	va_list ap;
	va_start(ap, format);
	vsnprintf(s->text + len, sizeof s->text - len, format, ap);
	va_end(ap);
}

void address_text(const found_address &a, char *out, size_t size)
{
	if (inet_ntop(a.family, a.addr, out, static_cast<socklen_t>(size)) == nullptr) {
		out[0] = '\0';
		return;
	}
	if (a.family != AF_INET6 || a.scope == 0)
		return;
	const bool link_local = a.addr[0] == 0xfe && (a.addr[1] & 0xc0) == 0x80;
	const bool mc_local = a.addr[0] == 0xff && (a.addr[1] & 0xf) == 2;
	char scope[IF_NAMESIZE + 1];
	const size_t len = strlen(out);
	if ((link_local || mc_local) && if_indextoname(a.scope, scope) != nullptr)
		snprintf(out + len, size - len, "%%%s", scope);
	else
		snprintf(out + len, size - len, "%%%u", a.scope);
}

// --- sorting ---

namespace {

// An interface address of the machine's, as glibc's __check_pf reads them
// from the kernel.
struct if_address {
	unsigned char addr[16]; // IPv4 ones mapped
	int prefixlen;
	unsigned index;
	bool deprecated;
};

constexpr int max_if_addresses = max_kernel_addresses;

// The machine's addresses, where one is IPv6 and not loopback, as glibc
// keeps them; none otherwise.
int interface_addresses(const replay_machine &m, if_address *out)
{
	const kernel_address *all = m.addresses;
	const int count = m.address_count;
	static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	bool seen_ipv6 = false;
	for (int i = 0; i < count; i++) {
		const kernel_address &k = all[i];
		const unsigned char *address = k.has_address ? k.address : k.local;
		if_address &o = out[i];
		memset(o.addr, 0, sizeof o.addr);
		if (k.family == AF_INET) {
			o.addr[10] = o.addr[11] = 0xff;
			memcpy(o.addr + 12, address, 4);
		} else {
			memcpy(o.addr, address, 16);
			seen_ipv6 |= memcmp(o.addr, loop6, 16) != 0;
		}
		o.prefixlen = k.prefixlen;
		o.index = k.index;
		o.deprecated = (k.flags & (ifa_flag_deprecated | ifa_flag_optimistic)) != 0;
	}
	return seen_ipv6 ? count : 0;
}

struct sort_entry6 {
	found_address dest;
	sockaddr_in6 source; // IPv4 ones as sockaddr_in, in the same storage
	bool got_source;
	bool deprecated;
	int prefixlen;
	unsigned index;
	int order;
};

void as_sockaddr(const found_address &a, sockaddr_storage *ss, socklen_t *len)
{
	memset(ss, 0, sizeof *ss);
	if (a.family == AF_INET) {
		sockaddr_in *in = reinterpret_cast<sockaddr_in *>(ss);
		in->sin_family = AF_INET;
		memcpy(&in->sin_addr, a.addr, 4);
		*len = sizeof *in;
	} else {
		sockaddr_in6 *in = reinterpret_cast<sockaddr_in6 *>(ss);
		in->sin6_family = AF_INET6;
		memcpy(&in->sin6_addr, a.addr, 16);
		in->sin6_scope_id = a.scope;
		*len = sizeof *in;
	}
}

// The address as IPv6, IPv4 mapped, as glibc's match_prefix sees it.
void mapped(int family, const unsigned char *addr, unsigned char *out)
{
	memset(out, 0, 16);
	if (family == AF_INET) {
		out[10] = out[11] = 0xff;
		memcpy(out + 12, addr, 4);
	} else {
		memcpy(out, addr, 16);
	}
}

int scope_of(const gai_conf &g, int family, const unsigned char *addr)
{
	if (family == AF_INET6) {
		if (addr[0] == 0xff)
			return addr[1] & 0xf;
		static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
		if ((addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80) || memcmp(addr, loop6, 16) == 0)
			return 2;
		if (addr[0] == 0xfe && (addr[1] & 0xc0) == 0xc0)
			return 5;
		return 14;
	}
	in_addr_t a;
	memcpy(&a, addr, 4);
	for (int i = 0; i < g.scope_count; i++)
		if ((a & g.scopes[i].netmask) == g.scopes[i].addr)
			return g.scopes[i].scope;
	return 14;
}

int fls32(unsigned a)
{
	int n = 0;
	for (unsigned mask = 1u << 31; n < 32; mask >>= 1, ++n)
		if ((a & mask) != 0)
			break;
	return n;
}

unsigned word32(const unsigned char *p)
{
	return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 |
	       static_cast<unsigned>(p[2]) << 8 | p[3];
}

// rfc3484_sort's comparison.
int compare(const gai_conf &g, const sort_entry6 &a1, const sort_entry6 &a2)
{
	if (a1.got_source != a2.got_source)
		return a1.got_source ? -1 : 1;
	const unsigned char *s1 = reinterpret_cast<const unsigned char *>(&a1.source.sin6_addr);
	const unsigned char *s2 = reinterpret_cast<const unsigned char *>(&a2.source.sin6_addr);
	const int sf1 = a1.dest.family == AF_INET ? AF_INET : AF_INET6;
	const int sf2 = a2.dest.family == AF_INET ? AF_INET : AF_INET6;
	const int d1_scope = scope_of(g, a1.dest.family, a1.dest.addr), d2_scope = scope_of(g, a2.dest.family, a2.dest.addr);
	if (a1.got_source) {
		const int s1_scope = scope_of(g, sf1, s1), s2_scope = scope_of(g, sf2, s2);
		if (d1_scope == s1_scope && d2_scope != s2_scope)
			return -1;
		if (d1_scope != s1_scope && d2_scope == s2_scope)
			return 1;
		if (!a1.deprecated && a2.deprecated)
			return -1;
		if (a1.deprecated && !a2.deprecated)
			return 1;
		unsigned char m1[16], m2[16], ms1[16], ms2[16];
		mapped(a1.dest.family, a1.dest.addr, m1);
		mapped(a2.dest.family, a2.dest.addr, m2);
		mapped(sf1, s1, ms1);
		mapped(sf2, s2, ms2);
		const int l1 = gai_match(g.labels, g.label_count, m1, 0x7fffffff);
		const int ls1 = gai_match(g.labels, g.label_count, ms1, 0x7fffffff);
		const int l2 = gai_match(g.labels, g.label_count, m2, 0x7fffffff);
		const int ls2 = gai_match(g.labels, g.label_count, ms2, 0x7fffffff);
		if (l1 == ls1 && l2 != ls2)
			return -1;
		if (l1 != ls1 && l2 == ls2)
			return 1;
	}
	unsigned char m1[16], m2[16];
	mapped(a1.dest.family, a1.dest.addr, m1);
	mapped(a2.dest.family, a2.dest.addr, m2);
	const int p1 = gai_match(g.precedence, g.precedence_count, m1, 0);
	const int p2 = gai_match(g.precedence, g.precedence_count, m2, 0);
	if (p1 > p2)
		return -1;
	if (p1 < p2)
		return 1;
	if (d1_scope < d2_scope)
		return -1;
	if (d1_scope > d2_scope)
		return 1;
	if (a1.got_source && a1.dest.family == a2.dest.family) {
		int bit1 = 0, bit2 = 0;
		if (a1.dest.family == AF_INET) {
			const unsigned d1 = word32(a1.dest.addr), d2 = word32(a2.dest.addr);
			const unsigned src1 = word32(s1), src2 = word32(s2);
			// glibc shifts by 32 where it knows no prefix: no bit moves, on
			// the machines it runs on, and the mask is all ones.
			const unsigned mask1 = a1.prefixlen == 0 ? 0xffffffffu : 0xffffffffu << (32 - a1.prefixlen);
			const unsigned mask2 = a2.prefixlen == 0 ? 0xffffffffu : 0xffffffffu << (32 - a2.prefixlen);
			if ((src1 & mask1) == (d1 & mask1))
				bit1 = fls32(d1 ^ src1);
			if ((src2 & mask2) == (d2 & mask2))
				bit2 = fls32(d2 ^ src2);
		} else {
			int i = 0;
			for (; i < 4; i++)
				if (word32(a1.dest.addr + 4 * i) != word32(s1 + 4 * i) ||
				    word32(a2.dest.addr + 4 * i) != word32(s2 + 4 * i))
					break;
			if (i < 4) {
				bit1 = fls32(word32(a1.dest.addr + 4 * i) ^ word32(s1 + 4 * i));
				bit2 = fls32(word32(a2.dest.addr + 4 * i) ^ word32(s2 + 4 * i));
			}
		}
		if (bit1 > bit2)
			return -1;
		if (bit1 < bit2)
			return 1;
	}
	return a1.order < a2.order ? -1 : 1;
}

sort_entry6 entries[max_found];

} // namespace

void glibc_sort(const replay_machine &m, address_list *l, int *errno_left)
{
	const gai_conf &g = m.gai_tables;
	if (l->count < 2)
		return;
	if_address ifs[max_if_addresses];
	const int nifs = interface_addresses(m, ifs);
	for (int i = 0; i < l->count; i++) {
		sort_entry6 &e = entries[i];
		memset(&e, 0, sizeof e);
		e.dest = l->a[i];
		e.order = i;
		e.index = 0xffffffffu;
		sockaddr_storage dst;
		socklen_t dlen;
		as_sockaddr(e.dest, &dst, &dlen);
		const int fd = socket(e.dest.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_IP);
		if (fd < 0)
			*errno_left = errno;
		sockaddr_storage src;
		socklen_t slen = sizeof src;
		const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&dst), dlen) == 0;
		if (fd >= 0 && !connected)
			*errno_left = errno;
		if (connected && getsockname(fd, reinterpret_cast<sockaddr *>(&src), &slen) == 0) {
			e.got_source = true;
			unsigned char key[16];
			if (src.ss_family == AF_INET) {
				const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(src);
				memcpy(&e.source.sin6_addr, &in.sin_addr, 4);
				// The loopback interface's address stands for any of 127/8.
				unsigned char v4[4];
				memcpy(v4, &in.sin_addr, 4);
				if (v4[0] == 127) {
					v4[1] = v4[2] = 0;
					v4[3] = 1;
				}
				mapped(AF_INET, v4, key);
			} else {
				const sockaddr_in6 &in = reinterpret_cast<const sockaddr_in6 &>(src);
				e.source.sin6_addr = in.sin6_addr;
				memcpy(key, &in.sin6_addr, 16);
			}
			for (int k = 0; k < nifs; k++)
				if (memcmp(ifs[k].addr, key, 16) == 0) {
					e.deprecated = ifs[k].deprecated;
					e.prefixlen = ifs[k].prefixlen;
					e.index = ifs[k].index;
				}
		}
		if (fd >= 0)
			close(fd);
	}
	// glibc's qsort of a total order: any stable sort gives its order.
	for (int i = 1; i < l->count; i++) {
		const sort_entry6 x = entries[i];
		int j = i;
		for (; j > 0 && compare(g, x, entries[j - 1]) < 0; j--)
			entries[j] = entries[j - 1];
		entries[j] = x;
	}
	for (int i = 0; i < l->count; i++)
		l->a[i] = entries[i].dest;
}

namespace {

struct musl_policy {
	unsigned char addr[16];
	unsigned char len, mask, prec, label;
};

const musl_policy policies[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 15, 0xff, 50, 0},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 11, 0xff, 35, 4},
    {{0x20, 2}, 1, 0xff, 30, 2},
    {{0x20, 1}, 3, 0xff, 5, 5},
    {{0xfc}, 0, 0xfe, 3, 13},
    {{0}, 0, 0, 40, 1},
};

const musl_policy &policy_of(const unsigned char *a)
{
	for (const musl_policy &p : policies) {
		if (memcmp(a, p.addr, p.len) != 0)
			continue;
		if ((a[p.len] & p.mask) != p.addr[p.len])
			continue;
		return p;
	}
	return policies[sizeof policies / sizeof policies[0] - 1];
}

int musl_scope(const unsigned char *a)
{
	static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	if (a[0] == 0xff)
		return a[1] & 15;
	if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
		return 2;
	if (memcmp(a, loop6, 16) == 0)
		return 2;
	if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)
		return 5;
	return 14;
}

int musl_prefixmatch(const unsigned char *s, const unsigned char *d)
{
	int i = 0;
	for (; i < 128 && !((s[i / 8] ^ d[i / 8]) & (128 >> (i % 8))); i++) {
	}
	return i;
}

} // namespace

void musl_sort(int family, address_list *l)
{
	if (l->count < 2 || family == AF_INET)
		return;
	int i = 0;
	while (i < l->count && l->a[i].family == AF_INET)
		i++;
	if (i == l->count)
		return;
	int keys[max_found];
	for (i = 0; i < l->count; i++) {
		const found_address &a = l->a[i];
		unsigned char da6[16];
		mapped(a.family, a.addr, da6);
		const musl_policy &dp = policy_of(da6);
		const int dscope = musl_scope(da6);
		int key = 0, prefixlen = 0;
		sockaddr_storage da, sa;
		socklen_t dalen, salen = sizeof sa;
		as_sockaddr(a, &da, &dalen);
		reinterpret_cast<sockaddr_in &>(da).sin_port = 65535;
		const int fd = socket(a.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
		if (fd >= 0) {
			if (connect(fd, reinterpret_cast<sockaddr *>(&da), dalen) == 0) {
				key |= 0x40000000;
				if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &salen) == 0) {
					unsigned char sa6[16];
					if (a.family == AF_INET)
						mapped(AF_INET, reinterpret_cast<unsigned char *>(&reinterpret_cast<sockaddr_in &>(sa).sin_addr), sa6);
					else
						memcpy(sa6, &reinterpret_cast<sockaddr_in6 &>(sa).sin6_addr, 16);
					if (dscope == musl_scope(sa6))
						key |= 0x20000000;
					if (dp.label == policy_of(sa6).label)
						key |= 0x10000000;
					prefixlen = musl_prefixmatch(sa6, da6);
				}
			}
			close(fd);
		}
		key |= dp.prec << 20;
		key |= (15 - dscope) << 16;
		key |= prefixlen << 8;
		key |= (48 - i) << 0;
		keys[i] = key;
	}
	// musl's qsort of distinct keys, highest first.
	for (int a = 1; a < l->count; a++) {
		const found_address x = l->a[a];
		const int k = keys[a];
		int b = a;
		for (; b > 0 && keys[b - 1] < k; b--) {
			l->a[b] = l->a[b - 1];
			keys[b] = keys[b - 1];
		}
		l->a[b] = x;
		keys[b] = k;
	}
}

namespace {

// The list resolve_host prints: the addresses in order, at most max of
// them, those whose text does not fit left out.
void list_of(const address_list &l, int max, char *out, size_t size)
{
	size_t at = 0;
	out[0] = '\0';
	for (int i = 0, taken = 0; i < l.count && taken < max; i++) {
		char text[64];
		address_text(l.a[i], text, sizeof text);
		const size_t len = strlen(text);
		if (len == 0 || len >= INET6_ADDRSTRLEN)
			continue;
		if (at + len + 2 >= size)
			break;
		if (at > 0)
			out[at++] = ';';
		memcpy(out + at, text, len + 1);
		at += len;
		taken++;
	}
}

} // namespace

void replay_report(const report &r, const library_version &lib, const replay_machine &m, replay *out)
{
	memset(out, 0, sizeof *out);
	out->lib = lib;
	out->server_count = m.rc.server_count;
	memcpy(out->servers, m.rc.servers, sizeof out->servers);
	const long begin = replay_ms();
	glibc_process process = {};
	// What the first lookup's res_init and reading of nsswitch.conf leave
	// in errno, where a lookup later sets none of its own.
	const file_state ns = m.nsswitch.state;
	process.errno_value = ns == file_state::missing || ns == file_state::dangling || ns == file_state::unreadable
	                          ? m.nsswitch.error
	                          : m.rc.errno_after;
	case_walk w;
	for (int i = 0; i < case_count; i++) {
		const case_result &c = r.cases[i];
		case_replay &cr = out->cases[i];
		cr.first_step = out->step_count;
		cr.deciding_step = -1;
		memset(&w, 0, sizeof w);
		w.name = c.hostname;
		w.family = c.family;
		const long t = replay_ms();
		if (lib.glibc)
			glibc_walk(m, lib, &process, out, &w);
		else
			musl_walk(m, lib, out, &w);
		if (lib.glibc && w.code == 0 && w.out.count > 1) {
			// Where glibc finds each address's source, a connect that
			// fails leaves its errno, and a gai.conf it cannot read
			// leaves fopen's (ENOENT where there is none).
			int left = m.gai.state == file_state::read ? 0 : m.gai.error;
			glibc_sort(m, &w.out, &left);
			if (left != 0)
				process.errno_value = left;
			const int s = new_step(out, step_source::sort);
			step_say(out, s, "glibc sorts the %d addresses by RFC 3484, with %s", w.out.count,
			         m.gai_tables.own_labels || m.gai_tables.own_precedence || m.gai_tables.own_scopes
			             ? "the tables of /etc/gai.conf"
			             : "its default tables");
		}
		cr.wait_ms = static_cast<int>(replay_ms() - t);
		cr.step_count = out->step_count - cr.first_step;
		cr.deciding_step = cr.step_count > 0 ? out->step_count - 1 : -1;
		cr.replayed = w.walked && !w.out.dropped;
		cr.dies = w.dies;
		snprintf(cr.why, sizeof cr.why, "%s", w.out.dropped ? "more addresses than the reader keeps" : w.why);
		cr.code = w.code;
		cr.addresses = w.out.count;
		if (w.code == 0)
			list_of(w.out, c.max_results, cr.list, sizeof cr.list);
		cr.agrees = cr.replayed && (c.failed ? cr.code == c.code : cr.code == 0 && strcmp(cr.list, c.list) == 0);
	}
	end_watch();
	out->elapsed_ms = static_cast<int>(replay_ms() - begin);
}

const char *fate_words(wire::record_fate f)
{
	switch (f) {
	case wire::record_fate::taken:
		return "taken";
	case wire::record_fate::followed:
		return "followed";
	case wire::record_fate::canonical:
		return "kept as the canonical name";
	case wire::record_fate::other_owner:
		return "passed over: for another name";
	case wire::record_fate::other_type:
		return "passed over: of another type";
	case wire::record_fate::other_class:
		return "passed over: not of class IN";
	case wire::record_fate::bad_length:
		return "cannot be read: of the wrong length";
	case wire::record_fate::broken:
		return "cannot be read: the library reads no further";
	case wire::record_fate::unread:
		return "not read";
	}
	return "?";
}

const char *reply_words(reply_kind k)
{
	switch (k) {
	case reply_kind::none:
		return "no reply";
	case reply_kind::addresses:
		return "addresses";
	case reply_kind::nodata:
		return "NOERROR, no address";
	case reply_kind::nxdomain:
		return "NXDOMAIN";
	case reply_kind::servfail:
		return "SERVFAIL";
	case reply_kind::refused:
		return "REFUSED";
	case reply_kind::formerr:
		return "FORMERR";
	case reply_kind::notimp:
		return "NOTIMP";
	case reply_kind::other_rcode:
		return "another status";
	case reply_kind::truncated:
		return "cut (TC)";
	case reply_kind::lame:
		return "lame (no answer, no recursion)";
	case reply_kind::malformed:
		return "malformed";
	case reply_kind::not_a_reply:
		return "no reply (no QR bit)";
	case reply_kind::other_id:
		return "another id";
	case reply_kind::other_question:
		return "another question";
	case reply_kind::wrong_source:
		return "from another address";
	case reply_kind::timeout:
		return "no answer";
	case reply_kind::late:
		return "late";
	case reply_kind::refused_conn:
		return "nothing listens";
	case reply_kind::unreachable:
		return "unreachable";
	case reply_kind::closed:
		return "closed with no reply";
	case reply_kind::not_sent:
		return "not sent";
	}
	return "?";
}

} // namespace diagnosis
