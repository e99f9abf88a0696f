// SPDX-License-Identifier: MIT
// musl's src/network/lookup_ipliteral.c, in 1.2.3 and 1.2.5: a name that
// is an address, of IPv4's one form that inet_aton takes or of IPv6 with
// a scope, and an address of the other family.

#include "replay_musl.h"

#include <netinet/in.h>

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
	in6_addr a6;
	unsigned scope;
	const int got = musl_ipv6_literal(name, &a6, &scope);
	if (got == 0)
		return 0;
	if (family == AF_INET)
		return no_address_code(g);
	if (got < 0)
		return eai_noname;
	add_found(out, AF_INET6, a6.s6_addr, scope);
	return 1;
}

} // namespace musl
} // namespace diagnosis
