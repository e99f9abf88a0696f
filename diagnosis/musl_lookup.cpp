// SPDX-License-Identifier: MIT
// musl's src/network/lookup_name.c, in 1.2.3 and 1.2.5: __lookup_name's
// fixed order (the numeric text, the hosts file, DNS with the search
// list), name_from_dns's A and AAAA sent together, and musl_walk, which
// walks one case through them.  Its sort, beside it there, is
// musl_sort.

#include "replay_musl.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"
#include "hosts.h"
#include "wire.h"

namespace diagnosis {
namespace musl {

namespace {

// name_from_hosts: musl reads the hosts file 511 bytes at a time, finds
// the name between blanks, and takes the address before it.
int name_from_hosts(walk *g, const char *name, int family, address_list *out)
{
	const text_file &f = g->m->hosts;
	if (f.state == file_state::missing || f.state == file_state::dangling ||
	    (f.state == file_state::unreadable && f.error == EACCES)) {
		const int i = hosts_step(g->r, hosts_use::unopened, 0);
		step_event(g->r, i, EVENT(musl_hosts_unopened), f.path,
		           f.state == file_state::unreadable ? "cannot be read by this user" : "is not there");
		return 0;
	}
	if (f.state == file_state::not_regular) {
		if (strcmp(f.kind, "a folder") == 0) {
			const int i = hosts_step(g->r, hosts_use::unopened, 0);
			step_event(g->r, i, EVENT(musl_hosts_folder), f.path);
			return 0;
		}
		g->w->walked = false;
		say_why(g->w, words::why_musl_hosts_blocks, f.path, f.kind);
		return 0;
	}
	if (f.state != file_state::read) {
		const int i = hosts_step(g->r, hosts_use::unopened, 0);
		step_event(g->r, i, EVENT(musl_hosts_fails), f.path, strerror(f.error));
		return eai_system;
	}
	int cnt = 0, badfam = 0;
	musl_hosts_lines(f, name, [&](const hosts_line &h) {
		const int got = ipliteral(g, h.address, family, out);
		char line[160];
		shown_bytes(h.address, strlen(h.address), line, sizeof line);
		const int i = hosts_step(g->r, got == 1 ? hosts_use::gives : hosts_use::passed_over, h.number, h.address);
		if (got == 1) {
			cnt++;
			step_event(g->r, i, EVENT(musl_hosts_gives), h.number, f.path, line);
		} else if (got == 0) {
			step_event(g->r, i, EVENT(musl_hosts_no_address), h.number, f.path, line);
		} else {
			badfam = no_address_code(g);
			in6_addr a6;
			unsigned scope;
			if (musl_ipv6_literal(h.address, &a6, &scope) < 0)
				step_event(g->r, i, EVENT(musl_hosts_bad_scope), h.number, f.path, line);
			else
				step_event(g->r, i, EVENT(musl_hosts_other_family), h.number, f.path, line);
		}
		return cnt < max_addrs;
	});
	// musl reads on to the end where it finds fewer addresses.
	if (f.cut && cnt < max_addrs) {
		g->w->walked = false;
		say_why(g->w, words::why_musl_hosts_cut, f.path, hosts_file_max / (1024 * 1024));
		return 0;
	}
	if (cnt == 0 && badfam == 0) {
		const int i = hosts_step(g->r, hosts_use::no_line, 0);
		step_event(g->r, i, EVENT(musl_hosts_no_line), f.path);
	}
	return cnt != 0 ? cnt : badfam;
}

// name_from_dns: A and AAAA as the family asks, sent together.
int name_from_dns(walk *g, const char *name, int family, address_list *out)
{
	msend_state st = {};
	st.nq = 0;
	st.asize = answer_room(g);
	const struct {
		int af, rr;
	} afrr[2] = {{AF_INET6, wire::type_a}, {AF_INET, wire::type_aaaa}};
	for (const auto &a : afrr) {
		if (family == a.af)
			continue;
		query &q = st.q[st.nq];
		q.len = wire::musl_query(name, a.rr, random_id(), g->v123, q.msg, sizeof q.msg);
		if (q.len == -1) {
			const int i = new_step(g->r, step_source::dns);
			step_event(g->r, i, EVENT(musl_query_unbuilt), name);
			return unbuilt_query_code(g);
		}
		q.type = a.rr;
		if (ids_apart(g) && st.nq > 0 && q.msg[0] == st.q[0].msg[0])
			q.msg[0]++;
		st.nq++;
	}
	if (msend(g, &st, name) < 0)
		return g->w->walked ? eai_system : 0;
	for (int i = 0; i < st.nq; i++) {
		if (st.alens[i] < 4 || (st.answers[i][3] & 15) == 2)
			return eai_again;
		if ((st.answers[i][3] & 15) == 3)
			return 0;
		if ((st.answers[i][3] & 15) != 0)
			return eai_fail;
	}
	wire::addresses a;
	memset(&a, 0, sizeof a);
	if (counts_every_address(g)) {
		for (int i = 0; i < st.nq; i++)
			wire::musl_answer(st.answers[i], st.alens[i], st.q[i].type, true, &a);
	} else {
		for (int i = st.nq - 1; i >= 0; i--) {
			const int len = st.alens[i] > st.asize ? st.asize : st.alens[i];
			wire::musl_answer(st.answers[i], len, st.q[i].type, false, &a);
		}
	}
	for (int i = 0; i < a.count; i++)
		add_found(out, a.family_len[i] == 4 ? AF_INET : AF_INET6, a.addr[i]);
	if (a.count > 0)
		return a.count;
	return no_address_code(g);
}

// name_from_dns_search: the search domains where the name has fewer dots
// than ndots, then the name as it stands.
int name_from_dns_search(walk *g, const char *name, int family, address_list *out)
{
	const resolv_conf &rc = g->m->rc;
	// __get_resolv_conf's open blocks on a FIFO, and reads a device.
	const text_file &f = g->m->resolv;
	if (f.state == file_state::not_regular && strcmp(f.kind, "a folder") != 0) {
		const int i = new_step(g->r, step_source::config);
		step_event(g->r, i, EVENT(musl_resolv_blocks), f.path, f.kind);
		g->w->walked = false;
		say_why(g->w, words::why_musl_resolv_blocks, f.path, f.kind);
		return 0;
	}
	size_t l = 0, dots = 0;
	for (; name[l] != '\0'; l++)
		dots += name[l] == '.';
	const bool search = !(dots >= rc.ndots || name[l - 1] == '.');
	if (name[l - 1] == '.')
		l--;
	if (l == 0 || name[l - 1] == '.')
		return eai_noname;
	if (l >= 256)
		return eai_noname;
	if (search && rc.search_dropped > 0) {
		g->w->walked = false;
		say_why(g->w, words::why_musl_search_limit, rc.search_count + rc.search_dropped, max_search);
		return 0;
	}
	char canon[256];
	memcpy(canon, name, l);
	canon[l] = '.';
	for (int d = 0; search && d < rc.search_count; d++) {
		const size_t n = rc.search_len[d];
		if (n >= 256 - l - 1)
			continue;
		memcpy(canon + l + 1, rc.search[d], n);
		canon[l + 1 + n] = '\0';
		const int cnt = name_from_dns(g, canon, family, out);
		if (cnt != 0 || !g->w->walked)
			return cnt;
	}
	canon[l] = '\0';
	return name_from_dns(g, name, family, out);
}

} // namespace

} // namespace musl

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

// The sort of __lookup_name: RFC 6724's rules as musl keeps them, each
// destination's source by connect and getsockname.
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

void musl_walk(const replay_machine &m, const library_version &lib, replay *r, case_walk *w)
{
	using namespace musl;
	walk g = {&m, r, w, musl_before_1_2_4(lib)};
	w->out.count = 0;
	w->code = 0;
	w->walked = true;
	w->why[0] = '\0';
	const char *name = w->name;
	const size_t l = strnlen(name, 255);
	if (l - 1 >= 254) {
		const int i = new_step(r, step_source::numeric);
		if (l == 0)
			step_event(r, i, EVENT(musl_empty_name));
		else
			step_event(r, i, EVENT(musl_long_name));
		w->code = eai_noname;
		return;
	}
	int cnt = ipliteral(&g, name, w->family, &w->out);
	if (cnt != 0) {
		const int i = new_step(r, step_source::numeric);
		if (cnt == 1)
			step_event(r, i, EVENT(musl_literal));
		else
			step_event(r, i, EVENT(musl_literal_other_family));
	}
	if (cnt == 0) {
		cnt = name_from_hosts(&g, name, w->family, &w->out);
		if (cnt == 0 && w->walked)
			cnt = name_from_dns_search(&g, name, w->family, &w->out);
	}
	if (cnt <= 0) {
		w->code = cnt != 0 ? cnt : eai_noname;
		w->out.count = 0;
		return;
	}
	w->code = 0;
	if (w->out.count >= 2 && w->family != AF_INET)
		musl_sort(w->family, &w->out);
}

} // namespace diagnosis
