// SPDX-License-Identifier: MIT
// glibc's sort of getaddrinfo's list (sysdeps/posix/getaddrinfo.c's
// rfc3484_sort), in 2.36 and 2.41: each destination's source address as
// connect and getsockname give it, the interface it is on as __check_pf
// reads the kernel's, and RFC 3484's rules with gai.conf's tables.

#include "replay_internal.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace diagnosis {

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

} // namespace

void glibc_sort(const replay_machine &m, address_list *l, int *errno_left)
{
	const gai_conf &g = m.gai_tables;
	if (l->count < 2)
		return;
	if_address ifs[max_if_addresses];
	const int nifs = interface_addresses(m, ifs);
	sort_entry6 entries[max_found];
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

} // namespace diagnosis
