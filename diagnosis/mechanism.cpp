// SPDX-License-Identifier: MIT
// The mechanism of each case: the replay's deciding step and the chain of
// inputs behind it, from the replay's steps and the machine's reading.

#include "mechanism.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "text.h"
#include "wire.h"

namespace diagnosis {

namespace {

const char *library_of(const replay &rp)
{
	return rp.lib.glibc ? "glibc" : "musl";
}

bool asks(const replay_step &s)
{
	return s.source == step_source::dns && s.server >= 0;
}

// The library's reading of a reply it took, a step of no query of its own.
bool reads_reply(const replay_step &s)
{
	return s.source == step_source::dns && s.server < 0 && s.reply != reply_kind::not_sent;
}

// Whether the query of step k is asked again over TCP up to step last.
bool asked_again_over_tcp(const replay &rp, int k, int last)
{
	const replay_step &s = rp.steps[k];
	for (int n = k + 1; n <= last; n++) {
		const replay_step &t = rp.steps[n];
		if (asks(t) && t.tcp && t.server == s.server && t.type == s.type && strcmp(t.name, s.name) == 0)
			return true;
	}
	return false;
}

// The step that decided case i: the last source's last word, past the
// library's sorting and its word on each source's status; of a run of
// queries of one name, the one whose reply the library took.
int deciding_step(const replay &rp, int i)
{
	const case_replay &p = rp.cases[i];
	int last = -1;
	for (int k = p.first_step + p.step_count - 1; k >= p.first_step && last < 0; k--) {
		const replay_step &s = rp.steps[k];
		if (s.source != step_source::sort && s.source != step_source::other && !reads_reply(s))
			last = k;
	}
	// Where no source gave a word of its own, the NSS loop's last one.
	for (int k = p.first_step + p.step_count - 1; k >= p.first_step && last < 0; k--)
		if (rp.steps[k].source == step_source::other)
			last = k;
	if (last < 0 || !asks(rp.steps[last]))
		return last;
	for (int k = last; k >= p.first_step; k--) {
		const replay_step &s = rp.steps[k];
		if (reads_reply(s))
			continue;
		if (!asks(s) || strcmp(s.name, rp.steps[last].name) != 0)
			break;
		// A cut reply that the library asks again over TCP decides nothing.
		if (s.taken && !(s.reply == reply_kind::truncated && asked_again_over_tcp(rp, k, last)))
			return k;
	}
	return last;
}

void add_link(case_mechanism *c, link_kind kind, const char *format, ...) __attribute__((format(printf, 3, 4)));

void add_link(case_mechanism *c, link_kind kind, const char *format, ...)
{
	if (c->because_count == max_links)
		return;
	chain_link &l = c->because[c->because_count++];
	l.kind = kind;
	va_list ap;
	va_start(ap, format);
	vsnprintf(l.text, sizeof l.text, format, ap);
	va_end(ap);
}

void set_mark(case_mechanism *c, mark k)
{
	c->marks |= 1UL << static_cast<int>(k);
}

const char *type_name(int type)
{
	return type == wire::type_aaaa ? "AAAA" : "A";
}

// What the reply was, in a sentence's words.
void reply_sentence(const replay &rp, const replay_step &s, char *out, size_t size)
{
	const int ms = s.ms > s.waited_ms ? s.ms : s.waited_ms;
	switch (s.reply) {
	case reply_kind::addresses:
		snprintf(out, size, "it gives %d address%s, %s first, in %d ms", s.addresses, s.addresses == 1 ? "" : "es",
		         s.first, ms);
		return;
	case reply_kind::nodata:
		snprintf(out, size, "NOERROR, with no address of the type, in %d ms", ms);
		return;
	case reply_kind::nxdomain:
		snprintf(out, size, "NXDOMAIN: it says that the name does not exist, in %d ms", ms);
		return;
	case reply_kind::servfail:
		snprintf(out, size, "SERVFAIL: it fails the query, in %d ms", ms);
		return;
	case reply_kind::refused:
		snprintf(out, size, "REFUSED: it refuses the query, in %d ms", ms);
		return;
	case reply_kind::timeout:
		snprintf(out, size, "no reply in the %d ms that %s waits", ms, library_of(rp));
		return;
	case reply_kind::late:
		snprintf(out, size, "its reply came after %d ms, when %s had given up on it", s.ms, library_of(rp));
		return;
	case reply_kind::refused_conn:
		snprintf(out, size, "nothing listens there: the port is closed");
		return;
	case reply_kind::unreachable:
		snprintf(out, size, "it cannot be reached: no route to it");
		return;
	default:
		snprintf(out, size, "%s, in %d ms", reply_words(s.reply), ms);
		return;
	}
}

void describe_step(const replay &rp, const replay_step &s, char *out, size_t size)
{
	const char *says = s.text;
	while (*says == ';' || *says == ' ')
		says++;
	if (!asks(s)) {
		snprintf(out, size, "%s", says);
		return;
	}
	char name[4 * sizeof s.name], reply[160];
	wire::presentation(s.name, name, sizeof name);
	reply_sentence(rp, s, reply, sizeof reply);
	// Where nothing came, the library's own words say what it did.
	const bool nothing = s.reply == reply_kind::refused_conn || s.reply == reply_kind::unreachable ||
	                     s.reply == reply_kind::timeout;
	if (nothing && *says != '\0') {
		snprintf(reply, sizeof reply, "%.150s", says);
		says = "";
	}
	// What does not fit is cut.
	if (snprintf(out, size, "%s asks %s for %s %.255s over %s: %s%s%s", library_of(rp), rp.servers[s.server].text,
	             type_name(s.type), name, s.tcp ? "TCP" : "UDP", reply, *says != '\0' ? "; " : "", says) < 0)
		out[0] = '\0';
}

// The address of a server as its line gives it, without what follows.
void server_address(const name_server &ns, char *out, size_t size)
{
	snprintf(out, size, "%.*s", static_cast<int>(strcspn(ns.text, " \t\r#")), ns.text);
}

// Why the library asks the default server: the file's state, or the
// lines it could not read.
void default_server_link(const replay &rp, const replay_machine &m, case_mechanism *c)
{
	const text_file &f = m.resolv;
	char words[192];
	file_words(f, words, sizeof words);
	if (f.state != file_state::read) {
		add_link(c, link_kind::server, "127.0.0.1 is %s's default server, which it asks as %s %s", library_of(rp),
		         f.path, words);
		return;
	}
	const resolv_conf &rc = m.rc;
	for (int k = 0; k < rc.note_count; k++)
		if (strstr(rc.notes[k].what, "nameserver") != nullptr) {
			add_link(c, link_kind::server, "127.0.0.1 is %s's default server, which it asks as no nameserver line "
			         "of %s is one that it reads: line %d, %s", library_of(rp), f.path, rc.notes[k].line,
			         rc.notes[k].what);
			return;
		}
	add_link(c, link_kind::server, "127.0.0.1 is %s's default server, which it asks as %s names no server",
	         library_of(rp), f.path);
}

void server_link(const replay &rp, const replay_machine &m, const replay_step &s, case_mechanism *c)
{
	const name_server &ns = rp.servers[s.server];
	char address[64];
	server_address(ns, address, sizeof address);
	if (ns.line == 0) {
		set_mark(c, mark::default_server);
		default_server_link(rp, m, c);
	} else if (rp.server_count == 1)
		add_link(c, link_kind::server, "%s is on line %d of %s, the only server that %s reads", address, ns.line,
		         m.resolv.path, library_of(rp));
	else
		add_link(c, link_kind::server, "%s is on line %d of %s, server %d of the %d that %s reads", address, ns.line,
		         m.resolv.path, s.server + 1, rp.server_count, library_of(rp));
	if (strcmp(address, "127.0.0.53") == 0 || strcmp(address, "127.0.0.54") == 0)
		set_mark(c, mark::stub);
	if (strcmp(address, "127.0.0.11") == 0)
		set_mark(c, mark::docker);
	const int past = m.rc.servers_parsed - m.rc.server_count;
	if (past > 0)
		add_link(c, link_kind::server, "%s never asks the %d server%s past the three of %s, from line %d on",
		         library_of(rp), past, past == 1 ? "" : "s", m.resolv.path, m.rc.beyond[0].line);
}

// ndots, and where the library took it: "ndots:5 (line 3 of
// /etc/resolv.conf)", "ndots:x, which glibc reads as 0 (RES_OPTIONS)".
void ndots_words(const replay &rp, const replay_machine &m, char *out, size_t size)
{
	const value_origin &o = m.rc.ndots_origin;
	char where[128];
	origin_words(o, m.resolv.path, where, sizeof where);
	char held[24];
	snprintf(held, sizeof held, "ndots:%u", m.rc.ndots);
	if (o.written[0] != '\0' && strcmp(o.written, held) != 0)
		snprintf(out, size, "%s, which %s holds as %u (%s)", o.written, library_of(rp), m.rc.ndots, where);
	else if (o.kind == value_from::fallback)
		snprintf(out, size, "ndots:%u, %s's default", m.rc.ndots, library_of(rp));
	else
		snprintf(out, size, "%s (%s)", held, where);
}

// Why the name asked is the one it is: as it stands, or under a search
// domain, from where, and ndots.
void name_link(const report &r, const replay &rp, const replay_machine &m, int i, const replay_step &s,
               case_mechanism *c)
{
	const char *name = r.cases[i].hostname;
	const size_t len = strlen(name);
	const resolv_conf &rc = m.rc;
	if (rc.search_count == 0)
		return;
	char ndots[320], from[128];
	ndots_words(rp, m, ndots, sizeof ndots);
	origin_words(rc.search_origin, m.resolv.path, from, sizeof from);
	const int dots = dots_of(name);
	const bool first = dots < static_cast<int>(rc.ndots);
	const bool as_it_stands = strcasecmp(s.name, name) == 0 ||
	                          (strncasecmp(s.name, name, len) == 0 && strcmp(s.name + len, ".") == 0);
	if (as_it_stands) {
		add_link(c, link_kind::name, "%s is asked as it stands %s: it has %d dot%s, %s %s", name,
		         first ? "after the search domains" : "first", dots, dots == 1 ? "" : "s",
		         first ? "fewer than" : "not fewer than", ndots);
		return;
	}
	const char *domain = strncasecmp(s.name, name, len) == 0 && s.name[len] == '.' ? s.name + len + 1 : "";
	set_mark(c, domain[0] == '\0' || strcmp(domain, ".") == 0 ? mark::root_domain : mark::search_domain);
	add_link(c, link_kind::name, "%s is %s under the search domain %s, from %s: %s tries the search domains %s, as "
	         "%s has %d dot%s, %s %s", s.name, name, domain[0] != '\0' ? domain : ".", from, library_of(rp),
	         first ? "first" : "after the name as it stands", name, dots, dots == 1 ? "" : "s",
	         first ? "fewer than" : "not fewer than", ndots);
}

// The options of glibc that shaped the query or its wait, with where
// each was set.
void option_links(const replay &rp, const replay_machine &m, const replay_step &s, case_mechanism *c)
{
	const resolv_conf &rc = m.rc;
	char list[link_size] = "";
	size_t at = 0;
	for (int k = 0; k < rc.option_origin_count && at < sizeof list; k++) {
		const option_origin &o = rc.option_origins[k];
		char where[128];
		origin_words(o.at, m.resolv.path, where, sizeof where);
		at += static_cast<size_t>(snprintf(list + at, sizeof list - at, "%s%s%s (%s)", at > 0 ? ", " : "",
		                                   o.cleared ? "-" : "", o.name, where));
		if (o.flag == res_option::no_aaaa && !o.cleared)
			set_mark(c, mark::no_aaaa);
	}
	if (list[0] != '\0')
		add_link(c, link_kind::option, "%s holds the options %s", library_of(rp), list);
	if (s.reply != reply_kind::timeout && s.reply != reply_kind::late)
		return;
	char timeout[128], attempts[128];
	origin_words(rc.timeout_origin, m.resolv.path, timeout, sizeof timeout);
	origin_words(rc.attempts_origin, m.resolv.path, attempts, sizeof attempts);
	if (rp.lib.glibc)
		add_link(c, link_kind::option, "glibc waits %ld s for %s, its share of timeout:%d (%s), and asks each "
		         "server attempts:%d times (%s)", server_share_s(rc, s.server), rp.servers[s.server].text,
		         rc.timeout_s, timeout, rc.attempts, attempts);
	else
		add_link(c, link_kind::option, "musl waits timeout:%d s in all (%s), asking again every %d ms, attempts:%d "
		         "(%s)", rc.timeout_s, timeout, rc.attempts > 0 ? rc.timeout_s * 1000 / rc.attempts : 0, rc.attempts,
		         attempts);
}

// A reply's header in words: "NOERROR, flags qr rd ra".
void header_words(const replay_step &s, char *out, size_t size)
{
	static const char *const codes[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
	const int rcode = s.header[1] & 0x0f;
	char code[16];
	snprintf(code, sizeof code, "%s", rcode < 6 ? codes[rcode] : "RCODE");
	if (rcode >= 6)
		snprintf(code, sizeof code, "RCODE %d", rcode);
	const struct {
		int byte;
		unsigned char bit;
		const char *name;
	} flags[] = {{0, 0x80, "qr"}, {0, 0x04, "aa"}, {0, 0x02, "tc"}, {0, 0x01, "rd"},
	             {1, 0x80, "ra"}, {1, 0x20, "ad"}, {1, 0x10, "cd"}};
	size_t at = static_cast<size_t>(snprintf(out, size, "%s, flags", code));
	bool any = false;
	for (const auto &f : flags)
		if ((s.header[f.byte] & f.bit) != 0 && at < size) {
			at += static_cast<size_t>(snprintf(out + at, size - at, " %s", f.name));
			any = true;
		}
	if (!any && at < size)
		snprintf(out + at, size - at, " none");
}

// What the reply held, as the library read it: its header, each record
// of its answer, and what the library did with it.
void reply_link(const replay &rp, const replay_step &s, case_mechanism *c)
{
	if (!s.replied)
		return;
	char head[96];
	header_words(s, head, sizeof head);
	char records[link_size] = "";
	size_t at = 0;
	for (int k = 0; k < s.record_count && at < sizeof records; k++) {
		const reply_record &rec = rp.records[s.first_record + k];
		char type[16];
		wire::type_text(rec.r.type, type, sizeof type);
		at += static_cast<size_t>(snprintf(records + at, sizeof records - at, "%s%.80s %s %.80s (%s)", k > 0 ? "; " : "",
		                                   rec.r.owner, type, rec.r.data, fate_words(rec.fate)));
	}
	if (snprintf(c->because[c->because_count].text, link_size, "the reply%s%s: %s; %s%s", s.from[0] != '\0' ? ", from " : "",
	             s.from, head, s.record_count > 0 ? "answer: " : "no record in its answer section", records) < 0)
		return;
	if (c->because_count < max_links)
		c->because[c->because_count++].kind = link_kind::reply;
}

// What the case asked before the deciding query.
void earlier_link(const replay &rp, int i, int decisive, case_mechanism *c)
{
	const case_replay &p = rp.cases[i];
	char list[link_size] = "";
	size_t at = 0;
	int shown = 0, more = 0;
	for (int k = p.first_step; k < decisive && at < sizeof list; k++) {
		const replay_step &s = rp.steps[k];
		if (!asks(s))
			continue;
		if (shown == 4) {
			more++;
			continue;
		}
		char name[4 * sizeof s.name];
		wire::presentation(s.name, name, sizeof name);
		at += static_cast<size_t>(snprintf(list + at, sizeof list - at, "%s%s %s %s: %s", shown > 0 ? "; " : "",
		                                   rp.servers[s.server].text, type_name(s.type), name, reply_words(s.reply)));
		shown++;
	}
	if (shown > 0)
		add_link(c, link_kind::earlier, "before it: %s%s", list, more > 0 ? "; and more (--json gives them)" : "");
}

// A step's words with "it" made the name: "no line of /etc/hosts names
// localhost".
void named(const char *text, const char *name, char *out, size_t size)
{
	const char *it = strstr(text, " names it");
	if (it == nullptr || (it[9] != '\0' && it[9] != ' ' && it[9] != ',' && it[9] != ':')) {
		snprintf(out, size, "%s", text);
		return;
	}
	if (snprintf(out, size, "%.*s names %.255s%s", static_cast<int>(it - text), text, name, it + 9) < 0)
		out[0] = '\0';
}

// Why a line that holds the name as bytes is no line that names it, as
// the library reads names: between blanks, and with musl in its case.
const char *why_no_name(const replay &rp, const char *line, size_t len, const char *at, size_t name_len)
{
	const char *hash = static_cast<const char *>(memchr(line, '#', len));
	if (hash != nullptr && hash < at)
		return "it stands after a #, in a comment";
	const auto stray = [](unsigned char c) { return c >= 0x80 || (c < 0x20 && !c_space(c)); };
	const bool before = at > line && stray(static_cast<unsigned char>(at[-1]));
	const bool after = at + name_len < line + len && stray(static_cast<unsigned char>(at[name_len]));
	if (before || after)
		return "bytes that are no blanks (a byte order mark, a no-break space) join it to what stands beside it";
	if (at == line)
		return "it stands first, where the address belongs";
	if (!rp.lib.glibc)
		return "musl matches the name exactly, in its case, between blanks";
	return "it is part of a longer word";
}

// The lines of the hosts file that hold the name's bytes and that the
// library took for no line naming it: what a person who sees the name
// there must be told.
void near_misses(const report &r, const replay &rp, const replay_machine &m, int i, case_mechanism *c)
{
	const text_file &f = m.hosts;
	const char *name = r.cases[i].hostname;
	const size_t name_len = strlen(name);
	if (f.state != file_state::read || name_len == 0)
		return;
	const case_replay &p = rp.cases[i];
	int number = 0, shown = 0;
	for (const char *at = f.bytes, *end = f.bytes + f.size; at < end && shown < 2;) {
		const char *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
		const size_t len = nl != nullptr ? static_cast<size_t>(nl - at) : static_cast<size_t>(end - at);
		number++;
		const char *hit = nullptr;
		for (size_t k = 0; hit == nullptr && k + name_len <= len; k++)
			if (strncasecmp(at + k, name, name_len) == 0)
				hit = at + k;
		bool stepped = false;
		for (int k = p.first_step; k < p.first_step + p.step_count; k++)
			stepped |= rp.steps[k].source == step_source::files && rp.steps[k].line == number;
		if (hit != nullptr && !stepped) {
			char text[160];
			shown_bytes(at, len < 60 ? len : 60, text, sizeof text);
			add_link(c, link_kind::hosts, "line %d of %s, \"%s%s\", holds %s, but %s reads no name there: %s", number,
			         f.path, text, len > 60 ? "..." : "", name, library_of(rp),
			         why_no_name(rp, at, len, hit, name_len));
			shown++;
		}
		at += len + 1;
	}
}

// A hosts step that passed over a line of the name's other family alone.
bool other_family_line(const replay_step &s)
{
	return s.event == replay_event::glibc_hosts_passed_over_other_family ||
	       s.event == replay_event::musl_hosts_other_family;
}

// The hosts file's steps of the case: what the library found there.
void hosts_links(const report &r, const replay &rp, int i, int decisive, case_mechanism *c)
{
	const case_replay &p = rp.cases[i];
	for (int k = p.first_step; k < p.first_step + p.step_count; k++) {
		const replay_step &s = rp.steps[k];
		if (s.source != step_source::files || k == decisive)
			continue;
		switch (s.use) {
		case hosts_use::gives:
			set_mark(c, mark::hosts_line);
			break;
		case hosts_use::passed_over:
			set_mark(c, mark::hosts_passed_over);
			if (other_family_line(s))
				set_mark(c, mark::other_family);
			break;
		case hosts_use::no_line:
			set_mark(c, mark::hosts_none);
			break;
		case hosts_use::unopened:
			set_mark(c, mark::hosts_unread);
			break;
		case hosts_use::none:
			break;
		}
		char text[link_size];
		named(s.text, r.cases[i].hostname, text, sizeof text);
		if (s.use != hosts_use::gives)
			add_link(c, link_kind::hosts, "%s", text);
	}
}

// The sources that the library asks, and where it took them; with glibc,
// what the hosts: line's actions made of the last source's status.
void sources_link(const replay &rp, const replay_machine &m, int i, bool any_dns, case_mechanism *c)
{
	const case_replay &p = rp.cases[i];
	for (int k = p.first_step + p.step_count - 1; rp.lib.glibc && k >= p.first_step; k--)
		if (rp.steps[k].source == step_source::other) {
			if (k != c->step)
				add_link(c, link_kind::sources, "%s", rp.steps[k].text);
			break;
		}
	if (!rp.lib.glibc) {
		add_link(c, link_kind::sources, "musl asks the hosts file, then DNS: it reads no %s", m.nsswitch.path);
		return;
	}
	const nsswitch_conf &ns = m.ns;
	bool dns = false;
	for (int k = 0; k < ns.count; k++)
		dns |= strcmp(ns.services[k].name, "dns") == 0 || strcmp(ns.services[k].name, "resolve") == 0;
	if (!dns && !any_dns)
		set_mark(c, mark::no_dns);
	if (ns.count > 0 && strcmp(ns.services[0].name, "dns") == 0)
		set_mark(c, mark::dns_first);
	char words[192];
	file_words(m.nsswitch, words, sizeof words);
	const nss_load load = glibc_nsswitch_load(m.nsswitch);
	if (load == nss_load::defaults)
		add_link(c, link_kind::sources, "glibc asks files, then dns, its default, as %s %s", m.nsswitch.path, words);
	else if (ns.from_default)
		add_link(c, link_kind::sources, "glibc asks files, then dns, its default, as %s has no hosts: line",
		         m.nsswitch.path);
	else if (load == nss_load::lines && !ns.failed)
		add_link(c, link_kind::sources, "glibc asks the sources of line %d of %s, its last hosts: line: %.200s",
		         ns.line, m.nsswitch.path, ns.text);
}

void decisive_marks(const replay_step &s, case_mechanism *c)
{
	switch (s.source) {
	case step_source::numeric:
		set_mark(c, mark::numeric);
		return;
	case step_source::files:
		set_mark(c, s.use == hosts_use::gives         ? mark::hosts_line
		            : s.use == hosts_use::unopened    ? mark::hosts_unread
		            : s.use == hosts_use::passed_over ? mark::hosts_passed_over
		                                              : mark::hosts_none);
		if (other_family_line(s))
			set_mark(c, mark::other_family);
		return;
	case step_source::myhostname:
		set_mark(c, mark::myhostname);
		return;
	case step_source::resolve:
		set_mark(c, mark::resolve);
		return;
	case step_source::config:
		set_mark(c, mark::setting);
		return;
	default:
		break;
	}
	if (!asks(s))
		return;
	set_mark(c, mark::dns);
	if (s.tcp)
		set_mark(c, mark::tcp);
	switch (s.reply) {
	case reply_kind::refused_conn:
	case reply_kind::unreachable:
		set_mark(c, mark::nothing_listens);
		break;
	case reply_kind::timeout:
	case reply_kind::late:
		set_mark(c, mark::no_reply);
		break;
	case reply_kind::nxdomain:
		set_mark(c, mark::nxdomain);
		break;
	case reply_kind::nodata:
	case reply_kind::lame:
		set_mark(c, mark::nodata);
		break;
	case reply_kind::servfail:
		set_mark(c, mark::servfail);
		break;
	case reply_kind::refused:
		set_mark(c, mark::refused);
		break;
	case reply_kind::truncated:
		set_mark(c, mark::truncated);
		break;
	case reply_kind::malformed:
	case reply_kind::not_a_reply:
	case reply_kind::formerr:
		set_mark(c, mark::unreadable_reply);
		break;
	case reply_kind::closed:
		set_mark(c, mark::nothing_listens);
		break;
	case reply_kind::addresses:
		set_mark(c, mark::addresses);
		break;
	default:
		break;
	}
}

} // namespace

void mechanism_of(const report &r, const replay &rp, const replay_machine &m, int i, case_mechanism *out)
{
	memset(out, 0, sizeof *out);
	const case_replay &p = rp.cases[i];
	out->step = -1;
	if (!p.replayed) {
		snprintf(out->decisive, sizeof out->decisive, "the reader cannot follow %s here: %s", library_of(rp), p.why);
		return;
	}
	out->step = deciding_step(rp, i);
	if (out->step < 0) {
		snprintf(out->decisive, sizeof out->decisive, "no step of %s decides it", library_of(rp));
		return;
	}
	const replay_step &s = rp.steps[out->step];
	char decisive[link_size];
	describe_step(rp, s, decisive, sizeof decisive);
	named(decisive, r.cases[i].hostname, out->decisive, sizeof out->decisive);
	decisive_marks(s, out);
	if (s.source == step_source::numeric)
		return;
	bool any_dns = false;
	for (int k = p.first_step; k < p.first_step + p.step_count; k++)
		any_dns |= asks(rp.steps[k]);
	if (asks(s)) {
		reply_link(rp, s, out);
		server_link(rp, m, s, out);
		name_link(r, rp, m, i, s, out);
		option_links(rp, m, s, out);
		earlier_link(rp, i, out->step, out);
	}
	hosts_links(r, rp, i, out->step, out);
	if (has_mark(*out, mark::hosts_none))
		near_misses(r, rp, m, i, out);
	if (s.source != step_source::config)
		sources_link(rp, m, i, any_dns, out);
}

const char *mark_name(mark k)
{
	static constexpr const char *names[] = {
#define DIAGNOSIS_MARK_NAME(name, says) #name,
	    DIAGNOSIS_MARKS(DIAGNOSIS_MARK_NAME)
#undef DIAGNOSIS_MARK_NAME
	};
	static char spelt[mark_count][32];
	const int i = static_cast<int>(k);
	if (spelt[i][0] == '\0')
		for (size_t n = 0; n + 1 < sizeof spelt[i] && names[i][n] != '\0'; n++)
			spelt[i][n] = names[i][n] == '_' ? '-' : names[i][n];
	return spelt[i];
}

const char *mark_says(mark k)
{
	static constexpr const char *says[] = {
#define DIAGNOSIS_MARK_SAYS(name, what) what,
	    DIAGNOSIS_MARKS(DIAGNOSIS_MARK_SAYS)
#undef DIAGNOSIS_MARK_SAYS
	};
	return says[static_cast<int>(k)];
}

const char *link_name(link_kind k)
{
	switch (k) {
	case link_kind::server:
		return "server";
	case link_kind::name:
		return "name";
	case link_kind::option:
		return "option";
	case link_kind::reply:
		return "reply";
	case link_kind::earlier:
		return "earlier";
	case link_kind::hosts:
		return "hosts";
	case link_kind::sources:
		return "sources";
	}
	return "?";
}

} // namespace diagnosis
