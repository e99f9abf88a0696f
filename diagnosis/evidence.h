// SPDX-License-Identifier: MIT
// The evidence of the machine that the reader runs on (--here): the facts
// of its files, from the one reading of the machine, and of its DNS, each
// a predicate over what the library's own queries met in the replay and,
// where the library asks nothing or cannot learn it, over the reader's few
// queries of its own (the survey).  The C library's headers alone: it runs
// in a scratch image.

#ifndef DIAGNOSIS_EVIDENCE_H
#define DIAGNOSIS_EVIDENCE_H

#include <arpa/nameser.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dns.h"
#include "facts.h"
#include "replay.h"
#include "report.h"

namespace diagnosis {

enum class truth : unsigned char { unknown, no, yes };

constexpr size_t finding_size = 320;

// A fact as found, and what decided it, in words.
struct finding {
	truth is;
	char text[finding_size];
};

// The most servers, search domains, names and queries of the survey:
// more than any C library reads (three servers), and the replay's own
// limit of domains.
constexpr int max_servers = 6;
constexpr int max_domains = max_search;
constexpr int max_names = 4;
constexpr int max_queries = 320;
// The longest that any query waits, and the whole survey.
constexpr int max_wait_ms = 5000;
constexpr int max_run_ms = 5500;

struct server {
	char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1];
	sockaddr_storage addr;
	socklen_t addr_len;
	bool read;   // by the report's C library: among the first three it can parse
	bool beyond; // past those three, whichever the library can parse
};

// Why the reader asks a query of its own.
enum class purpose : unsigned char {
	probe,       // a question that the library may ask, asked all at once, of a server it reads, on a
	             // socket that shows what the library's cannot: a closed port, a reply from another
	             // address, a server it never reached
	beyond,      // a server past the three that the library reads, or of a line it cannot read
	hostname,    // the machine's own name, which no case asks
};

struct dns_query {
	int server;
	int name;   // the index of the name asked, of evidence::names
	int domain; // the search domain it is under, or -1 as it stands
	int type;   // ns_t_a or ns_t_aaaa
	bool tcp;
	bool tcp_unasked; // its cut answer was not asked again over TCP: the reader's limit
	purpose why;
	char qname[NS_MAXDNAME];
	dns_answer answer; // as the reader read it
	reply_kind reply;  // in the replay's words
	char from[64];     // another address that a reply came from, else ""
	int from_ms;       // when that reply came
	int ms;            // from the query to its answer, or to giving up
};

// A reply, or silence, that a fact of DNS reads: of a query of the
// library's own, as the replay made it, or of the survey's.
struct observation {
	int server;        // of evidence::servers
	int name;          // of evidence::names, or -1
	int domain;        // of evidence::domains, -1 as the name stands, -2 under another
	int type;
	bool tcp;
	reply_kind reply;
	int addresses, nat64;
	const char *first; // the first address
	const char *qname;
	const char *from;  // another address that a reply came from, else ""
	int ms;
	int step;          // of the replay, or -1
	int query;         // of the survey, or -1
};
constexpr int max_observations = max_steps + max_queries;

struct evidence {
	finding facts[fact_count];
	server servers[max_servers];
	int server_count;
	int beyond_unasked; // servers past the three of resolv.conf that the reader has no room to ask
	char domains[max_domains][NS_MAXDNAME];
	int domains_dropped; // past max_domains: neither the replay nor the survey walks them
	int domain_count;
	char names[max_names][hostname_size]; // the report's names, and the machine's
	char hostname[hostname_size];         // the machine's own name
	int hostname_name;                    // its index among names, or -1
	int name_count;
	// A report's name that holds bytes that no host name has (a control
	// character, an escape), never sent to DNS: the first, and how many.
	char refused_name[hostname_size];
	int refused_names;
	dns_query queries[max_queries];
	int query_count;
	observation seen[max_observations];
	int seen_count;
	const char *library; // "glibc" or "musl", whose replay the observations are
	int wait_ms;    // what each query of the survey waited at most
	int probe_ms;   // what each probe waited at most: the library's longest wait on one query, and a margin
	bool edns, trust_ad, musl_1_2_3; // how the library asks
	int elapsed_ms; // the whole survey
	bool glibc;     // the C library whose reading it follows, else musl's
};

// Gathers into e what this machine shows for the report r, which a program
// of glibc (or musl) printed, in two halves: the facts of the machine and
// the survey's queries sent; then, after the replay rp (whose waits serve
// the survey meanwhile), the replies waited for to their time, and the
// facts of DNS from both.
void gather_start(const report &r, bool glibc, const replay_machine &m, evidence *e);
void gather_finish(const report &r, const replay &rp, evidence *e);

// What a server answered, in words: "192.168.1.1 said NXDOMAIN for A
// google.com in 3 ms (glibc's own query)".
void describe(const evidence &e, const observation &o, char *out, size_t size);
void describe(const evidence &e, const dns_query &q, char *out, size_t size);

// Whether the library waits out step i of rp before it goes on: glibc on
// every server of its own that never answers, one after the other; musl,
// which asks them all at once, only where none of them answers.
bool waits_on(const replay &rp, int i);

// Sets fact f of e, with what decided it in words.
void set_fact(evidence *e, fact f, truth is, const char *format, ...) __attribute__((format(printf, 4, 5)));

// The facts of the machine's files, variables and kernel, from its one
// reading, for the report r (whose public name's dots ndots is set
// against).
void machine_facts(const report &r, const replay_machine &m, evidence *e);

// A fact's name as the causes write it: "hosts-localhost-v4".
const char *fact_name(fact f);

// What a fact says where it holds.
const char *fact_says(fact f);

// The words of a purpose: "probe".
const char *purpose_name(purpose p);

} // namespace diagnosis

#endif
