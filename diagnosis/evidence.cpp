// SPDX-License-Identifier: MIT
// The facts of DNS: predicates over what the library's own queries met in
// the replay, and over what the survey's (survey.cpp) met where the
// library does not ask or cannot hear: a probe of each server that it
// reads, the servers past its three, the machine's own name, and the
// search domains that musl does not walk.  What the library met is said
// first; the survey speaks where the library heard nothing.

#include "evidence.h"
#include "survey.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "text.h"
#include "wire.h"

namespace diagnosis {

// --- what was seen ---

namespace {

// The name and domain of a query that the library made: of the names, as
// it stands (with a final dot or not), under a search domain, or another.
void name_of(const evidence &e, const char *qname, int *name, int *domain)
{
	*name = -1;
	*domain = -2;
	for (int n = 0; n < e.name_count && *name < 0; n++) {
		const size_t len = strlen(e.names[n]);
		if (strncasecmp(qname, e.names[n], len) != 0)
			continue;
		const char *rest = qname + len;
		if (*rest == '\0' || strcmp(rest, ".") == 0) {
			*name = n;
			*domain = -1;
			continue;
		}
		if (*rest != '.')
			continue;
		for (int d = 0; d < e.domain_count; d++)
			if (strcasecmp(rest + 1, e.domains[d]) == 0) {
				*name = n;
				*domain = d;
			}
	}
}

// The AAAA records that the library took from step s within 64:ff9b::/96.
int nat64_records(const replay &rp, const replay_step &s)
{
	int n = 0;
	for (int k = 0; k < s.record_count; k++) {
		const reply_record &rec = rp.records[s.first_record + k];
		unsigned char a[16];
		n += rec.fate == wire::record_fate::taken && rec.r.type == wire::type_aaaa &&
		     inet_pton(AF_INET6, rec.r.data, a) == 1 && memcmp(a, nat64_prefix, sizeof nat64_prefix) == 0;
	}
	return n;
}

void see(evidence *e, const observation &o)
{
	if (e->seen_count < max_observations)
		e->seen[e->seen_count++] = o;
}

// The library's queries of the replay, then the survey's, as one list.
void gather_seen(const replay &rp, evidence *e)
{
	e->seen_count = 0;
	for (int i = 0; i < rp.step_count; i++) {
		const replay_step &s = rp.steps[i];
		if (s.source != step_source::dns || s.server < 0 || s.server >= e->server_count)
			continue;
		observation o = {};
		o.server = s.server;
		name_of(*e, s.name, &o.name, &o.domain);
		o.type = s.type;
		o.tcp = s.tcp;
		o.reply = s.reply;
		o.addresses = s.addresses;
		o.nat64 = nat64_records(rp, s);
		o.first = s.first;
		o.qname = s.name;
		o.from = "";
		o.ms = s.ms > s.waited_ms ? s.ms : s.waited_ms;
		o.step = i;
		o.query = -1;
		see(e, o);
	}
	for (int i = 0; i < e->query_count; i++) {
		const dns_query &q = e->queries[i];
		see(e, {q.server, q.name, q.domain, q.type, q.tcp, q.reply, q.answer.addresses, q.answer.nat64, q.answer.first,
		        q.qname, q.from, q.ms, -1, i});
	}
}

bool silent(reply_kind k)
{
	return k == reply_kind::timeout || k == reply_kind::late;
}

bool cannot_be_asked(reply_kind k)
{
	return k == reply_kind::refused_conn || k == reply_kind::unreachable;
}

// What a server said to the name n under domain (-1: as it stands) of
// type over UDP, as a fact reads it: the library's own last word where it
// had one; where it heard nothing, what the survey heard (a closed port or
// a reply from another address, which the library's socket cannot show,
// or a reply that came after the library stopped listening); where it
// never asked, the survey's.  nullptr where no one asked.
const observation *said(const evidence &e, int s, int n, int domain, int type)
{
	const observation *library = nullptr, *survey_seen = nullptr;
	for (int i = 0; i < e.seen_count; i++) {
		const observation &o = e.seen[i];
		if (o.server != s || o.name != n || n < 0 || o.domain != domain || o.type != type || o.tcp)
			continue;
		if (o.step >= 0 && (library == nullptr || silent(library->reply) || !silent(o.reply)))
			library = &o;
		if (o.query >= 0 && survey_seen == nullptr)
			survey_seen = &o;
	}
	if (library != nullptr && silent(library->reply) && survey_seen != nullptr &&
	    (!silent(survey_seen->reply) || survey_seen->from[0] != '\0'))
		return survey_seen;
	return library != nullptr ? library : survey_seen;
}

// A test of what a server said, or of that beside what another said.
using said_test = bool (*)(const observation &a, const observation *other);

bool is(const observation &o, reply_kind k)
{
	return o.reply == k;
}

// Where the other answer of a test is: none, the same name as it stands,
// or the name under each search domain in turn.
enum class beside { nothing, as_it_stands, each_domain };

struct search {
	truth found;
	char *text;
	size_t size;
};

bool consider(const evidence &e, const observation &o, const observation *other, said_test test, search *s)
{
	const bool shows = test(o, other);
	if (shows || s->found == truth::unknown) {
		char first[finding_size / 2], second[finding_size / 2] = "";
		describe(e, o, first, sizeof first);
		if (other != nullptr)
			describe(e, *other, second, sizeof second);
		snprintf(s->text, s->size, "%s%s%s", first, second[0] != '\0' ? "; " : "", second);
	}
	s->found = shows ? truth::yes : truth::no;
	return shows;
}

// Whether a server that the library reads shows test for the name n: what
// it said to type as it stands, beside what it said to other_type where
// other says.  Unknown where nothing was asked.
truth any_server(const evidence &e, int n, int type, int other_type, beside other, said_test test, char *text,
                 size_t size)
{
	search s = {truth::unknown, text, size};
	for (int v = 0; n >= 0 && v < e.server_count; v++) {
		const observation *o = said(e, v, n, -1, type);
		if (!e.servers[v].read || o == nullptr)
			continue;
		if (other == beside::nothing && consider(e, *o, nullptr, test, &s))
			return truth::yes;
		const observation *b = said(e, v, n, -1, other_type);
		if (other == beside::as_it_stands && b != nullptr && consider(e, *o, b, test, &s))
			return truth::yes;
		for (int d = 0; other == beside::each_domain && d < e.domain_count; d++) {
			b = said(e, v, n, d, other_type);
			if (b != nullptr && consider(e, *o, b, test, &s))
				return truth::yes;
		}
	}
	return s.found;
}

// The facts of the public name's answers; n is its index, or -1.
void dns_facts_public(evidence *e, int n)
{
	char t[finding_size];
	using q = const observation &;
	using o = const observation *;
	struct {
		fact f;
		int type, other_type;
		beside other;
		said_test test;
	} const rows[] = {
	    {fact::dns_answers, ns_t_a, 0, beside::nothing, [](q a, o) { return is(a, reply_kind::addresses); }},
	    {fact::dns_nxdomain, ns_t_a, 0, beside::nothing, [](q a, o) { return is(a, reply_kind::nxdomain); }},
	    {fact::dns_truncated, ns_t_a, 0, beside::nothing, [](q a, o) { return is(a, reply_kind::truncated); }},
	    {fact::dns_a_empty, ns_t_a, 0, beside::nothing,
	     [](q a, o) { return is(a, reply_kind::nodata) || is(a, reply_kind::lame); }},
	    {fact::dns_aaaa_nat64, ns_t_aaaa, 0, beside::nothing,
	     [](q a, o) { return a.addresses > 0 && a.nat64 == a.addresses; }},
	    {fact::dns_aaaa_empty, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, reply_kind::addresses) && (is(*b, reply_kind::nodata) || is(*b, reply_kind::lame)); }},
	    {fact::dns_aaaa_silent, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, reply_kind::addresses) && silent(b->reply); }},
	    {fact::dns_aaaa_servfail, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, reply_kind::addresses) && is(*b, reply_kind::servfail); }},
	    {fact::dns_aaaa_refused, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, reply_kind::addresses) && is(*b, reply_kind::refused); }},
	    {fact::dns_aaaa_nxdomain, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, reply_kind::addresses) && is(*b, reply_kind::nxdomain); }},
	};
	for (const auto &row : rows) {
		snprintf(t, sizeof t, "no server was asked %s and %s of the public name: the library asks neither, nor "
		         "does the reader", type_name(row.type), type_name(row.other_type != 0 ? row.other_type : row.type));
		const truth found = any_server(*e, n, row.type, row.other_type, row.other, row.test, t, sizeof t);
		// What no one asked cannot have decided a lookup.
		set_fact(e, row.f, found == truth::unknown && n >= 0 ? truth::no : found, "%s", t);
	}
}

// The reader's limit of search domains, in words.
void domains_limit(const evidence &e, char *out, size_t size)
{
	snprintf(out, size, "the reader keeps the first %d of the %d search domains, its limit: not asked of the others",
	         e.domain_count, e.domain_count + e.domains_dropped);
}

// The facts of the public name under the search domains, from what the
// library asked there: a domain that fails it, or never answers where the
// name as it stands is answered.
void dns_facts_search(evidence *e, int n)
{
	if (e->domain_count == 0 && n >= 0) {
		constexpr fact of_domains[] = {fact::dns_search_servfail, fact::dns_search_silent};
		char why[finding_size];
		snprintf(why, sizeof why, "%s", e->facts[static_cast<int>(fact::resolv_search)].text);
		for (fact f : of_domains)
			set_fact(e, f, truth::no, "%s", why);
		return;
	}
	char t[finding_size];
	using q = const observation &;
	using o = const observation *;
	const struct {
		fact f;
		said_test test;
	} rows[] = {
	    {fact::dns_search_servfail, [](q, o b) { return is(*b, reply_kind::servfail); }},
	    {fact::dns_search_silent,
	     [](q a, o b) { return !silent(a.reply) && !cannot_be_asked(a.reply) && silent(b->reply); }},
	};
	for (const auto &row : rows) {
		snprintf(t, sizeof t, "%s asks the public name under no search domain, nor does the reader", e->library);
		truth found = any_server(*e, n, ns_t_a, ns_t_a, beside::each_domain, row.test, t, sizeof t);
		if (found != truth::yes) {
			char six[finding_size];
			if (any_server(*e, n, ns_t_aaaa, ns_t_aaaa, beside::each_domain, row.test, six, sizeof six) == truth::yes) {
				found = truth::yes;
				memcpy(t, six, sizeof t);
			}
		}
		// What no one asked under a domain cannot have decided a lookup,
		// but for a domain past the reader's limit.
		if (found != truth::yes && e->domains_dropped > 0) {
			domains_limit(*e, t, sizeof t);
			set_fact(e, row.f, truth::unknown, "%s", t);
			continue;
		}
		set_fact(e, row.f, found == truth::unknown && n >= 0 ? truth::no : found, "%s", t);
	}
}

// Whether a server past the three that the library reads gives the
// public name's addresses: the one that would answer.
void dns_facts_unread(evidence *e, int n)
{
	// Where none is asked, the file's own fact of them says why.
	char t[finding_size];
	snprintf(t, sizeof t, "%s", e->facts[static_cast<int>(fact::resolv_servers_past_three)].text);
	truth found = n < 0 ? truth::unknown : truth::no;
	for (int v = 0; n >= 0 && v < e->server_count && found != truth::yes; v++) {
		const observation *o = said(*e, v, n, -1, ns_t_a);
		if (!e->servers[v].beyond || o == nullptr)
			continue;
		found = truth_of(is(*o, reply_kind::addresses));
		describe(*e, *o, t, sizeof t);
		if (found == truth::yes) {
			const size_t len = strlen(t);
			snprintf(t + len, sizeof t - len, ", a server that the C library does not read");
		}
	}
	if (found == truth::no && e->beyond_unasked > 0) {
		found = truth::unknown;
		snprintf(t, sizeof t, "%s names %d more servers past the three than the reader asks, its limit: not "
		         "asked of them", resolv_path, e->beyond_unasked);
	}
	set_fact(e, fact::resolv_unread_server_answers, found, "%s", t);
}

// Whether the query of TCP observation o came cut over UDP before, as the
// library asks again over TCP after a cut reply (use-vc asks TCP alone).
bool cut_over_udp(const evidence &e, const observation &o)
{
	for (int i = 0; i < e.seen_count; i++) {
		const observation &u = e.seen[i];
		if (!u.tcp && u.server == o.server && u.type == o.type && (u.step >= 0) == (o.step >= 0) &&
		    strcasecmp(u.qname, o.qname) == 0 && is(u, reply_kind::truncated))
			return true;
	}
	return false;
}

// Whether a server that the library reads, asked again over TCP where its
// UDP answer for the public name was cut, fails to answer there: the
// library's own TCP query where it made one, else the survey's.
void dns_facts_tcp(evidence *e, int n)
{
	char t[finding_size];
	snprintf(t, sizeof t, "no answer of the public name was cut: TCP was not asked");
	truth found = n < 0 ? truth::unknown : truth::no;
	for (int pass = 0; pass < 2 && found == truth::no; pass++)
		for (int i = 0; n >= 0 && i < e->seen_count && found != truth::yes; i++) {
			const observation &o = e->seen[i];
			if (!o.tcp || o.name != n || o.domain != -1 || !e->servers[o.server].read ||
			    (pass == 0) != (o.step >= 0) || !cut_over_udp(*e, o))
				continue;
			found = truth_of(silent(o.reply) || cannot_be_asked(o.reply) || is(o, reply_kind::closed) ||
			                 is(o, reply_kind::malformed));
			describe(*e, o, t, sizeof t);
			const size_t len = strlen(t);
			snprintf(t + len, sizeof t - len, " over TCP");
		}
	for (int i = 0; n >= 0 && found == truth::no && i < e->query_count; i++) {
		const dns_query &q = e->queries[i];
		if (!q.tcp_unasked || q.name != n || q.domain >= 0 || !e->servers[q.server].read)
			continue;
		found = truth::unknown;
		// The public name is short; a finding's room is not a name's.
		snprintf(t, sizeof t, "%s cut its answer for %s %.120s, not asked again over TCP: the reader's limit of %d "
		         "TCP queries", e->servers[q.server].text, q.type == ns_t_a ? "A" : "AAAA", q.qname, max_tcp);
	}
	set_fact(e, fact::dns_tcp_fails, found, "%s", t);
}

// Facts of every server that the library reads, for A of the public name
// as it stands: all of them answer alike, or they differ.
void dns_facts_servers(evidence *e, int n)
{
	int asked = 0, listening = 0, quiet = 0, addresses = 0, nxdomain = 0, servfail = 0, refused = 0, malformed = 0;
	char t[finding_size] = "the public name was not asked";
	size_t len = 0;
	for (int v = 0; n >= 0 && v < e->server_count; v++) {
		const observation *o = said(*e, v, n, -1, ns_t_a);
		if (!e->servers[v].read || o == nullptr)
			continue;
		asked++;
		listening += !cannot_be_asked(o->reply);
		quiet += silent(o->reply);
		addresses += is(*o, reply_kind::addresses);
		nxdomain += is(*o, reply_kind::nxdomain);
		servfail += is(*o, reply_kind::servfail);
		refused += is(*o, reply_kind::refused);
		malformed += is(*o, reply_kind::malformed) || is(*o, reply_kind::not_a_reply);
		if (len + 2 < sizeof t) {
			if (len > 0)
				len += snprintf(t + len, sizeof t - len, "; ");
			describe(*e, *o, t + len, sizeof t - len);
			len = strlen(t);
		}
	}
	const auto all = [&](int count) { return asked == 0 ? truth::unknown : truth_of(count == asked); };
	const auto some = [&](bool b) { return asked == 0 ? truth::unknown : truth_of(b); };
	set_fact(e, fact::dns_nothing_listens, all(asked - listening), "%s", t);
	set_fact(e, fact::dns_silent, all(quiet), "%s", t);
	set_fact(e, fact::dns_servers_disagree, some(addresses > 0 && nxdomain > 0), "%s", t);
	set_fact(e, fact::dns_servfail, some(servfail > 0 && addresses == 0), "%s", t);
	set_fact(e, fact::dns_refused, some(refused > 0 && addresses == 0), "%s", t);
	set_fact(e, fact::dns_malformed, some(malformed > 0 && addresses == 0), "%s", t);
	dns_facts_unread(e, n);
	dns_facts_tcp(e, n);
}

bool has_addresses(const observation &o, const observation *)
{
	return is(o, reply_kind::addresses);
}

bool nxdomain_but_under_domain(const observation &o, const observation *under)
{
	return is(o, reply_kind::nxdomain) && is(*under, reply_kind::addresses);
}

// Whether the machine's own name resolves nowhere: not in the hosts file,
// nor from myhostname, nor in DNS, as it stands or under a search domain.
void hostname_facts(evidence *e)
{
	const finding &f = e->facts[static_cast<int>(fact::hostname_unresolvable)];
	if (f.is != truth::unknown)
		return;
	if (e->facts[static_cast<int>(fact::nsswitch_myhostname)].is == truth::yes) {
		set_fact(e, fact::hostname_unresolvable, truth::no,
		         "glibc's myhostname module gives the machine's own name, %s", e->hostname);
		return;
	}
	const int n = e->hostname_name;
	int negative = 0, asked = 0;
	for (int i = 0; n >= 0 && i < e->query_count; i++) {
		const dns_query &q = e->queries[i];
		if (q.name != n || q.tcp || !e->servers[q.server].read)
			continue;
		asked++;
		if (q.reply == reply_kind::addresses) {
			char t[finding_size];
			describe(*e, q, t, sizeof t);
			set_fact(e, fact::hostname_unresolvable, truth::no, "%s", t);
			return;
		}
		negative += q.reply == reply_kind::nxdomain || q.reply == reply_kind::nodata;
	}
	// Where no hosts file is read, its own fact says why.
	const finding &hosts = e->facts[static_cast<int>(fact::hosts_unreadable)];
	char where[finding_size + 32];
	if (hosts.is == truth::yes)
		snprintf(where, sizeof where, "in no hosts file (%s)", hosts.text);
	else
		snprintf(where, sizeof where, "on no line of %s", hosts_path);
	if (asked > 0 && negative == asked)
		set_fact(e, fact::hostname_unresolvable, truth::yes,
		         "the machine's own name, %s, is %s, and the servers say that it does not exist, as it "
		         "stands and under each search domain",
		         e->hostname, where);
	else
		set_fact(e, fact::hostname_unresolvable, truth::unknown,
		         "the machine's own name, %s, is %s, and DNS did not say", e->hostname, where);
}

// Whether the library's query for localhost, or for the name that never
// resolves, got addresses; and whether a name that DNS says does not exist
// has addresses under a search domain.
void dns_facts_names(evidence *e, int invalid, int localhost)
{
	// What the library asks DNS nothing for, DNS gives it nothing.
	char t[finding_size];
	snprintf(t, sizeof t, "%s asks DNS nothing for the invalid name", e->library);
	truth found = any_server(*e, invalid, ns_t_a, 0, beside::nothing, has_addresses, t, sizeof t);
	set_fact(e, fact::dns_answers_invalid, found == truth::unknown ? truth::no : found, "%s", t);
	snprintf(t, sizeof t, "%s asks DNS nothing for localhost: the hosts file decides", e->library);
	found = any_server(*e, localhost, ns_t_a, 0, beside::nothing, has_addresses, t, sizeof t);
	if (found != truth::yes) {
		char six[finding_size] = "";
		const truth v6 = any_server(*e, localhost, ns_t_aaaa, 0, beside::nothing, has_addresses, six, sizeof six);
		if (v6 != truth::unknown && (v6 == truth::yes || found == truth::unknown)) {
			found = v6;
			memcpy(t, six, sizeof t);
		}
	}
	set_fact(e, fact::dns_answers_localhost, found == truth::unknown ? truth::no : found, "%s", t);
	// The one that a wildcard under a search domain answers.
	snprintf(t, sizeof t, "%s", e->facts[static_cast<int>(fact::resolv_search)].text);
	found = e->domain_count == 0 ? truth::no : truth::unknown;
	for (int n = 0; e->domain_count > 0 && n < e->name_count && found != truth::yes; n++) {
		char one_text[finding_size] = "";
		const truth one = any_server(*e, n, ns_t_a, ns_t_a, beside::each_domain, nxdomain_but_under_domain, one_text,
		                             sizeof one_text);
		if (one == truth::yes || (found == truth::unknown && one != truth::unknown)) {
			found = one;
			memcpy(t, one_text, sizeof t);
		}
	}
	if (found != truth::yes && e->domains_dropped > 0) {
		found = truth::unknown;
		domains_limit(*e, t, sizeof t);
	}
	set_fact(e, fact::dns_search_answers, found, "%s", found == truth::unknown && e->domains_dropped == 0 ? "no name was asked" : t);
}

// Who asked: the library's own query, or the survey's.
void asker_words(const evidence &e, const observation &o, char *out, size_t size)
{
	if (o.step >= 0)
		snprintf(out, size, " (%s's own query)", e.library != nullptr ? e.library : "the library");
	else if (o.query >= 0 && e.queries[o.query].why == purpose::probe)
		snprintf(out, size, " (the reader's probe)");
	else
		out[0] = '\0';
}

// What a server said, by its address and the query: "192.168.1.1 said
// NXDOMAIN for A google.com in 3 ms".
void said_words(const char *server, const char *qname, int type, reply_kind k, int addresses, const char *first,
                const char *from, int ms, char *out, size_t size)
{
	switch (k) {
	case reply_kind::addresses:
		snprintf(out, size, "%s gave %d address%s for %s %s, %s first, in %d ms", server, addresses,
		         addresses == 1 ? "" : "es", type_name(type), qname, first, ms);
		return;
	case reply_kind::timeout:
	case reply_kind::late:
		if (from[0] != '\0')
			snprintf(out, size, "%s never answered %s %s from its own address: its reply came from %s, which no "
			         "library takes", server, type_name(type), qname, from);
		else
			snprintf(out, size, "%s never answered %s %s: no answer in %d ms", server, type_name(type), qname, ms);
		return;
	case reply_kind::refused_conn:
	case reply_kind::unreachable:
		snprintf(out, size, "%s could not be asked %s %s: %s", server, type_name(type), qname, reply_words(k));
		return;
	case reply_kind::closed:
		snprintf(out, size, "%s took the connection for %s %s and closed it with no reply, in %d ms", server,
		         type_name(type), qname, ms);
		return;
	case reply_kind::malformed:
	case reply_kind::not_a_reply:
		snprintf(out, size, "%s gave a reply to %s %s that cannot be read, in %d ms", server, type_name(type), qname,
		         ms);
		return;
	case reply_kind::not_sent:
		snprintf(out, size, "%s was not asked %s %s: no query can be made of the name", server, type_name(type),
		         qname);
		return;
	default:
		snprintf(out, size, "%s said %s for %s %s in %d ms", server, reply_words(k), type_name(type), qname, ms);
		return;
	}
}

} // namespace

void set_fact(evidence *e, fact f, truth is, const char *format, ...)
{
	finding &to = e->facts[static_cast<int>(f)];
	to.is = is;
	va_list ap;
	va_start(ap, format);
	vsnprintf(to.text, sizeof to.text, format, ap);
	va_end(ap);
}

void describe(const evidence &e, const observation &o, char *out, size_t size)
{
	char name[4 * NS_MAXDNAME], who[64];
	wire::presentation(o.qname, name, sizeof name);
	asker_words(e, o, who, sizeof who);
	said_words(e.servers[o.server].text, name, o.type, o.reply, o.addresses, o.first, o.from, o.ms, out, size);
	const size_t len = strlen(out);
	snprintf(out + len, size - len, "%s", who);
}

void describe(const evidence &e, const dns_query &q, char *out, size_t size)
{
	said_words(e.servers[q.server].text, q.qname, q.type, q.reply, q.answer.addresses, q.answer.first, q.from, q.ms,
	           out, size);
}

const char *fact_name(fact f)
{
	static constexpr const char *names[] = {
#define DIAGNOSIS_FACT_NAME(name, says) #name,
	    DIAGNOSIS_FACTS(DIAGNOSIS_FACT_NAME)
#undef DIAGNOSIS_FACT_NAME
	};
	static char spelt[fact_count][sizeof "dns-answers-localhost" * 2];
	const int i = static_cast<int>(f);
	if (spelt[i][0] == '\0')
		for (size_t k = 0; k + 1 < sizeof spelt[i] && names[i][k] != '\0'; k++)
			spelt[i][k] = names[i][k] == '_' ? '-' : names[i][k];
	return spelt[i];
}

const char *fact_says(fact f)
{
	static constexpr const char *says[] = {
#define DIAGNOSIS_FACT_SAYS(name, what) what,
	    DIAGNOSIS_FACTS(DIAGNOSIS_FACT_SAYS)
#undef DIAGNOSIS_FACT_SAYS
	};
	return says[static_cast<int>(f)];
}

const char *purpose_name(purpose p)
{
	switch (p) {
	case purpose::probe:
		return "probe";
	case purpose::beyond:
		return "beyond";
	case purpose::hostname:
		return "hostname";
	}
	return "?";
}

bool waits_on(const replay &rp, int i)
{
	const replay_step &s = rp.steps[i];
	if (s.source != step_source::dns || s.server < 0 || !silent(s.reply))
		return false;
	if (rp.lib.glibc)
		return true;
	// musl asks its servers at once: it waits where none of them answered
	// the same query, among the steps of that name sent alongside.
	int from = i, to = i;
	const auto alongside = [&](int k) {
		return k >= 0 && k < rp.step_count && rp.steps[k].source == step_source::dns && rp.steps[k].server >= 0 &&
		       strcasecmp(rp.steps[k].name, s.name) == 0;
	};
	while (alongside(from - 1))
		from--;
	while (alongside(to + 1))
		to++;
	for (int k = from; k <= to; k++) {
		const replay_step &o = rp.steps[k];
		if (k != i && o.server != s.server && o.type == s.type && o.taken)
			return false;
	}
	return true;
}

void gather_start(const report &r, bool glibc, const replay_machine &m, evidence *e)
{
	memset(e, 0, sizeof *e);
	e->glibc = glibc;
	snprintf(e->hostname, sizeof e->hostname, "%s", m.hostname);
	machine_facts(r, m, e);
	survey_servers(e, m);
	e->probe_ms = longest_wait_ms(m);
	// No query of the survey waits past the longest wait of the library's.
	if (e->wait_ms > e->probe_ms)
		e->wait_ms = e->probe_ms;
	e->edns = (m.rc.options & res_option::use_edns0) != 0;
	e->trust_ad = (m.rc.options & res_option::trust_ad) != 0;
	e->musl_1_2_3 = musl_before_1_2_4(m.lib);
	choose_names(e, r);
	plan_queries(e);
	ask_start(e);
	use_foresight(&survey_foresight);
}

void gather_finish(const report &r, const replay &rp, evidence *e)
{
	use_foresight(nullptr);
	ask_finish(e);
	e->library = rp.lib.glibc ? "glibc" : "musl";
	gather_seen(rp, e);
	int public_name = -1, invalid = -1;
	for (int i = 0; i < case_count; i++) {
		const int n = name_index(*e, r.cases[i].hostname);
		if (cases[i].expect_success && !is_localhost(r.cases[i].hostname) && public_name < 0)
			public_name = n;
		if (!cases[i].expect_success && invalid < 0)
			invalid = n;
	}
	dns_facts_public(e, public_name);
	dns_facts_search(e, public_name);
	dns_facts_servers(e, public_name);
	dns_facts_names(e, invalid, name_index(*e, "localhost"));
	hostname_facts(e);
}

} // namespace diagnosis
