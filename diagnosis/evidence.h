// SPDX-License-Identifier: MIT
// The evidence of the machine that the reader runs on (--here): its files
// of /etc and /proc, and its DNS servers asked directly for the report's
// own names.  The C library's headers alone: it runs in a scratch image.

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

// The most servers, search domains, names and queries that are asked:
// more than any C library reads (three servers, six domains).
constexpr int max_servers = 6;
constexpr int max_domains = 10;
constexpr int max_names = 4;
constexpr int max_queries = 320;
// The longest that any query waits, and the whole run.
constexpr int max_wait_ms = 5000;
constexpr int max_run_ms = 5500;

struct server {
	char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1];
	sockaddr_storage addr;
	socklen_t addr_len;
	bool read;   // by the report's C library: among the first three it can parse
	bool beyond; // past those three, whichever the library can parse
};

struct dns_query {
	int server;
	int name;   // the index of the name asked, of evidence::names
	int domain; // the search domain it is under, or -1 as it stands
	int type;   // ns_t_a or ns_t_aaaa
	bool tcp;
	bool tcp_unasked; // its cut answer was not asked again over TCP: the reader's limit
	char qname[NS_MAXDNAME];
	dns_answer answer;
	int ms; // from the query to its answer, or to giving up
};

struct evidence {
	finding facts[fact_count];
	server servers[max_servers];
	int server_count;
	int beyond_unasked; // servers past the three of resolv.conf that the reader has no room to ask
	char domains[max_domains][NS_MAXDNAME];
	int domains_dropped; // past max_domains: the reader asks none of them
	int domain_count;
	char names[max_names][hostname_size]; // the report's names that were asked, and the machine's
	char hostname[hostname_size];         // the machine's own name
	int hostname_name;                    // its index among names, or -1
	int name_count;
	// A report's name that holds bytes that no host name has (a control
	// character, an escape), never sent to DNS: the first, and how many.
	char refused_name[hostname_size];
	int refused_names;
	dns_query queries[max_queries];
	int query_count;
	int wait_ms;    // what each query waited at most
	int elapsed_ms; // the whole gathering
	bool glibc;     // the C library whose reading it follows, else musl's
};

// Gathers into e what this machine shows for the report r, which a program
// of glibc (or musl) printed; in_question marks its cases whose names DNS
// is asked (beside the public name, which is always asked).
void gather(const report &r, bool glibc, const bool in_question[case_count], const replay_machine &m,
            evidence *e);
// The same in two halves: the files read and every query sent, then, after
// whatever waits in between (which serve the queries meanwhile), the
// replies waited for to their time and what they show.
void gather_start(const report &r, bool glibc, const bool in_question[case_count], const replay_machine &m,
                  evidence *e);
void gather_finish(const report &r, evidence *e);

// Sets fact f of e, with what decided it in words.
void set_fact(evidence *e, fact f, truth is, const char *format, ...) __attribute__((format(printf, 4, 5)));

// The facts of the machine's files, variables and kernel, from its one
// reading, for the report r (whose public name's dots ndots is set
// against).
void machine_facts(const report &r, const replay_machine &m, evidence *e);

// What a server answered a query, in words: "192.168.1.1 said NXDOMAIN
// for A google.com in 3 ms".
void describe(const evidence &e, const dns_query &q, char *out, size_t size);

// Whether the C library waits on q before it goes on: glibc on every
// server of its own that never answers, one after the other; musl, which
// asks them all at once, only where none of them answers.
bool waits_on(const evidence &e, const dns_query &q);

// A fact's name as the causes write it: "hosts-localhost-v4".
const char *fact_name(fact f);

// What a fact says where it holds.
const char *fact_says(fact f);

} // namespace diagnosis

#endif
