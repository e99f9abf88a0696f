// SPDX-License-Identifier: MIT
// What the reader learns of the machine it runs on (explain_resolver_report
// --here), each a statement that holds, does not, or could not be decided.
// The causes of diagnosis/causes name them, with '-' for '_', as the
// evidence that confirms each or rules it out.

#ifndef DIAGNOSIS_FACTS_H
#define DIAGNOSIS_FACTS_H

namespace diagnosis {

// X(name, what it says where it holds): the list, once, for the
// enumeration, the names and the words.
#define DIAGNOSIS_FACTS(X)                                                                \
	/* The files of /etc and /proc, and the environment. */                            \
	X(hosts_unreadable, "/etc/hosts is not there, or this user cannot read it")           \
	X(hosts_localhost_v4, "a line of /etc/hosts gives localhost an IPv4 address")          \
	X(hosts_localhost_v6, "a line of /etc/hosts gives localhost an IPv6 address")          \
	X(hosts_stray_bytes, "a line of /etc/hosts that names localhost holds bytes that are " \
	                     "no blanks")                                                     \
	X(hosts_localhost_other_lines, "more than one IPv4 line of /etc/hosts names "         \
	                               "localhost")                                          \
	X(hosts_pins_name, "a line of /etc/hosts gives localhost an address outside loopback, " \
	                   "or the public name one")                                          \
	X(nsswitch_dns, "the hosts: line of /etc/nsswitch.conf names dns or resolve")        \
	X(nsswitch_dns_first, "the hosts: line of /etc/nsswitch.conf names dns first")       \
	X(nsswitch_resolve, "the hosts: line of /etc/nsswitch.conf names resolve")           \
	X(nsswitch_myhostname, "the hosts: line of /etc/nsswitch.conf names myhostname")     \
	X(resolv_conf_missing, "/etc/resolv.conf is not there, or links to a file that is not") \
	X(resolv_conf_unreadable, "this user cannot read /etc/resolv.conf")                  \
	X(resolv_conf_crlf, "lines of /etc/resolv.conf end in CR LF")                        \
	X(resolv_servers_past_three, "/etc/resolv.conf names more servers than the three "  \
	                             "that the C library reads")                            \
	X(resolv_no_server, "the C library reads no server of /etc/resolv.conf, and asks "   \
	                    "127.0.0.1")                                                      \
	X(resolv_stub, "a server that the C library reads is resolved's stub")               \
	X(resolved_dnssec, "systemd-resolved's settings demand DNSSEC (DNSSEC=yes)")        \
	X(resolv_docker, "a server that the C library reads is Docker's embedded server, "   \
	                 "127.0.0.11")                                                        \
	X(resolv_search, "the C library reads a search domain of /etc/resolv.conf")           \
	X(resolv_search_root, "/etc/resolv.conf searches the root domain (search .)")        \
	X(resolv_search_too_long, "a search line of /etc/resolv.conf is longer than musl "   \
	                          "reads of a line")                                          \
	X(resolv_ndots_high, "ndots is above the public name's dots: it is tried under the "  \
	                     "search domains first")                                          \
	X(resolv_no_aaaa, "/etc/resolv.conf sets options no-aaaa")                           \
	X(host_conf_multi, "/etc/host.conf says multi on")                                   \
	X(gai_prefers_ipv4, "/etc/gai.conf gives IPv4 precedence over IPv6")                 \
	X(ipv6_disabled, "IPv6 is disabled in the kernel")                                   \
	X(in_container, "this runs in a container")                                          \
	X(hostname_unresolvable, "the machine's own name is in neither /etc/hosts nor DNS")  \
	X(in_pod, "this runs in a Kubernetes pod")                                           \
	X(network_none, "the machine has no address but loopback ones, and the C library "  \
	                "asks a server beyond them, or names none")                          \
	/* DNS, asked directly: the servers that the C library reads. */                   \
	X(dns_nothing_listens, "no server that the C library reads can be asked: nothing "   \
	                       "listens there, or there is no route")                         \
	X(dns_silent, "no server that the C library reads answers the public name")          \
	X(dns_answers, "a server gives the public name's IPv4 addresses")                    \
	X(dns_nxdomain, "a server says that the public name does not exist")                 \
	X(dns_servers_disagree, "the servers disagree: one gives the public name's "         \
	                        "addresses, another says that it does not exist")             \
	X(dns_servfail, "the servers fail the public name (SERVFAIL)")                       \
	X(dns_refused, "the servers refuse the public name (REFUSED)")                       \
	X(dns_malformed, "a server's reply for the public name cannot be read: too short, "  \
	                 "with no QR bit, or with records that run past its end or loop")   \
	X(resolv_unread_server_answers, "a server of /etc/resolv.conf past the three that "  \
	                                "the C library reads gives the public name's "       \
	                                "addresses")                                         \
	X(dns_truncated, "the public name's answer over UDP is cut, with no address in it")  \
	X(dns_tcp_fails, "a server whose answer over UDP is cut does not answer over TCP")   \
	X(dns_a_empty, "the public name has no IPv4 address (NOERROR, no answer)")           \
	X(dns_aaaa_nat64, "the public name's IPv6 addresses are all in 64:ff9b::/96 (DNS64)") \
	X(dns_aaaa_empty, "a server gives the public name IPv4 addresses, and no IPv6 one")  \
	X(dns_aaaa_silent, "a server gives the public name IPv4 addresses, and never answers " \
	                   "for IPv6")                                                        \
	X(dns_aaaa_servfail, "a server gives the public name IPv4 addresses, and fails IPv6 " \
	                     "(SERVFAIL)")                                                    \
	X(dns_aaaa_refused, "a server gives the public name IPv4 addresses, and refuses IPv6 " \
	                    "(REFUSED)")                                                      \
	X(dns_aaaa_nxdomain, "a server gives the public name IPv4 addresses, and says for "  \
	                     "IPv6 that it does not exist (NXDOMAIN)")                        \
	X(dns_search_servfail, "a search domain fails the public name (SERVFAIL)")           \
	X(dns_search_silent, "a search domain never answers, where the name as it stands is " \
	                     "answered")                                                      \
	X(dns_search_answers, "a name that does not exist has addresses under a search domain") \
	X(dns_answers_invalid, "DNS gives the invalid name addresses")                       \
	X(dns_answers_localhost, "DNS gives localhost addresses")

// The values run from 0 in the order of the list, without gaps, so a fact can serve as an index
// into a table of fact_count entries. The order also carries meaning, as first_dns_fact splits the
// range in two: a fact learnt from files or the environment belongs before dns_nothing_listens,
// and one learnt by asking a server after it, as with resolv_unread_server_answers, whose name
// speaks of a file but which needs a reply.
enum class fact {
// Keeps the name of each entry and drops its words, with a comma after each; C++ allows the one
// left after the last. The macro is undefined again straight after use, so that it does not leak
// into the files that include this header.
#define DIAGNOSIS_FACT_ENUM(name, says) name,
	DIAGNOSIS_FACTS(DIAGNOSIS_FACT_ENUM)
#undef DIAGNOSIS_FACT_ENUM
};

// Expands to 0 +1 +1 and so on, one for each entry, so it is a compile-time constant that can size
// an array. As the enumerators start at 0, it is also one more than the value of the last fact: a
// list of three would give the values 0 to 2 and a count of 3. It stands apart from the
// enumeration, so no enumerator exists that is not a fact, and a switch over fact needs no case
// for it.
constexpr int fact_count = 0
#define DIAGNOSIS_FACT_COUNT(name, says) +1
    DIAGNOSIS_FACTS(DIAGNOSIS_FACT_COUNT)
#undef DIAGNOSIS_FACT_COUNT
    ;

// The facts from here on are DNS's answers; those before, the machine's
// files and environment: what a cause needs before DNS is asked.
constexpr fact first_dns_fact = fact::dns_nothing_listens;

// A fact as a cause's evidence names it: it must hold, or must not.
struct term {
	// Has no default, so a term made with empty braces names the first entry of the list,
	// hosts_unreadable, which has the value 0. Nothing in the type marks a term as unset, so a
	// table of terms needs its length kept beside it.
	fact f;
	// True asks that the fact hold, false that it not hold: {fact::dns_silent, false} is met where
	// some server does answer the public name. A fact may also be undecided, but a term has no way
	// to ask for that. Both values should be written out, since {fact::dns_silent} alone leaves
	// this false and so asks for the opposite of what it seems to say.
	bool holds;
};

} // namespace diagnosis

#endif
