// SPDX-License-Identifier: MIT
// The survey: the reader's own queries, beside the library's, of what the
// library does not ask or cannot learn on its own socket (survey.cpp); what
// the facts of DNS (evidence.cpp) take of it.

#ifndef DIAGNOSIS_SURVEY_H
#define DIAGNOSIS_SURVEY_H

#include "ask.h"
#include "evidence.h"

namespace diagnosis {

constexpr char hosts_path[] = "/etc/hosts", resolv_path[] = "/etc/resolv.conf";
constexpr int dns_port = 53;
// A TCP message's length before it, and the longest message.
constexpr int tcp_length_size = 2, max_tcp_message = 65535;
// TCP queries at most, each with a buffer of the largest message: past
// them, a cut answer is not asked again, and the reader says its limit.
constexpr int max_tcp = 32;
constexpr unsigned char nat64_prefix[] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

// yes or no.
truth truth_of(bool b);

// The servers of resolv.conf as the replay's library parsed them
// (machine.h): the three that it asks, or 127.0.0.1, in its order, so that
// the replay's servers are the first of these; those past them, and what
// the lines that it cannot read meant; its search list.
void survey_servers(evidence *e, const replay_machine &m);

// The index of name among the survey's names, or -1.
int name_index(const evidence &e, const char *name);

// localhost, in any case.
bool is_localhost(const char *name);

// The report's names, the public one first, by which the replay's queries
// are told apart; and the machine's own name, where neither the hosts file
// nor glibc's myhostname module gives it.
void choose_names(evidence *e, const report &r);

// The survey's queries, what the library does not ask or cannot learn:
// the probes, each name of the report that the library may ask of DNS as
// it stands and under each search domain, A and AAAA, of each server that
// it reads, asked as the library asks them and all at once on sockets
// that hear a closed port and a reply from another address, so that the
// replay need not wait out what they show never comes (and musl's names
// under the domains that it does not walk for them); the servers past the
// three; the machine's own name, as it stands and under each domain.
void plan_queries(evidence *e);

// The longest that the library waits on one query: glibc on its last
// server (send_dg's share of the time-out, doubled a server), musl its
// whole time-out; and the reader's margin past it.
int longest_wait_ms(const replay_machine &m);

// What the survey's probes foresee of the library's queries: a wait that
// ends in nothing, which the replay need not sit out.
extern const foresight survey_foresight;

// Sends the survey's queries, which the replay's waits serve; then reads
// what came, once the replay is done.
void ask_start(evidence *e);
void ask_finish(evidence *e);

// "A" or "AAAA".
const char *type_name(int type);

} // namespace diagnosis

#endif
