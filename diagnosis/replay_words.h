// SPDX-License-Identifier: MIT
// Every word that the replay says of a step, in one table.  The walks of
// the libraries record an event with its values (step_event, step_also in
// replay_internal.h), and these words are what the trace and --json say of
// it; no other text of a step is made in the model.  A row: the event's
// name, then its words, a printf format for the values that the call
// gives, which the compilers check at each call.

#ifndef DIAGNOSIS_REPLAY_WORDS_H
#define DIAGNOSIS_REPLAY_WORDS_H

#define REPLAY_WORDS(X) \
	/* glibc: getaddrinfo's ways (glibc_getaddrinfo.cpp) */ \
	X(glibc_module_missing, "%s: no module of that name is installed") \
	X(glibc_ipv4_for_ipv6, "an IPv4 address, where IPv6 was asked") \
	X(glibc_ipv4_literal, "an IPv4 address: glibc gives it back as it is") \
	X(glibc_ipv6_for_ipv4, "an IPv6 address, where IPv4 was asked") \
	X(glibc_ipv6_literal, "an IPv6 address: glibc gives it back as it is") \
	X(glibc_nsswitch_unloaded, "%s %s: glibc cannot load it, and asks no source") \
	X(glibc_nsswitch_blocks, "%s %s: glibc blocks on it, or reads what the reader does not") \
	X(glibc_file_blocks, "%s is %s: glibc blocks opening it, or reads what the reader does not") \
	X(glibc_sortlist_loops, "line %d of %s, a sortlist, makes glibc's res_init loop for ever") \
	X(glibc_nsswitch_unparsed, \
	  "glibc cannot parse the hosts line of %s (line %d), and reads no " \
	  "source") \
	/* glibc: the NSS loop (glibc_nss.cpp) */ \
	X(glibc_source_status, "%s: %s, so glibc %s") \
	X(glibc_module_passed_over, "%s: no module of that name is installed, so glibc passes over it") \
	X(glibc_no_sources, \
	  "the hosts line of %s (line %d) names no source: glibc reads past the " \
	  "end of its list of sources, and fails, or crashes the program, as " \
	  "its memory happens to hold") \
	/* glibc: the files module (glibc_files.cpp) */ \
	X(glibc_hosts_folder, "%s is a folder: glibc cannot read it") \
	X(glibc_hosts_blocks, "%s is %s: glibc blocks on it, or reads it for ever") \
	X(glibc_hosts_unopened, "%s %s: glibc's files module cannot open it") \
	X(glibc_hosts_gives, "line %d of %s gives %s%s") \
	X(glibc_hosts_passed_over, \
	  "line %d of %s names it, but glibc passes over the line: %.60s is no " \
	  "address that glibc reads") \
	X(glibc_hosts_passed_over_other_family, \
	  "line %d of %s names it, but glibc passes over the line: %.60s is an " \
	  "address of the other family") \
	X(glibc_hosts_no_line, "no line of %s names it") \
	/* glibc: the dns module (glibc_dns.cpp) */ \
	X(glibc_dns_no_host_name, "glibc's dns module does not ask DNS for a name that is no host name") \
	X(glibc_answer_unreadable, \
	  "glibc cannot read the records of the reply it took, and gives up on " \
	  "them") \
	X(glibc_answer_refused, \
	  "the reply says the name does not exist, or its name is no host name, " \
	  "which glibc refuses") \
	X(glibc_answer_other_owner, \
	  "the reply's addresses are for another name than the one asked, and " \
	  "glibc takes none of them") \
	X(glibc_answer_no_address, "the reply holds no address of the type asked") \
	X(glibc_answers_unreadable, \
	  "glibc cannot read the records of a reply it took, and gives up on " \
	  "them") \
	/* glibc: res_query (glibc_query.cpp) */ \
	X(glibc_query_unbuilt, \
	  "glibc cannot make a query of this name (a label over 63 bytes, an " \
	  "empty label, or over 255 bytes in all), and sends nothing") \
	X(glibc_no_aaaa, \
	  "under options no-aaaa, glibc asks for A in place of AAAA and reads " \
	  "the reply as no AAAA record") \
	X(glibc_domain_too_long, \
	  "the name with this search domain is over 1024 bytes: glibc sends " \
	  "nothing for it") \
	X(glibc_search_past_limit, \
	  "glibc goes on with %d more search domains, past the %d that the " \
	  "reader keeps: not replayed") \
	/* glibc: res_send (glibc_send.cpp) */ \
	X(glibc_connect_fails, \
	  "glibc cannot connect a socket to %s (%s) and moves on to the next " \
	  "server") \
	X(glibc_single_request, \
	  "one reply came and not the other, so glibc asks again one query at a " \
	  "time, and so on for the rest of the run") \
	X(glibc_no_reply, "no reply in the %ld s that glibc waits for %s") \
	X(glibc_reply_short, "a reply of %d bytes, too short for DNS: glibc gives up on %s at once") \
	X(glibc_drops_other_question, "glibc drops a reply to another question") \
	X(glibc_drops_no_reply, "glibc drops a message that is no reply") \
	X(glibc_drops_other_id, "glibc drops a reply with another id") \
	X(glibc_no_qr_bit, "a message without the QR bit, which glibc takes all the same") \
	X(glibc_lame, "a lame reply (no answer, no recursion): glibc moves on") \
	X(glibc_takes, "glibc takes the reply") \
	X(glibc_keeps_other, "glibc keeps the other reply and stops") \
	X(glibc_next_server, "glibc moves on to the next server") \
	X(glibc_cut_tcp, "cut (TC): glibc asks the same server again over TCP") \
	X(glibc_udp_refused, "nothing listens there: glibc moves on to the next server at once") \
	X(glibc_udp_error, "%s: glibc moves on to the next server at once") \
	X(glibc_tcp_refused, "no TCP connection: nothing listens there, so glibc moves on") \
	X(glibc_tcp_never, "the TCP connection is never made: glibc waits on it for ever") \
	X(glibc_tcp_error, "no TCP connection (%s): glibc moves on") \
	X(glibc_tcp_no_reply, "no reply over TCP: glibc waits on it with no time-out") \
	X(glibc_tcp_closed, "the TCP connection closed before a reply: glibc moves on") \
	/* glibc: a reply past its wait (glibc_record.cpp) */ \
	X(glibc_reply_late, "its reply came after %d ms, when glibc had given up on it") \
	/* glibc: the sort (replay.cpp) */ \
	X(glibc_sorts, "glibc sorts the %d addresses by RFC 3484, with %s") \
	/* systemd's modules (systemd_modules.cpp) */ \
	X(myhostname_localhost_no_ipv6, "myhostname gives localhost no IPv6 address: IPv6 is off") \
	X(myhostname_localhost, "myhostname gives localhost its loopback addresses") \
	X(myhostname_host_no_ipv6, \
	  "myhostname gives the machine's own name no IPv6 address: IPv6 is off") \
	X(myhostname_host_loopback, \
	  "myhostname gives the machine's own name 127.0.0.2 and ::1: it has no " \
	  "address of its own beyond loopback") \
	X(myhostname_host_addresses, \
	  "myhostname gives the machine's own name its interfaces' %d address%s") \
	X(myhostname_gateway, "myhostname gives %s from the routes: not replayed") \
	X(myhostname_unknown, "myhostname knows only localhost, the machine's own name and _gateway") \
	X(resolve_unreachable, "resolve cannot reach systemd-resolved (%s)") \
	X(resolve_unreadable, "systemd-resolved's reply is none that resolve can read") \
	X(resolve_error, "systemd-resolved says %s") \
	X(resolve_not_found, "systemd-resolved says %s%s") \
	X(resolve_no_address, "systemd-resolved gives no address") \
	X(resolve_addresses, "systemd-resolved gives %d address%s") \
	/* musl: __lookup_name (musl_lookup.cpp) */ \
	X(musl_hosts_unopened, "%s %s: musl goes on to DNS") \
	X(musl_hosts_folder, "%s is a folder, which musl reads as empty") \
	X(musl_hosts_fails, "%s cannot be opened (%s): musl fails the lookup") \
	X(musl_hosts_gives, "line %d of %s gives %s") \
	X(musl_hosts_no_address, \
	  "line %d of %s names it, with %s, which musl reads as no address, so " \
	  "it passes over the line") \
	X(musl_hosts_other_family, "line %d of %s gives it %s, of the other family") \
	X(musl_hosts_bad_scope, \
	  "line %d of %s names it, with %s, whose scope names no interface " \
	  "that musl reads, which it counts as an address of the other family") \
	X(musl_hosts_no_line, \
	  "no line of %s names it (musl matches its name exactly, in its case, " \
	  "between blanks)") \
	X(musl_query_unbuilt, \
	  "musl cannot make a query of %s (a label over 63 bytes, an empty " \
	  "label, or too long), and sends nothing") \
	X(musl_resolv_blocks, "%s is %s: musl blocks opening it, or reads what the reader does not") \
	X(musl_empty_name, "an empty name, which musl refuses at once") \
	X(musl_long_name, "a name of 255 bytes or more, which musl refuses") \
	X(musl_literal, "an address: musl gives it back as it is") \
	X(musl_literal_other_family, "an address of the other family") \
	/* musl: __res_msend_rc (musl_send.cpp) */ \
	X(musl_reply_late, "its reply came after %d ms, when musl had given up on it") \
	X(musl_reply_short, "musl drops a reply of %d bytes") \
	X(musl_reply_elsewhere, "a reply to it came from another address, %s, which musl drops") \
	X(musl_reply_other_id, "musl drops a reply with another id") \
	X(musl_servfail_again, "musl asks the same server again at once") \
	X(musl_reply_dropped, "musl drops it and waits for another") \
	X(musl_takes, "musl takes it") \
	X(musl_cut_tcp, "cut: musl asks the same server again over TCP") \
	X(musl_tcp_unconnected, "no TCP connection (%s): musl gives up on every query") \
	X(musl_tcp_ended, "the TCP connection ended before a whole reply: musl gives up on every query") \
	X(musl_tcp_takes, "over TCP: musl takes it") \
	X(musl_tcp_gives_up, "over TCP, neither NOERROR nor NXDOMAIN: musl gives up on every query") \
	X(musl_no_reply, "no reply that musl takes within its time-out (%d s)")

// Why a case is not replayed: where the reader cannot follow the library.
#define REPLAY_WHYS(X) \
	X(why_glibc_hosts_blocks, "%s is %s, which glibc would block on or read for ever") \
	X(why_glibc_hosts_line_long, \
	  "line %d of %s is longer than the %zu KiB that the reader holds of a " \
	  "line: what glibc reads there is not known") \
	X(why_glibc_hosts_cut, \
	  "%s is longer than the %zu MiB that the reader reads, and glibc reads " \
	  "on past it: what it finds there is not known") \
	X(why_glibc_nsswitch_blocks, \
	  "%s %s, on which glibc would block or read what the reader does not") \
	X(why_glibc_file_blocks, "%s is %s, on which glibc would block or read what the reader does not") \
	X(why_glibc_sortlist_loops, "glibc's res_init never ends on line %d of %s: the lookup hangs") \
	X(why_glibc_module_unknown, "the hosts: line's %s, whose answers the reader does not replay") \
	X(why_glibc_search_limit, \
	  "glibc searches %d domains, past the %d that the reader keeps, its " \
	  "limit: what it asks past them is not known") \
	X(why_musl_hosts_blocks, "%s is %s, which musl would block on or read for ever") \
	X(why_musl_hosts_cut, \
	  "%s is longer than the %zu MiB that the reader reads, and musl reads " \
	  "on past it: what it finds there is not known") \
	X(why_musl_resolv_blocks, "%s is %s, on which musl would block or read what the reader does not") \
	X(why_musl_search_limit, \
	  "musl searches %d domains, past the %d that the reader keeps, its " \
	  "limit: what it asks past them is not known") \
	X(why_musl_attempts_zero_dies, \
	  "options attempts:0, which makes musl divide by zero: " \
	  "test_resolve_host dies of SIGFPE there") \
	X(why_musl_attempts_zero_loops, \
	  "options attempts:0, which makes musl divide by zero: on this " \
	  "processor it then sends its queries without end")

namespace diagnosis {

enum class replay_event : unsigned char {
	none,
#define X(name, text) name,
	REPLAY_WORDS(X)
#undef X
};

namespace words {
#define X(name, text) constexpr char name[] = text;
REPLAY_WORDS(X)
REPLAY_WHYS(X)
#undef X
} // namespace words

// The event's name, as --json gives it: "glibc_hosts_gives".
const char *event_name(replay_event e);

// An event and its words, for step_event and step_also.
#define EVENT(name) replay_event::name, words::name

} // namespace diagnosis

#endif
