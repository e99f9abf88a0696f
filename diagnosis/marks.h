// SPDX-License-Identifier: MIT
// What the replay shows of the step that decided a case and of the inputs
// behind it (mechanism.h), each a mark that holds or does not.  The
// causes of diagnosis/causes name them, with '-' for '_', in the pattern
// that the decisive chain of each of their cases must show (Decides:).

#ifndef DIAGNOSIS_MARKS_H
#define DIAGNOSIS_MARKS_H

namespace diagnosis {

// X(name, what it says where it holds): the list, once, for the
// enumeration, the names and the words.
#define DIAGNOSIS_MARKS(X)                                                                    \
	X(numeric, "the name is an address, which the library gives back")                     \
	X(hosts_line, "a line of the hosts file gives the address")                            \
	X(hosts_none, "no line of the hosts file names the name")                              \
	X(hosts_passed_over, "a line of the hosts file names it, and the library passes over it") \
	X(hosts_unread, "the library cannot read the hosts file")                              \
	X(dns, "a DNS server's reply, or its silence, decides")                                 \
	X(nothing_listens, "nothing listens where the library asks, or there is no route")   \
	X(no_reply, "no reply comes within the library's time-out")                            \
	X(nxdomain, "the server says that the name does not exist")                           \
	X(nodata, "the server says that the name has no address of the type")                 \
	X(servfail, "the server fails the query")                                              \
	X(refused, "the server refuses the query")                                             \
	X(truncated, "the reply is cut, and the library asks again over TCP, or gives up")      \
	X(tcp, "the deciding query went over TCP")                                             \
	X(unreadable_reply, "the library cannot read the reply")                               \
	X(addresses, "the server gives addresses")                                             \
	X(default_server, "the server is the library's default: it read none")                 \
	X(stub, "the server is systemd-resolved's stub")                                       \
	X(docker, "the server is Docker's embedded server")                                    \
	X(search_domain, "the name asked is the name under a search domain")                   \
	X(root_domain, "the name asked is the name under the root domain")                     \
	X(no_aaaa, "options no-aaaa: the library asks A in place of AAAA")                     \
	X(other_family, "the name has addresses of the other family alone")                    \
	X(myhostname, "systemd's myhostname module decides")                                   \
	X(resolve, "systemd-resolved decides, through glibc's resolve module")                 \
	X(no_dns, "the hosts: line reaches no DNS")                                            \
	X(dns_first, "the hosts: line asks DNS before the hosts file")                         \
	X(setting, "a setting decides before any source is asked")

enum class mark : unsigned char {
#define DIAGNOSIS_MARK_ENUM(name, says) name,
	DIAGNOSIS_MARKS(DIAGNOSIS_MARK_ENUM)
#undef DIAGNOSIS_MARK_ENUM
};

constexpr int mark_count = 0
#define DIAGNOSIS_MARK_COUNT(name, says) +1
    DIAGNOSIS_MARKS(DIAGNOSIS_MARK_COUNT)
#undef DIAGNOSIS_MARK_COUNT
    ;

struct mark_term {
	mark m;
	bool holds;
};

} // namespace diagnosis

#endif
