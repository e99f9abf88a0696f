// SPDX-License-Identifier: MIT
// The replay's driver: the machine's files read once, each case walked in
// the report's order by its library, the addresses sorted as the library
// sorts them and capped as resolve_host caps them, and the outcome set
// against the report's.

#include "replay_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"

namespace diagnosis {

// Appends one address to a walk's list. At max_found entries it stores nothing and sets dropped,
// which replay_report turns into a case not replayed, so a shortened list is never compared with
// the report. addr must hold 4 bytes for AF_INET and 16 for any other family.
void add_found(address_list *l, int family, const unsigned char *addr, unsigned scope)
{
	if (l->count == max_found) {
		l->dropped = true;
		return;
	}
	found_address &a = l->a[l->count++];
	a.family = family;
	// Zeroed first, so that an IPv4 address leaves the last 12 bytes at zero and not at what the
	// slot held before.
	memset(a.addr, 0, sizeof a.addr);
	memcpy(a.addr, addr, family == AF_INET ? 4 : 16);
	a.scope = scope;
}

// Returns the index of a fresh step, or -1 when the table is full. Callers may pass that -1 on
// unchecked: step_at gives null for it, and the functions here that write to a step then do
// nothing.
int new_step(replay *r, step_source source)
{
	if (r->step_count == max_steps) {
		r->steps_dropped = true;
		return -1;
	}
	replay_step &s = r->steps[r->step_count];
	memset(&s, 0, sizeof s);
	s.source = source;
	// Zero would name the first server, so a step that asked none needs -1.
	s.server = -1;
	return r->step_count++;
}

replay_step *step_at(replay *r, int i)
{
	return i >= 0 && i < r->step_count ? &r->steps[i] : nullptr;
}

void endpoint_text(const sockaddr_storage &ss, char *out, size_t size)
{
	char text[INET6_ADDRSTRLEN] = "?";
	if (ss.ss_family == AF_INET6) {
		const sockaddr_in6 &in = reinterpret_cast<const sockaddr_in6 &>(ss);
		inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
		snprintf(out, size, "[%s]:%u", text, ntohs(in.sin6_port));
		return;
	}
	const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(ss);
	inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
	snprintf(out, size, "%s:%u", text, ntohs(in.sin_port));
}

// Fills the step from what was read of a reply. The first address's length chooses the text form,
// 4 bytes for IPv4 and else IPv6; with no address, first keeps what it held and the reply counts
// as nodata.
void took_addresses(replay_step *s, const wire::addresses &a)
{
	s->addresses = a.count;
	if (a.count > 0)
		inet_ntop(a.family_len[0] == 4 ? AF_INET : AF_INET6, a.addr[0], s->first, sizeof s->first);
	s->reply = a.count > 0 ? reply_kind::addresses : reply_kind::nodata;
}

// Keeps the reply's header bytes, sender and answer records on step i. The records go at the end
// of the pool that all steps share, and the step holds only first_record and record_count, so its
// records must be added in one unbroken run. A null from means that the reply came from the step's
// own server.
void record_reply(replay *r, int i, const unsigned char *msg, int len, const wire::addresses &read, const char *from)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr || len < wire::header_size)
		return;
	s->replied = true;
	s->header[0] = msg[2];
	s->header[1] = msg[3];
	if (from != nullptr)
		snprintf(s->from, sizeof s->from, "%s", from);
	else if (s->server >= 0 && s->server < r->server_count)
		endpoint_text(r->servers[s->server].addr, s->from, sizeof s->from);
	wire::answer_record listed[wire::max_fates];
	const int n = wire::answer_records(msg, len, listed, wire::max_fates);
	s->first_record = r->record_count;
	s->record_count = 0;
	for (int k = 0; k < n; k++) {
		if (r->record_count == max_records) {
			r->records_dropped = true;
			break;
		}
		reply_record &rec = r->records[r->record_count++];
		rec.r = listed[k];
		// The reader may stop before the section's end; records past its last noted fate are
		// marked unread.
		rec.fate = k < read.fates ? read.fate[k] : wire::record_fate::unread;
		s->record_count++;
	}
}

int hosts_step(replay *r, hosts_use use, int line, const char *address)
{
	const int i = new_step(r, step_source::files);
	replay_step *s = step_at(r, i);
	if (s != nullptr) {
		s->use = use;
		s->line = line;
		snprintf(s->first, sizeof s->first, "%s", address);
	}
	return i;
}

// Sets the step's main event and text, discarding the earlier ones and any further events, so it
// must come before step_also's additions.
void step_event(replay *r, int i, replay_event e, const char *words, ...)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	s->event = e;
	s->also_count = 0;
	va_list ap;
	va_start(ap, words);
	vsnprintf(s->text, sizeof s->text, words, ap);
	va_end(ap);
}

// Adds to a step without replacing its event: the first event fills an empty main slot, later ones
// go to also. Past max_also the event is dropped, but its words are still added as far as text has
// room.
void step_also(replay *r, int i, replay_event e, const char *words, ...)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	if (s->event == replay_event::none)
		s->event = e;
	else if (s->also_count < max_also)
		s->also[s->also_count++] = e;
	size_t len = strlen(s->text);
	// The separator needs two bytes and its terminator: with 200 bytes of text, a length of 197
	// just fits, filling bytes 197 to 199.
	if (len > 0 && len + 2 < sizeof s->text) {
		memcpy(s->text + len, "; ", 3);
		len += 2;
	}
	va_list ap;
	va_start(ap, words);
	vsnprintf(s->text + len, sizeof s->text - len, words, ap);
	va_end(ap);
}

// Turns a step that timed out into a late one, timed from when its query was sent. Any other state
// gives null, so a second copy of the same reply changes nothing.
replay_step *reply_after_wait(replay *r, int step, const unsigned char *msg, int len, long at)
{
	replay_step *s = step_at(r, step);
	if (s == nullptr || s->reply != reply_kind::timeout || len < wire::header_size)
		return nullptr;
	s->reply = reply_kind::late;
	s->rcode = msg[3] & 0x0f;
	s->ms = static_cast<int>(at - s->sent_ms);
	return s;
}

void say_why(case_walk *w, const char *words, ...)
{
	va_list ap;
	va_start(ap, words);
	vsnprintf(w->why, sizeof w->why, words, ap);
	va_end(ap);
}

// The table is indexed by the event's value with no range check: the empty name stands for none at
// 0, and REPLAY_WORDS must list the rest in the enum's order.
const char *event_name(replay_event e)
{
	static const char *const names[] = {
	    "",
#define X(name, text) #name,
	    REPLAY_WORDS(X)
#undef X
	};
	return names[static_cast<int>(e)];
}

void address_text(const found_address &a, char *out, size_t size)
{
	if (inet_ntop(a.family, a.addr, out, static_cast<socklen_t>(size)) == nullptr) {
		out[0] = '\0';
		return;
	}
	if (a.family != AF_INET6 || a.scope == 0)
		return;
	// The mask keeps the top two bits of the second byte, which makes this fe80::/10: febf::
	// passes (0xbf & 0xc0 is 0x80), fec0:: does not.
	const bool link_local = a.addr[0] == 0xfe && (a.addr[1] & 0xc0) == 0x80;
	const bool mc_local = a.addr[0] == 0xff && (a.addr[1] & 0xf) == 2;
	char scope[IF_NAMESIZE + 1];
	const size_t len = strlen(out);
	// An interface's name is used only for link-local scopes, and the number where the index has
	// no name: fe80::1 with scope 2 may end in %eth0, or else in %2.
	if ((link_local || mc_local) && if_indextoname(a.scope, scope) != nullptr)
		snprintf(out + len, size - len, "%%%s", scope);
	else
		snprintf(out + len, size - len, "%%%u", a.scope);
}

// The port stays zero from the memset. A family other than AF_INET is written as IPv6.
void as_sockaddr(const found_address &a, sockaddr_storage *ss, socklen_t *len)
{
	memset(ss, 0, sizeof *ss);
	if (a.family == AF_INET) {
		sockaddr_in *in = reinterpret_cast<sockaddr_in *>(ss);
		in->sin_family = AF_INET;
		memcpy(&in->sin_addr, a.addr, 4);
		*len = sizeof *in;
	} else {
		sockaddr_in6 *in = reinterpret_cast<sockaddr_in6 *>(ss);
		in->sin6_family = AF_INET6;
		memcpy(&in->sin6_addr, a.addr, 16);
		in->sin6_scope_id = a.scope;
		*len = sizeof *in;
	}
}

// The address as IPv6, IPv4 mapped, as glibc's match_prefix sees it.
void mapped(int family, const unsigned char *addr, unsigned char *out)
{
	memset(out, 0, 16);
	if (family == AF_INET) {
		out[10] = out[11] = 0xff;
		memcpy(out + 12, addr, 4);
	} else {
		memcpy(out, addr, 16);
	}
}

namespace {

// The list resolve_host prints: the addresses in order, at most max of
// them, those whose text does not fit left out.
void list_of(const address_list &l, int max, char *out, size_t size)
{
	size_t at = 0;
	out[0] = '\0';
	for (int i = 0, taken = 0; i < l.count && taken < max; i++) {
		char text[64];
		address_text(l.a[i], text, sizeof text);
		const size_t len = strlen(text);
		// An address skipped here does not count towards max.
		if (len == 0 || len >= INET6_ADDRSTRLEN)
			continue;
		// Room for a separator and the terminator. The first address that does not fit ends the
		// list, even if a shorter one follows.
		if (at + len + 2 >= size)
			break;
		if (at > 0)
			out[at++] = ';';
		// Copies the terminator too, so out is a whole string after each address; the next
		// separator overwrites it.
		memcpy(out + at, text, len + 1);
		at += len;
		taken++;
	}
}

} // namespace

void replay_report(const report &r, const library_version &lib, const replay_machine &m, replay *out)
{
	memset(out, 0, sizeof *out);
	out->lib = lib;
	out->server_count = m.rc.server_count;
	memcpy(out->servers, m.rc.servers, sizeof out->servers);
	const long begin = replay_ms();
	// One process state serves all the cases, as errno carries over from one lookup to the next;
	// the order of the cases therefore matters.
	glibc_process process = {};
	// What the first lookup's res_init and reading of nsswitch.conf leave
	// in errno, where a lookup later sets none of its own.
	const file_state ns = m.nsswitch.state;
	process.errno_value = ns == file_state::missing || ns == file_state::dangling || ns == file_state::unreadable
	                          ? m.nsswitch.error
	                          : m.rc.errno_after;
	case_walk w;
	for (int i = 0; i < case_count; i++) {
		const case_result &c = r.cases[i];
		case_replay &cr = out->cases[i];
		cr.first_step = out->step_count;
		cr.deciding_step = -1;
		// The walk is reused, so the last case's addresses, code and reason must be cleared.
		memset(&w, 0, sizeof w);
		w.name = c.hostname;
		w.family = c.family;
		const long t = replay_ms();
		if (lib.glibc)
			glibc_walk(m, lib, &process, out, &w);
		else
			musl_walk(m, lib, out, &w);
		if (lib.glibc && w.code == 0 && w.out.count > 1) {
			// Where glibc finds each address's source, a connect that
			// fails leaves its errno, and a gai.conf it cannot read
			// leaves fopen's (ENOENT where there is none).
			int left = m.gai.state == file_state::read ? 0 : m.gai.error;
			glibc_sort(m, &w.out, &left);
			if (left != 0)
				process.errno_value = left;
			const int s = new_step(out, step_source::sort);
			const bool own = m.gai_tables.own_labels || m.gai_tables.own_precedence || m.gai_tables.own_scopes;
			step_event(out, s, EVENT(glibc_sorts), w.out.count,
			           own ? "the tables of /etc/gai.conf" : "its default tables");
		}
		cr.wait_ms = static_cast<int>(replay_ms() - t);
		cr.step_count = out->step_count - cr.first_step;
		// The last step counts as the deciding one. After a glibc sort that is the sort step,
		// which is why source_of steps back past it to find where an address came from.
		cr.deciding_step = cr.step_count > 0 ? out->step_count - 1 : -1;
		cr.replayed = w.walked && !w.out.dropped;
		cr.dies = w.dies;
		snprintf(cr.why, sizeof cr.why, "%s", w.out.dropped ? "more addresses than the reader keeps" : w.why);
		cr.code = w.code;
		cr.addresses = w.out.count;
		if (w.code == 0)
			list_of(w.out, c.max_results, cr.list, sizeof cr.list);
		cr.agrees = cr.replayed && (c.failed ? cr.code == c.code : cr.code == 0 && strcmp(cr.list, c.list) == 0);
	}
	end_watch();
	out->elapsed_ms = static_cast<int>(replay_ms() - begin);
}

// With no default label, a compiler that checks enum switches can point out a fate added without
// words; the last return serves values outside the enum.
const char *fate_words(wire::record_fate f)
{
	switch (f) {
	case wire::record_fate::taken:
		return "taken";
	case wire::record_fate::followed:
		return "followed";
	case wire::record_fate::canonical:
		return "kept as the canonical name";
	case wire::record_fate::other_owner:
		return "passed over: for another name";
	case wire::record_fate::other_type:
		return "passed over: of another type";
	case wire::record_fate::other_class:
		return "passed over: not of class IN";
	case wire::record_fate::bad_length:
		return "cannot be read: of the wrong length";
	case wire::record_fate::broken:
		return "cannot be read: the library reads no further";
	case wire::record_fate::unread:
		return "not read";
	}
	return "?";
}

const char *reply_words(reply_kind k)
{
	switch (k) {
	case reply_kind::none:
		return "no reply";
	case reply_kind::addresses:
		return "addresses";
	case reply_kind::nodata:
		return "NOERROR, no address";
	case reply_kind::nxdomain:
		return "NXDOMAIN";
	case reply_kind::servfail:
		return "SERVFAIL";
	case reply_kind::refused:
		return "REFUSED";
	case reply_kind::formerr:
		return "FORMERR";
	case reply_kind::notimp:
		return "NOTIMP";
	case reply_kind::other_rcode:
		return "another status";
	case reply_kind::truncated:
		return "cut (TC)";
	case reply_kind::lame:
		return "lame (no answer, no recursion)";
	case reply_kind::malformed:
		return "malformed";
	case reply_kind::not_a_reply:
		return "no reply (no QR bit)";
	case reply_kind::other_id:
		return "another id";
	case reply_kind::other_question:
		return "another question";
	case reply_kind::wrong_source:
		return "from another address";
	case reply_kind::timeout:
		return "no answer";
	case reply_kind::late:
		return "late";
	case reply_kind::refused_conn:
		return "nothing listens";
	case reply_kind::unreachable:
		return "unreachable";
	case reply_kind::closed:
		return "closed with no reply";
	case reply_kind::not_sent:
		return "not sent";
	}
	return "?";
}

} // namespace diagnosis
