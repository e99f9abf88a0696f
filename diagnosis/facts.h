// SPDX-License-Identifier: MIT
// What the reader learns of the machine it runs on (explain_resolver_report
// --here), each a statement that holds, does not, or could not be decided.
// The causes of diagnosis/causes name them, with '-' for '_', as the
// evidence that confirms each or rules it out.

#ifndef DIAGNOSIS_FACTS_H
#define DIAGNOSIS_FACTS_H

namespace diagnosis {

// X(name): the list, once, for the enumeration and for the names.
#define DIAGNOSIS_FACTS(X)                                                             \
	/* the files of /etc, /proc and the environment */                             \
	X(hosts_unreadable)      /* /etc/hosts is missing or this user cannot read it */ \
	X(hosts_localhost_v4)    /* a line that the library reads gives localhost an IPv4 address */ \
	X(hosts_localhost_v6)    /* ... an IPv6 address */                                  \
	X(hosts_stray_bytes)     /* a localhost line holds bytes that are no blanks */      \
	X(nsswitch_dns)          /* the hosts: line names dns or resolve */                 \
	X(nsswitch_dns_first)    /* ... and its first source is dns */                      \
	X(nsswitch_resolve)      /* ... names resolve */                                    \
	X(nsswitch_myhostname)   /* ... names myhostname */                                 \
	X(resolv_conf_missing)   /* /etc/resolv.conf is not there, or links to nothing */   \
	X(resolv_conf_unreadable) /* ... this user cannot read it */                       \
	X(resolv_conf_crlf)      /* its lines end in CR LF */                               \
	X(resolv_no_server)      /* the library reads no server of it, and asks 127.0.0.1 */ \
	X(resolv_stub)           /* a server that the library reads is resolved's stub */   \
	X(resolv_search)         /* a search domain other than the root */                  \
	X(resolv_search_root)    /* "search ." */                                           \
	X(resolv_ndots_high)     /* ndots above the public name's dots: tried under the search domains first */ \
	X(resolv_no_aaaa)        /* options no-aaaa */                                      \
	X(host_conf_multi)       /* /etc/host.conf says "multi on" */                       \
	X(gai_prefers_ipv4)      /* /etc/gai.conf gives ::ffff:0:0/96 precedence over IPv6 */ \
	X(ipv6_disabled)         /* IPv6 is disabled in the kernel */                       \
	X(in_container)          /* signs of a container */                                 \
	X(in_pod)                /* signs of a Kubernetes pod */                            \
	/* DNS, asked directly: the servers that the library reads */                    \
	X(dns_nothing_listens)   /* none answers: refused or unreachable */                 \
	X(dns_silent)            /* they never answer the public name as it stands */       \
	X(dns_answers)           /* one gives the public name's IPv4 addresses */           \
	X(dns_nxdomain)          /* one says that the public name does not exist */         \
	X(dns_servers_disagree)  /* one gives its addresses, another says NXDOMAIN */       \
	X(dns_servfail)          /* they fail the public name (SERVFAIL) */                 \
	X(dns_refused)           /* they refuse it (REFUSED) */                             \
	X(dns_truncated)         /* its UDP answer is cut, with no address in it */         \
	X(dns_a_empty)           /* NOERROR with no IPv4 address */                         \
	X(dns_aaaa_nat64)        /* its IPv6 addresses are all in 64:ff9b::/96 */           \
	X(dns_aaaa_empty)        /* IPv4 addresses, and NOERROR with no IPv6 one */         \
	X(dns_aaaa_silent)       /* IPv4 addresses, and no answer for IPv6 */               \
	X(dns_aaaa_servfail)     /* IPv4 addresses, and SERVFAIL for IPv6 */                \
	X(dns_aaaa_refused)      /* IPv4 addresses, and REFUSED for IPv6 */                 \
	X(dns_search_servfail)   /* under a search domain: SERVFAIL */                      \
	X(dns_search_silent)     /* under a search domain: no answer */                     \
	X(dns_search_answers)    /* a name that does not exist as it stands has addresses under a search domain */ \
	X(dns_answers_invalid)   /* the invalid name has addresses as it stands */          \
	X(dns_answers_localhost) /* localhost has addresses in DNS */

enum class fact {
#define DIAGNOSIS_FACT_ENUM(name) name,
	DIAGNOSIS_FACTS(DIAGNOSIS_FACT_ENUM)
#undef DIAGNOSIS_FACT_ENUM
};

constexpr int fact_count = 0
#define DIAGNOSIS_FACT_COUNT(name) +1
    DIAGNOSIS_FACTS(DIAGNOSIS_FACT_COUNT)
#undef DIAGNOSIS_FACT_COUNT
    ;

// A fact as a cause's evidence names it: it must hold, or must not.
struct term {
	fact f;
	bool holds;
};

} // namespace diagnosis

#endif
