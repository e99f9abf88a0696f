// SPDX-License-Identifier: MIT
// Gathering the evidence of the machine that the reader runs on: its
// files, read as the C libraries read them, then its DNS servers, every
// query sent at once and each waited for at most the resolver's own
// time-out.  Nothing is changed and no privilege is needed; only the
// servers of resolv.conf are asked, and only the report's own names.

#include "evidence.h"

#include "ask.h"
#include "text.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace diagnosis {

namespace {

constexpr char hosts_path[] = "/etc/hosts", resolv_path[] = "/etc/resolv.conf";
constexpr int dns_port = 53;
// A TCP message's length before it, and the longest message.
constexpr int tcp_length_size = 2, max_tcp_message = 65535;
// TCP queries at most, each with a buffer of the largest message: past
// them, a cut answer is not asked again, and the reader says its limit.
constexpr int max_tcp = 32;

truth truth_of(bool b)
{
	return b ? truth::yes : truth::no;
}

// A server as the library parsed it, by its address.
bool add_parsed_server(evidence *e, const name_server &ns, bool read, bool beyond)
{
	if (e->server_count == max_servers)
		return false;
	server &s = e->servers[e->server_count++];
	snprintf(s.text, sizeof s.text, "%.*s", static_cast<int>(sizeof s.text - 1), ns.text);
	s.text[strcspn(s.text, " \t\r")] = '\0';
	memcpy(&s.addr, &ns.addr, sizeof s.addr);
	reinterpret_cast<sockaddr_in &>(s.addr).sin_port = htons(dns_port);
	s.addr_len = ns.addr_len;
	s.read = read;
	s.beyond = beyond;
	return true;
}

// The servers of resolv.conf as the replay's library parsed them
// (machine.h): the three that it asks, or 127.0.0.1, those past them, and
// what the lines that it cannot read meant; its search list.
void survey_servers(evidence *e, const replay_machine &m)
{
	const resolv_conf &rc = m.rc;
	for (int i = 0; i < rc.server_count; i++)
		add_parsed_server(e, rc.servers[i], true, false);
	int beyond = 0;
	for (int i = 0; i < rc.beyond_count; i++)
		beyond += add_parsed_server(e, rc.beyond[i], false, true);
	const int past = rc.servers_parsed - rc.server_count;
	e->beyond_unasked = past > beyond ? past - beyond : 0;
	for (int i = 0; i < rc.unread_count; i++)
		add_parsed_server(e, rc.unread[i], false, false);
	e->domain_count = 0;
	e->domains_dropped = 0;
	for (int d = 0; d < rc.search_count; d++) {
		const char *domain = rc.search[d][0] == '.' ? rc.search[d] + 1 : rc.search[d];
		if (domain[0] == '\0')
			continue;
		if (e->domain_count == max_domains) {
			e->domains_dropped++;
			continue;
		}
		snprintf(e->domains[e->domain_count++], sizeof e->domains[0], "%s", domain);
	}
	// Twice the library's time-out: a reply that comes after the library
	// gave up on it still shows, and when.
	const int timeout_ms = 2 * (rc.timeout_s > 0 ? rc.timeout_s : 1) * 1000;
	e->wait_ms = timeout_ms < max_wait_ms ? timeout_ms : max_wait_ms;
}

// --- DNS ---

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool numeric(const char *name)
{
	unsigned char addr[sizeof(in6_addr)];
	return inet_pton(AF_INET, name, addr) == 1 || inet_pton(AF_INET6, name, addr) == 1;
}

// Whether the name holds a byte that no host name has: a control
// character, DEL, a blank, or one past ASCII.
bool unaskable(const char *name)
{
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != '\0'; c++)
		if (*c <= ' ' || *c >= 0x7f)
			return true;
	return false;
}

void add_name(evidence *e, const char *name)
{
	if (name[0] == '\0' || numeric(name) || e->name_count == max_names)
		return;
	if (unaskable(name)) {
		if (e->refused_names == 0)
			snprintf(e->refused_name, sizeof e->refused_name, "%s", name);
		e->refused_names += e->refused_names == 0 || strcmp(name, e->refused_name) != 0;
		return;
	}
	for (int i = 0; i < e->name_count; i++)
		if (strcasecmp(e->names[i], name) == 0)
			return;
	snprintf(e->names[e->name_count++], sizeof e->names[0], "%s", name);
}

bool is_localhost(const char *name)
{
	return strcasecmp(name, "localhost") == 0;
}

int name_index(const evidence &e, const char *name);

// The report's names that DNS is asked: the public name always, so that
// waits show where every mark is ✓; the other cases' names where they
// are in question, localhost only where the hosts file leaves it to DNS.
void choose_names(evidence *e, const report &r, const bool in_question[case_count])
{
	const bool hosts_gives_both =
	    e->facts[static_cast<int>(fact::hosts_localhost_v4)].is == truth::yes &&
	    e->facts[static_cast<int>(fact::hosts_localhost_v6)].is == truth::yes &&
	    e->facts[static_cast<int>(fact::nsswitch_dns_first)].is != truth::yes;
	for (int i = 0; i < case_count; i++)
		if (cases[i].expect_success && !is_localhost(r.cases[i].hostname))
			add_name(e, r.cases[i].hostname);
	for (int i = 0; i < case_count; i++)
		if (in_question[i] && !(is_localhost(r.cases[i].hostname) && hosts_gives_both))
			add_name(e, r.cases[i].hostname);
	// The machine's own name, where neither the hosts file nor glibc's
	// myhostname module gives it.
	e->hostname_name = -1;
	if (e->facts[static_cast<int>(fact::hostname_unresolvable)].is == truth::unknown &&
	    e->facts[static_cast<int>(fact::nsswitch_myhostname)].is != truth::yes) {
		add_name(e, e->hostname);
		e->hostname_name = name_index(*e, e->hostname);
	}
}

void add_query(evidence *e, int server, int name, int domain, int type)
{
	if (e->query_count == max_queries)
		return;
	dns_query &q = e->queries[e->query_count];
	q.server = server;
	q.name = name;
	q.domain = domain;
	q.type = type;
	q.tcp = false;
	const char *base = e->names[name];
	const char *under = domain < 0 ? "" : e->domains[domain];
	const int n = snprintf(q.qname, sizeof q.qname, "%s%s%s", base, domain < 0 ? "" : ".", under);
	if (n < 0 || static_cast<size_t>(n) >= sizeof q.qname)
		return;
	q.answer = {};
	e->query_count++;
}

// Each name of each server, A and AAAA, as it stands and, of the servers
// that the library reads, under each search domain (a name with a final
// dot under none).
void plan_queries(evidence *e)
{
	constexpr int types[] = {ns_t_a, ns_t_aaaa};
	for (int s = 0; s < e->server_count; s++)
		for (int n = 0; n < e->name_count; n++)
			for (int d = -1; d < (e->servers[s].read ? e->domain_count : 0); d++)
				for (int type : types)
					if (d < 0 || e->names[n][strlen(e->names[n]) - 1] != '.')
						add_query(e, s, n, d, type);
}

// One query under way: its socket, its message, and for TCP what is read.
struct flight {
	int fd;
	long start, deadline;
	unsigned char msg[query_size];
	int msg_len;
	bool connecting; // TCP: connect not yet done
	unsigned char *in; // TCP: the length, then the message
	int in_len;
};

answer_kind kind_of_error(int error)
{
	if (error == ECONNREFUSED)
		return answer_kind::nothing_listens;
	return answer_kind::unreachable;
}

void finish(dns_query *q, flight *f, answer_kind k, long now)
{
	q->answer.kind = k;
	q->ms = static_cast<int>(now - f->start);
	if (f->fd >= 0)
		close(f->fd);
	f->fd = -1;
}

unsigned random_id()
{
	unsigned char b[2] = {0, 0};
	if (getentropy(b, sizeof b) != 0)
		return static_cast<unsigned>(now_ms());
	return static_cast<unsigned>(b[0]) << 8 | b[1];
}

// Starts query q: a socket of its own, connected, so that the kernel takes
// replies from its server alone, and says where nothing listens.
void launch(const evidence &e, dns_query *q, flight *f, long now, long run_end)
{
	f->fd = -1;
	f->start = now;
	f->deadline = now + e.wait_ms < run_end ? now + e.wait_ms : run_end;
	f->connecting = false;
	f->in_len = 0;
	f->msg_len = make_query(q->qname, q->type, random_id(), f->msg, sizeof f->msg);
	const server &s = e.servers[q->server];
	if (f->msg_len < 0) {
		finish(q, f, answer_kind::unsendable, now);
		return;
	}
	f->fd = socket(s.addr.ss_family, (q->tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (f->fd < 0) {
		finish(q, f, answer_kind::unreachable, now);
		return;
	}
	if (connect(f->fd, reinterpret_cast<const sockaddr *>(&s.addr), s.addr_len) != 0) {
		if (q->tcp && errno == EINPROGRESS) {
			f->connecting = true;
			return;
		}
		finish(q, f, kind_of_error(errno), now);
		return;
	}
	if (!q->tcp && send(f->fd, f->msg, f->msg_len, 0) != f->msg_len)
		finish(q, f, kind_of_error(errno), now);
	else if (q->tcp)
		f->connecting = true;
}

void udp_reply(dns_query *q, flight *f, long now)
{
	unsigned char buf[max_tcp_message];
	const ssize_t n = recv(f->fd, buf, sizeof buf, 0);
	if (n < 0) {
		if (errno != EAGAIN && errno != EINTR)
			finish(q, f, kind_of_error(errno), now);
		return;
	}
	dns_answer a;
	if (!read_answer(f->msg, f->msg_len, buf, static_cast<int>(n), &a))
		return; // not a reply to this query: still waiting
	q->answer = a;
	finish(q, f, a.kind, now);
}

// TCP: once connected, the query with its length; then the reply's length
// and the reply, however they come.
void tcp_step(dns_query *q, flight *f, long now)
{
	if (f->connecting) {
		int error = 0;
		socklen_t len = sizeof error;
		if (getsockopt(f->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
			finish(q, f, kind_of_error(error != 0 ? error : errno), now);
			return;
		}
		unsigned char out[tcp_length_size + query_size];
		out[0] = static_cast<unsigned char>(f->msg_len >> 8);
		out[1] = static_cast<unsigned char>(f->msg_len);
		memcpy(out + tcp_length_size, f->msg, f->msg_len);
		const ssize_t total = tcp_length_size + f->msg_len;
		if (send(f->fd, out, total, MSG_NOSIGNAL) != total) {
			finish(q, f, kind_of_error(errno), now);
			return;
		}
		f->connecting = false;
		return;
	}
	const int want = f->in_len < tcp_length_size ? tcp_length_size
	                                              : tcp_length_size + (f->in[0] << 8 | f->in[1]);
	const ssize_t n = recv(f->fd, f->in + f->in_len, want - f->in_len, 0);
	if (n < 0 && (errno == EAGAIN || errno == EINTR))
		return;
	// The server's end closed or reset: it took the connection and gave no
	// reply, which is no route's fault.
	if (n <= 0) {
		finish(q, f, n == 0 || errno == ECONNRESET ? answer_kind::closed : kind_of_error(errno), now);
		return;
	}
	f->in_len += static_cast<int>(n);
	if (f->in_len < tcp_length_size || f->in_len < want || want == tcp_length_size)
		return;
	dns_answer a;
	if (!read_answer(f->msg, f->msg_len, f->in + tcp_length_size, f->in_len - tcp_length_size, &a)) {
		finish(q, f, answer_kind::no_answer, now);
		return;
	}
	q->answer = a;
	finish(q, f, a.kind, now);
}

// Every query at once, and TCP again for each UDP reply that was cut,
// each answered or waited its time: served in the background of the
// replay's waits, then to its end.
struct survey_state {
	evidence *e;
	flight flights[max_queries];
	unsigned char tcp_in[max_tcp][tcp_length_size + max_tcp_message];
	bool retried[max_queries];
	int tcp_count;
	long begin, run_end;
	int of[max_queries];
};

survey_state survey;

int survey_fds(void *, pollfd *out, int max, long *next)
{
	int n = 0;
	for (int i = 0; i < survey.e->query_count && n < max; i++) {
		const flight &f = survey.flights[i];
		if (f.fd < 0)
			continue;
		out[n] = {f.fd, static_cast<short>(f.connecting ? POLLOUT : POLLIN), 0};
		survey.of[n++] = i;
		*next = f.deadline < *next ? f.deadline : *next;
	}
	return n;
}

void retry_over_tcp(int i, long now)
{
	evidence *e = survey.e;
	dns_query *q = &e->queries[i];
	flight *f = &survey.flights[i];
	if (q->tcp || !q->answer.truncated || survey.retried[i] || f->fd >= 0)
		return;
	if (survey.tcp_count == max_tcp || e->query_count == max_queries) {
		q->tcp_unasked = true;
		return;
	}
	// Asked again over TCP, as the libraries do.
	survey.retried[i] = true;
	dns_query &again = e->queries[e->query_count];
	again = *q;
	again.tcp = true;
	again.answer = {};
	survey.flights[e->query_count].in = survey.tcp_in[survey.tcp_count++];
	launch(*e, &again, &survey.flights[e->query_count], now, survey.run_end);
	e->query_count++;
}

void survey_events(void *, const pollfd *fds, int n, long now)
{
	for (int k = 0; k < n; k++) {
		if (fds[k].revents == 0)
			continue;
		const int i = survey.of[k];
		dns_query *q = &survey.e->queries[i];
		q->tcp ? tcp_step(q, &survey.flights[i], now) : udp_reply(q, &survey.flights[i], now);
		retry_over_tcp(i, now);
	}
	for (int i = 0; i < survey.e->query_count; i++) {
		flight *f = &survey.flights[i];
		if (f->fd >= 0 && now >= f->deadline) {
			finish(&survey.e->queries[i], f, answer_kind::no_answer, now);
			retry_over_tcp(i, now);
		}
	}
}

const background survey_background = {survey_fds, survey_events, nullptr};

void ask_start(evidence *e)
{
	survey.e = e;
	memset(survey.retried, 0, sizeof survey.retried);
	survey.tcp_count = 0;
	survey.begin = now_ms();
	survey.run_end = survey.begin + max_run_ms;
	for (int i = 0; i < e->query_count; i++)
		launch(*e, &e->queries[i], &survey.flights[i], survey.begin, survey.run_end);
	serve_in_background(&survey_background);
}

bool survey_open()
{
	for (int i = 0; i < survey.e->query_count; i++)
		if (survey.flights[i].fd >= 0)
			return true;
	return false;
}

void ask_finish(evidence *e)
{
	while (survey_open() && now_ms() < survey.run_end)
		wait_for(-1, 0, static_cast<int>(survey.run_end - now_ms()));
	serve_in_background(nullptr);
	for (int i = 0; i < e->query_count; i++)
		if (survey.flights[i].fd >= 0)
			finish(&e->queries[i], &survey.flights[i], answer_kind::no_answer, now_ms());
	e->elapsed_ms = static_cast<int>(now_ms() - survey.begin);
}

// --- what the answers show ---

// The UDP answer of the server s to the name n as it stands, of type.
const dns_query *find(const evidence &e, int s, int n, int domain, int type)
{
	for (int i = 0; i < e.query_count; i++) {
		const dns_query &q = e.queries[i];
		if (q.server == s && q.name == n && q.domain == domain && q.type == type && !q.tcp)
			return &q;
	}
	return nullptr;
}

const char *type_name(int type)
{
	return type == ns_t_a ? "A" : "AAAA";
}

// A test of an answer, or of an answer and another (of the other type,
// or under a search domain).
using answer_test = bool (*)(const dns_query &a, const dns_query *other);

bool is(const dns_query &q, answer_kind k)
{
	return q.answer.kind == k;
}

// Where the other answer of a test is: none, the same name as it stands,
// or the name under each search domain in turn.
enum class beside { nothing, as_it_stands, each_domain };

// The search for a test's answers: the first that shows it, else the
// first that was asked, in words.
struct search {
	truth found;
	char *text;
	size_t size;
};

bool consider(const evidence &e, const dns_query &q, const dns_query *other, answer_test test,
              search *s)
{
	const bool shows = test(q, other);
	if (shows || s->found == truth::unknown) {
		char first[finding_size / 2], second[finding_size / 2] = "";
		describe(e, q, first, sizeof first);
		if (other != nullptr)
			describe(e, *other, second, sizeof second);
		snprintf(s->text, s->size, "%s%s%s", first, second[0] != '\0' ? "; " : "", second);
	}
	s->found = shows ? truth::yes : truth::no;
	return shows;
}

// Whether a server that the library reads shows test for the name n: its
// answer of type as it stands, beside its answer of other_type where
// other says.  Unknown where nothing was asked.
truth any_server(const evidence &e, int n, int type, int other_type, beside other,
                 answer_test test, char *text, size_t size)
{
	search s = {truth::unknown, text, size};
	for (int v = 0; n >= 0 && v < e.server_count; v++) {
		const dns_query *q = find(e, v, n, -1, type);
		if (!e.servers[v].read || q == nullptr)
			continue;
		if (other == beside::nothing && consider(e, *q, nullptr, test, &s))
			return truth::yes;
		const dns_query *b = find(e, v, n, -1, other_type);
		if (other == beside::as_it_stands && b != nullptr && consider(e, *q, b, test, &s))
			return truth::yes;
		for (int d = 0; other == beside::each_domain && d < e.domain_count; d++) {
			b = find(e, v, n, d, other_type);
			if (b != nullptr && consider(e, *q, b, test, &s))
				return truth::yes;
		}
	}
	// A domain past those that the reader asks may be the one.
	if (other == beside::each_domain && s.found == truth::no && e.domains_dropped > 0) {
		snprintf(text, size, "the reader asks the first %d of the %d search domains, its limit: not asked of "
		         "the others", max_domains, max_domains + e.domains_dropped);
		return truth::unknown;
	}
	return s.found;
}

int name_index(const evidence &e, const char *name)
{
	for (int i = 0; i < e.name_count; i++)
		if (strcasecmp(e.names[i], name) == 0)
			return i;
	return -1;
}

// The facts of the public name's answers; n is its index, or -1.
void dns_facts_public(evidence *e, int n)
{
	char t[finding_size];
	using q = const dns_query &;
	using o = const dns_query *;
	struct {
		fact f;
		int type, other_type;
		beside other;
		answer_test test;
	} const rows[] = {
	    {fact::dns_answers, ns_t_a, 0, beside::nothing,
	     [](q a, o) { return is(a, answer_kind::addresses); }},
	    {fact::dns_nxdomain, ns_t_a, 0, beside::nothing,
	     [](q a, o) { return is(a, answer_kind::nxdomain); }},
	    {fact::dns_truncated, ns_t_a, 0, beside::nothing,
	     [](q a, o) { return is(a, answer_kind::truncated); }},
	    {fact::dns_a_empty, ns_t_a, 0, beside::nothing,
	     [](q a, o) { return is(a, answer_kind::empty); }},
	    {fact::dns_aaaa_nat64, ns_t_aaaa, 0, beside::nothing,
	     [](q a, o) { return a.answer.addresses > 0 && a.answer.nat64 == a.answer.addresses; }},
	    {fact::dns_aaaa_empty, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, answer_kind::addresses) && is(*b, answer_kind::empty); }},
	    {fact::dns_aaaa_silent, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, answer_kind::addresses) && is(*b, answer_kind::no_answer); }},
	    {fact::dns_aaaa_servfail, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, answer_kind::addresses) && is(*b, answer_kind::servfail); }},
	    {fact::dns_aaaa_refused, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, answer_kind::addresses) && is(*b, answer_kind::refused); }},
	    {fact::dns_aaaa_nxdomain, ns_t_a, ns_t_aaaa, beside::as_it_stands,
	     [](q a, o b) { return is(a, answer_kind::addresses) && is(*b, answer_kind::nxdomain); }},
	    {fact::dns_search_servfail, ns_t_a, ns_t_a, beside::each_domain,
	     [](q, o b) { return is(*b, answer_kind::servfail); }},
	    {fact::dns_search_silent, ns_t_a, ns_t_a, beside::each_domain,
	     [](q a, o b) { return !is(a, answer_kind::no_answer) && is(*b, answer_kind::no_answer); }},
	};
	for (const auto &row : rows) {
		snprintf(t, sizeof t, "the public name was not asked");
		truth found = any_server(*e, n, row.type, row.other_type, row.other, row.test, t, sizeof t);
		if (row.other == beside::each_domain && e->domain_count == 0 && n >= 0) {
			found = truth::no;
			snprintf(t, sizeof t, "%s", e->facts[static_cast<int>(fact::resolv_search)].text);
		}
		set_fact(e, row.f, found, "%s", t);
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
		const dns_query *q = find(*e, v, n, -1, ns_t_a);
		if (!e->servers[v].beyond || q == nullptr)
			continue;
		found = truth_of(is(*q, answer_kind::addresses));
		describe(*e, *q, t, sizeof t);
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

// Whether a server that the library reads, asked again over TCP where its
// UDP answer for the public name was cut, fails to answer there.
void dns_facts_tcp(evidence *e, int n)
{
	char t[finding_size];
	snprintf(t, sizeof t, "no answer of the public name was cut: TCP was not asked");
	truth found = n < 0 ? truth::unknown : truth::no;
	for (int i = 0; n >= 0 && i < e->query_count && found != truth::yes; i++) {
		const dns_query &q = e->queries[i];
		if (!q.tcp || q.name != n || q.domain >= 0 || !e->servers[q.server].read)
			continue;
		found = truth_of(is(q, answer_kind::no_answer) || is(q, answer_kind::nothing_listens) ||
		                 is(q, answer_kind::unreachable) || is(q, answer_kind::closed));
		describe(*e, q, t, sizeof t);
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
		         "TCP queries", e->servers[q.server].text, type_name(q.type), q.qname, max_tcp);
	}
	set_fact(e, fact::dns_tcp_fails, found, "%s", t);
}

// Facts of every server that the library reads, for A of the public name
// as it stands: all of them answer alike, or they differ.
void dns_facts_servers(evidence *e, int n)
{
	int asked = 0, listening = 0, silent = 0, addresses = 0, nxdomain = 0, servfail = 0,
	    refused = 0, malformed = 0;
	char t[finding_size] = "the public name was not asked";
	size_t len = 0;
	for (int v = 0; n >= 0 && v < e->server_count; v++) {
		const dns_query *q = find(*e, v, n, -1, ns_t_a);
		if (!e->servers[v].read || q == nullptr)
			continue;
		asked++;
		listening += !is(*q, answer_kind::nothing_listens) && !is(*q, answer_kind::unreachable);
		silent += is(*q, answer_kind::no_answer);
		addresses += is(*q, answer_kind::addresses);
		nxdomain += is(*q, answer_kind::nxdomain);
		servfail += is(*q, answer_kind::servfail);
		refused += is(*q, answer_kind::refused);
		malformed += is(*q, answer_kind::malformed);
		if (len + 2 < sizeof t) {
			if (len > 0)
				len += snprintf(t + len, sizeof t - len, "; ");
			describe(*e, *q, t + len, sizeof t - len);
			len = strlen(t);
		}
	}
	const auto all = [&](int count) { return asked == 0 ? truth::unknown : truth_of(count == asked); };
	const auto some = [&](bool b) { return asked == 0 ? truth::unknown : truth_of(b); };
	set_fact(e, fact::dns_nothing_listens, all(asked - listening), "%s", t);
	set_fact(e, fact::dns_silent, all(silent), "%s", t);
	set_fact(e, fact::dns_servers_disagree, some(addresses > 0 && nxdomain > 0), "%s", t);
	set_fact(e, fact::dns_servfail, some(servfail > 0 && addresses == 0), "%s", t);
	set_fact(e, fact::dns_refused, some(refused > 0 && addresses == 0), "%s", t);
	set_fact(e, fact::dns_malformed, some(malformed > 0 && addresses == 0), "%s", t);
	dns_facts_unread(e, n);
	dns_facts_tcp(e, n);
}

bool has_addresses(const dns_query &q, const dns_query *)
{
	return is(q, answer_kind::addresses);
}

bool nxdomain_but_under_domain(const dns_query &q, const dns_query *under)
{
	return is(q, answer_kind::nxdomain) && is(*under, answer_kind::addresses);
}

// Whether the machine's own name resolves nowhere: not in the hosts file,
// nor from myhostname, nor in DNS, as it stands or under a search domain.
void hostname_facts(evidence *e)
{
	finding &f = e->facts[static_cast<int>(fact::hostname_unresolvable)];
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
		if (is(q, answer_kind::addresses)) {
			char t[finding_size];
			describe(*e, q, t, sizeof t);
			set_fact(e, fact::hostname_unresolvable, truth::no, "%s", t);
			return;
		}
		negative += is(q, answer_kind::nxdomain) || is(q, answer_kind::empty);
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

void dns_facts_names(evidence *e, int invalid, int localhost)
{
	char t[finding_size] = "the invalid name was not asked: its case passed";
	truth found = any_server(*e, invalid, ns_t_a, 0, beside::nothing, has_addresses, t, sizeof t);
	set_fact(e, fact::dns_answers_invalid, found, "%s", t);
	snprintf(t, sizeof t, "localhost was not asked of DNS: the hosts file gives it both families");
	found = any_server(*e, localhost, ns_t_a, 0, beside::nothing, has_addresses, t, sizeof t);
	if (found == truth::no)
		found = any_server(*e, localhost, ns_t_aaaa, 0, beside::nothing, has_addresses, t, sizeof t);
	set_fact(e, fact::dns_answers_localhost, found, "%s", t);
	// A name that DNS says does not exist, with addresses under a search
	// domain: the one that a wildcard there answers.
	snprintf(t, sizeof t, "%s", e->facts[static_cast<int>(fact::resolv_search)].text);
	found = e->domain_count == 0 ? truth::no : truth::unknown;
	for (int n = 0; e->domain_count > 0 && n < e->name_count && found != truth::yes; n++) {
		char one_text[finding_size] = "";
		const truth one = any_server(*e, n, ns_t_a, ns_t_a, beside::each_domain,
		                             nxdomain_but_under_domain, one_text, sizeof one_text);
		if (one == truth::yes || found == truth::unknown) {
			found = one;
			memcpy(t, one_text, sizeof t);
		}
	}
	set_fact(e, fact::dns_search_answers, found, "%s",
	    found == truth::unknown && e->domains_dropped == 0 ? "no name was asked" : t);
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

// "192.168.1.1 said NXDOMAIN for A google.com in 3 ms"
void describe(const evidence &e, const dns_query &q, char *out, size_t size)
{
	const char *server = e.servers[q.server].text;
	switch (q.answer.kind) {
	case answer_kind::addresses:
		snprintf(out, size, "%s gave %d address%s for %s %s, %s first, in %d ms", server,
		         q.answer.addresses, q.answer.addresses == 1 ? "" : "es", type_name(q.type),
		         q.qname, q.answer.first, q.ms);
		break;
	case answer_kind::no_answer:
		snprintf(out, size, "%s never answered %s %s: no answer in %d ms", server,
		         type_name(q.type), q.qname, q.ms);
		break;
	case answer_kind::nothing_listens:
	case answer_kind::unreachable:
		snprintf(out, size, "%s could not be asked %s %s: %s", server, type_name(q.type),
		         q.qname, kind_name(q.answer.kind));
		break;
	case answer_kind::closed:
		snprintf(out, size, "%s took the connection for %s %s and closed it with no reply, in %d ms", server,
		         type_name(q.type), q.qname, q.ms);
		break;
	case answer_kind::malformed:
		snprintf(out, size, "%s gave a reply to %s %s that cannot be read, in %d ms", server,
		         type_name(q.type), q.qname, q.ms);
		break;
	case answer_kind::unsendable:
		snprintf(out, size, "%s was not asked %s %s: no query can be made of the name", server,
		         type_name(q.type), q.qname);
		break;
	default:
		snprintf(out, size, "%s said %s for %s %s in %d ms", server, kind_name(q.answer.kind),
		         type_name(q.type), q.qname, q.ms);
		break;
	}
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

bool waits_on(const evidence &e, const dns_query &q)
{
	// The machine's own name is none of the report's lookups.
	if (!e.servers[q.server].read || q.answer.kind != answer_kind::no_answer || q.tcp ||
	    q.name == e.hostname_name)
		return false;
	if (e.glibc)
		return true;
	for (int i = 0; i < e.query_count; i++) {
		const dns_query &other = e.queries[i];
		if (e.servers[other.server].read && !other.tcp && other.type == q.type &&
		    strcasecmp(other.qname, q.qname) == 0 && other.answer.kind != answer_kind::no_answer)
			return false;
	}
	return true;
}

void gather_start(const report &r, bool glibc, const bool in_question[case_count], const replay_machine &m,
                  evidence *e)
{
	memset(e, 0, sizeof *e);
	e->glibc = glibc;
	snprintf(e->hostname, sizeof e->hostname, "%s", m.hostname);
	machine_facts(r, m, e);
	survey_servers(e, m);

	choose_names(e, r, in_question);
	plan_queries(e);
	ask_start(e);
}

void gather_finish(const report &r, evidence *e)
{
	ask_finish(e);
	int public_name = -1, invalid = -1;
	for (int i = 0; i < case_count; i++) {
		const int n = name_index(*e, r.cases[i].hostname);
		if (cases[i].expect_success && !is_localhost(r.cases[i].hostname) && public_name < 0)
			public_name = n;
		if (!cases[i].expect_success && invalid < 0)
			invalid = n;
	}
	dns_facts_public(e, public_name);
	dns_facts_servers(e, public_name);
	dns_facts_names(e, invalid, name_index(*e, "localhost"));
	hostname_facts(e);
}

void gather(const report &r, bool glibc, const bool in_question[case_count], const replay_machine &m,
            evidence *e)
{
	gather_start(r, glibc, in_question, m, e);
	gather_finish(r, e);
}

} // namespace diagnosis
