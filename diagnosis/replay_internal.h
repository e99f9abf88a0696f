// SPDX-License-Identifier: MIT
// What the replay's parts share: the address lists a lookup builds, the
// steps it records, and each library's walk of one case.

#ifndef DIAGNOSIS_REPLAY_INTERNAL_H
#define DIAGNOSIS_REPLAY_INTERNAL_H

#include <netinet/in.h>

#include "replay.h"

namespace diagnosis {

// An address a lookup found, as the libraries keep them.
struct found_address {
	int family;
	unsigned char addr[16];
	unsigned scope;
};

constexpr int max_found = 256;

struct address_list {
	found_address a[max_found];
	int count;
	bool dropped; // past max_found: the reader's limit
};

void add_found(address_list *l, int family, const unsigned char *addr, unsigned scope = 0);

// A new step of the case under way; its index, or -1 past max_steps.
int new_step(replay *r, step_source source);
replay_step *step_at(replay *r, int i);
// A new step of the hosts file, with what it found and on which line (0:
// none); its index, or -1.
int hosts_step(replay *r, hosts_use use, int line, const char *address = "");
// Step i's event, in its words (replay_words.h: EVENT(name)) with the
// values the words ask for; it says what the step did, and replaces what
// was said.
void step_event(replay *r, int i, replay_event e, const char *words, ...) __attribute__((format(printf, 4, 5)));
// A NOERROR reply that the library read whole: the addresses of its
// type that it took (a.count), the first of them, and so its kind.
void took_addresses(replay_step *s, const wire::addresses &a);
// Keeps the reply msg of step i as the library read it (read: its
// reading of the answer section), from the address from (nullptr: the
// server's own, on a connected socket).
void record_reply(replay *r, int i, const unsigned char *msg, int len, const wire::addresses &read, const char *from);
// An event more of step i, said after what it said: its event where it
// had none.
void step_also(replay *r, int i, replay_event e, const char *words, ...) __attribute__((format(printf, 4, 5)));

// The text of an address, as getnameinfo with NI_NUMERICHOST gives it.
void address_text(const found_address &a, char *out, size_t size);
void as_sockaddr(const found_address &a, sockaddr_storage *ss, socklen_t *len);
// The address as IPv6, IPv4 mapped, as the sorts match prefixes.
void mapped(int family, const unsigned char *addr, unsigned char *out);

// How one library walks one case: its status code into *code and its
// addresses, in the order it returns them, into out.
struct case_walk {
	const char *name;
	int family;
	int code;
	address_list out;
	bool walked; // false: the replay could not follow the library, for why
	bool dies;   // the library ends the program here (with walked false)
	char why[step_text_size];
};

// glibc's process state, carried from one lookup to the next as it is in
// test_resolve_host, which makes them all in one process.
struct glibc_process {
	int h_errno_value, errno_value;
	unsigned long res_flags; // the single-request fallbacks it learnt
	bool ipv6_unavail;
	unsigned rotate;         // where rotation starts, and goes on
};

// A reply to step's query that came at, after the library gave up on it:
// the step marked late, and returned; nullptr where it is no such step.
replay_step *reply_after_wait(replay *r, int step, const unsigned char *msg, int len, long at);

// Why the replay cannot follow the library in case w: words::why_*,
// with their values.
void say_why(case_walk *w, const char *words, ...) __attribute__((format(printf, 2, 3)));

void glibc_walk(const replay_machine &m, const library_version &lib, glibc_process *p, replay *r,
                case_walk *w);
void musl_walk(const replay_machine &m, const library_version &lib, replay *r, case_walk *w);

// RFC 3484 sorting as glibc's getaddrinfo does it, with gai.conf's tables;
// as musl's __lookup_name does it.
// *errno_left: the errno of its last failing call, where one fails.
void glibc_sort(const replay_machine &m, address_list *l, int *errno_left);
void musl_sort(int family, address_list *l);

// How long the replay keeps listening for a reply that comes late, past
// the library's own time-out, while it goes on with the lookups.
constexpr int late_watch_ms = 5000;

} // namespace diagnosis

#endif
