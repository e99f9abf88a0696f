// SPDX-License-Identifier: MIT
// musl's src/network/lookup_ipliteral.c, in 1.2.3 and 1.2.5: a name that
// is an address, of IPv4's one form that inet_aton takes or of IPv6 with
// a scope, and an address of the other family.

#include "replay_musl.h"

#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

#include "text.h"

namespace diagnosis {
namespace musl {

// __lookup_ipliteral: 1, 0 where it is no address, or the code of an
// address of the other family.
int ipliteral(const walk *g, const char *name, int family, address_list *out)
{
	in_addr a4;
	if (musl_inet_aton(name, &a4)) {
		if (family == AF_INET6)
			return no_address_code(g);
		add_found(out, AF_INET, reinterpret_cast<const unsigned char *>(&a4));
		return 1;
	}
	char tmp[64];
	const char *p = strchr(name, '%');
	const char *text = name;
	if (p != nullptr && p - name < 64) {
		memcpy(tmp, name, static_cast<size_t>(p - name));
		tmp[p - name] = '\0';
		text = tmp;
	}
	in6_addr a6;
	if (!pton6(text, &a6))
		return 0;
	if (family == AF_INET)
		return no_address_code(g);
	unsigned long long scope = 0;
	if (p != nullptr) {
		char *z = const_cast<char *>(p);
		if (p[1] >= '0' && p[1] <= '9')
			scope = decimal_ullong(p + 1, &z);
		if (*z != '\0') {
			const bool link_local = a6.s6_addr[0] == 0xfe && (a6.s6_addr[1] & 0xc0) == 0x80;
			const bool mc_local = a6.s6_addr[0] == 0xff && (a6.s6_addr[1] & 0xf) == 2;
			if (!link_local && !mc_local)
				return eai_noname;
			scope = if_nametoindex(p + 1);
			if (scope == 0)
				return eai_noname;
		}
		if (scope > 0xffffffffULL)
			return eai_noname;
	}
	add_found(out, AF_INET6, a6.s6_addr, static_cast<unsigned>(scope));
	return 1;
}

} // namespace musl
} // namespace diagnosis
