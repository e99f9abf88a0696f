// SPDX-License-Identifier: MIT
// What the replay's files of glibc share: glibc's numbers, the walk of one
// case, res_send's state, and the functions that one file of glibc calls in
// another, each declared beside the file that it follows.

#ifndef DIAGNOSIS_REPLAY_GLIBC_H
#define DIAGNOSIS_REPLAY_GLIBC_H

#include "replay_internal.h"

namespace diagnosis {
namespace glibc {

// netdb.h's h_errno values, and getaddrinfo's codes, as glibc numbers them.
constexpr int netdb_internal = -1, netdb_success = 0, host_not_found = 1, try_again = 2,
              no_recovery = 3, no_data = 4;
constexpr int eai_noname = -2, eai_again = -3, eai_nodata = -5, eai_addrfamily = -9,
              eai_system = -11;
constexpr int rcode_noerror = 0, rcode_formerr = 1, rcode_servfail = 2, rcode_nxdomain = 3,
              rcode_notimp = 4, rcode_refused = 5;
constexpr unsigned long flag_single_request = 0x1, flag_single_request_reopen = 0x2;
// T_QUERY_A_AND_AAAA: nss_dns's two queries at once.
constexpr int type_a_and_aaaa = 439963904;
constexpr int max_packet = 65536;
// The longest the replay waits for systemd-resolved, which resolve waits
// two minutes for.
constexpr int resolved_wait_ms = 10000;

struct walk {
	const replay_machine *m;
	const library_version *lib;
	glibc_process *p;
	replay *r;
	case_walk *w;
	bool stricterr;
	// res_send's sockets: one UDP socket a server, and one TCP.
	int nssocks[library_max_servers];
	int vcsock;
	int vc_server;
	char resolve_path[512]; // the resolve module found, or ""
};

struct sent_query {
	unsigned char msg[512];
	int len;
	int type;
	int step;
	long sent_ms;
	bool answered;
};

struct send_state {
	sent_query q[2]; // buf, buf2 (len 0: none)
	int nq;
	unsigned char *ans;  // the first reply received
	int resplen;
	unsigned char *ans2; // the second
	int resplen2;
	int terrno;
	bool v_circuit;
	bool gotsomewhere;
};

enum class module_kind { files, dns, myhostname, resolve, missing, unknown };

struct module_call {
	module_kind kind;
	nss_status status;
	bool walked;
};

// res_send's buffers for the replies to one query, or two at once.
extern unsigned char answer_buffer[max_packet], answer_buffer2[max_packet];

// glibc_record.cpp
void on_late(void *context, int step, const unsigned char *msg, int len, long at);
int query_step(walk *g, int server, bool tcp, const unsigned char *msg, int len, const char *name);
void classify(replay *r, int i, const unsigned char *msg, int len, int qtype);
void set_waited(walk *g, int step, long since);

// glibc_send.cpp
const name_server &server(const walk *g, int ns);
int context_send(walk *g, send_state *st, const char *name);

// glibc_query.cpp
void set_h_errno(walk *g, int v);
int context_search(walk *g, const char *name, int type, send_state *st);

// glibc_dns.cpp
nss_status dns_gethostbyname3(walk *g, const char *name, int af, address_list *out);
nss_status slice(walk *g, const unsigned char *msg, int len, address_list *out);
nss_status dns_gethostbyname4(walk *g, const char *name, address_list *out);

// glibc_files.cpp
nss_status files_gethostbyname3(walk *g, const char *name, int af, address_list *out);
nss_status files_gethostbyname4(walk *g, const char *name, address_list *out);

// systemd_modules.cpp
nss_status myhostname_lookup(walk *g, const char *name, int af, address_list *out, bool *walked);
nss_status resolve_lookup(walk *g, const char *name, int family, address_list *out);

// glibc_nss.cpp
module_kind module_of(const walk *g, const char *service);
void source_step(walk *g, const nss_service &s, nss_status st, bool next);
module_call call_by_family(walk *g, module_kind k, const char *name, int af, address_list *out);
module_call call_unspec(walk *g, module_kind k, const char *name, address_list *out);
bool cannot_walk(walk *g, const char *service);
void no_sources(walk *g);
bool gethostbyname2(walk *g, const char *name, int af, address_list *out, int *rc, bool *found);

} // namespace glibc
} // namespace diagnosis

#endif
