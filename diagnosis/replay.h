// SPDX-License-Identifier: MIT
// The replay: each case of a report walked again as the report's C library
// walks it on this machine, as this user: the sources of its hosts: line
// in their order (glibc's, with their actions) or musl's fixed order, the
// files read as the library reads them, and DNS asked as the library asks:
// the names in its order, its servers in its order, each query sent as it
// sends it, each answer taken or rejected as it takes or rejects it, its
// time-outs waited.  What comes out is what the library would have
// returned, and how long it would have waited; the steps are the
// explanation.  The C library's headers alone.
//
// Where the libraries differ, and the files that follow each:
//
//                   glibc 2.36, 2.41                musl 1.2.3, 1.2.5
//  sources          the hosts: line, its actions    fixed: a literal, the
//                   (glibc_nss, glibc_nsswitch)     hosts file, DNS
//                                                   (musl_lookup)
//  hosts file       a line a time; the first        every line of the name
//                   line only unless host.conf's    (musl_lookup)
//                   multi (glibc_files)
//  resolv.conf      res_init: LOCALDOMAIN,          its 3 servers, search
//                   RES_OPTIONS; 2.40 "-option"     (a line of 255 bytes or
//                   (glibc_res_init)                more dropped), ndots,
//                                                   attempts, timeout
//                                                   (musl_resolvconf)
//  servers          one after another, each         all at once, asked
//                   attempt a time-out, rotate      again each interval
//                   (glibc_send)                    (musl_send)
//  A and AAAA       on one socket; single-request   both at once to every
//                   and -reopen fall back           server (musl_lookup)
//  a reply taken    NOERROR or NXDOMAIN; the next   the first NOERROR or
//                   server on SERVFAIL, NOTIMP,     NXDOMAIN of any; again
//                   REFUSED; only from the          on SERVFAIL, twice a
//                   address asked (glibc_send)      query each interval;
//                                                   from any server's
//                                                   address (musl_send)
//  a reply cut      asked again over TCP            1.2.3 takes it as it
//                   (glibc_send)                    is; 1.2.4 over TCP
//  search list      by ndots, the name as given     by ndots; the name as
//                   first or last; 2.41 stops at    given last (musl_lookup)
//                   strict-error (glibc_query)
//  no address of    EAI_NODATA or EAI_NONAME as     1.2.3 EAI_NONAME; 1.2.4
//  the family       h_errno says (glibc_getaddrinfo)  EAI_NODATA
//  answers read     getanswer_r, gaih_getanswer_    dns_parse: 1.2.3 counts
//                   slice (glibc_wire)              every address record
//                                                   (musl_wire)
//  sort             RFC 3484, gai.conf's tables     RFC 6724's fixed table
//                   (glibc_sort, glibc_gai_conf)    (musl_lookup)
//  systemd          myhostname, resolve as          none
//                   modules (systemd_modules)
//
// Each version difference is a function of its own: machine.h's for what
// the readers share, replay_musl.h's for musl 1.2.4's.

#ifndef DIAGNOSIS_REPLAY_H
#define DIAGNOSIS_REPLAY_H

#include <netinet/in.h>
#include <stddef.h>

#include "files.h"
#include "machine.h"
#include "replay_words.h"
#include "report.h"
#include "wire.h"

namespace diagnosis {

// Where a step's answer came from.
enum class step_source : unsigned char {
	numeric,    // the name is an address
	files,      // the hosts file
	dns,        // a DNS server, asked
	myhostname, // systemd's module
	resolve,    // systemd's module, through resolved
	other,      // another module of the hosts: line
	config,     // a file or setting that decided before any source
	sort,       // the order that the library gave the addresses
};

// What a step of the hosts file found.
enum class hosts_use : unsigned char {
	none,        // no step of the file
	gives,       // a line that gives an address
	passed_over, // a line that names the name, which the library passes over
	no_line,     // no line names it
	unopened,    // the library cannot open or read the file
};

// What a DNS server's reply was, as the library reads it.
enum class reply_kind : unsigned char {
	none,          // no reply
	addresses,     // records of the type asked
	nodata,        // NOERROR, none of the type
	nxdomain,
	servfail,
	refused,
	formerr,
	notimp,
	other_rcode,
	truncated,     // the TC bit
	lame,          // NOERROR, nothing, and neither AA nor RA
	malformed,     // no whole reply: too short, counts that lie, a loop
	not_a_reply,   // no QR bit
	other_id,      // another id: not a reply to this query
	other_question,
	wrong_source,  // from another address than the server's
	timeout,       // nothing came before the library gave up
	late,          // came after the library gave up (ms says when)
	refused_conn,  // nothing listens: the port is closed
	unreachable,   // no route to the server
	closed,        // TCP: the server took the connection and closed it with no reply
	not_sent,      // the library did not send it: the name cannot be a query
};

// A step of a case's lookup.
constexpr size_t step_text_size = 200;

// The events of a step past its first, at most.
constexpr int max_also = 4;

struct replay_step {
	step_source source;
	// DNS
	int server;          // of replay::servers, or -1
	bool tcp;
	int edns;            // the EDNS size advertised, or 0
	int type;            // 1 (A) or 28 (AAAA)
	char name[256];      // as the library passes it, cut at 255 bytes
	reply_kind reply;
	int rcode;
	int ms;              // from the query to its reply, or to giving up
	int waited_ms;       // what the library waited on it
	int addresses;       // of the type, in the reply
	char first[INET6_ADDRSTRLEN]; // the reply's first of the type; a hosts line's address
	bool taken;          // the library took the reply
	// Any source: the line of a file that decided, and what happened.
	int line;
	hosts_use use;       // the hosts file's steps
	// What the library did, and what it did besides, as events; text is
	// their words.
	replay_event event;
	replay_event also[max_also];
	unsigned char also_count;
	char text[step_text_size];
	long sent_ms;        // when the query went, for a reply that comes late
	// The reply as the library read it: its header's flags and code
	// (bytes 2 and 3), where it came from, and its answer section's
	// records (of replay::records) with what the library did with each.
	bool replied;
	unsigned char header[2];
	char from[64];
	int first_record, record_count;
};

// A record of a reply's answer section, and what the library did with it.
struct reply_record {
	wire::answer_record r;
	wire::record_fate fate;
};
constexpr int max_records = 2048;

constexpr int max_steps = 1024;
constexpr size_t max_list = list_size;

struct case_replay {
	bool replayed;       // false: the reader could not walk it (says why)
	int code;            // the status the library returns
	char list[max_list]; // the list that resolve_host prints
	int addresses;       // in the library's answer, before the cap
	int wait_ms;         // what the lookup waits
	bool agrees;         // code and list are the report's
	bool dies;           // the library ends the program in this case: no report follows
	int first_step, step_count;
	int deciding_step;   // the step that decided, or -1
	char why[step_text_size]; // where not replayed
};

// The most servers a replay asks: the library's three.
constexpr int max_replay_servers = library_max_servers;

struct replay {
	library_version lib;
	name_server servers[max_replay_servers];
	int server_count;
	case_replay cases[case_count];
	replay_step steps[max_steps];
	int step_count;
	bool steps_dropped;  // past max_steps: the reader's limit
	reply_record records[max_records];
	int record_count;
	bool records_dropped; // past max_records: the reader's limit
	int elapsed_ms;
};

// Walks every case of r as lib on this machine into out.
void replay_report(const report &r, const library_version &lib, const replay_machine &m,
                   replay *out);

// The words for a reply: "NXDOMAIN", "no answer".
const char *reply_words(reply_kind k);

// An address and port as text: "127.0.0.1:53", "[::1]:53".
void endpoint_text(const sockaddr_storage &ss, char *out, size_t size);

// The words for what the library did with a record: "taken", "followed".
const char *fate_words(wire::record_fate f);

} // namespace diagnosis

#endif
