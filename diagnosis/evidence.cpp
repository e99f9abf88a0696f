// SPDX-License-Identifier: MIT
// The facts of DNS: predicates over what the library's own queries met in
// the replay, and over the survey, the few queries of the reader's own
// that ask what the library does not ask, or cannot learn on its own
// socket: a probe of each server that it reads (a closed port, a reply
// from another address, a server that it never reached), the servers past
// its three, the machine's own name, and the search domains that musl does
// not walk.  Every query is sent at once and waited for at most the
// library's own time-out; only the servers of resolv.conf are asked, and
// only the report's names and the machine's.

#include "evidence.h"

#include "ask.h"
#include "text.h"
#include "wire.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
constexpr unsigned char nat64_prefix[] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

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
// (machine.h): the three that it asks, or 127.0.0.1, in its order, so that
// the replay's servers are the first of these; those past them, and what
// the lines that it cannot read meant; its search list.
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
	e->domains_dropped = rc.search_dropped;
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

// --- the names ---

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

int name_index(const evidence &e, const char *name)
{
	for (int i = 0; i < e.name_count; i++)
		if (strcasecmp(e.names[i], name) == 0)
			return i;
	return -1;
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
	if (name_index(*e, name) < 0)
		snprintf(e->names[e->name_count++], sizeof e->names[0], "%s", name);
}

bool is_localhost(const char *name)
{
	return strcasecmp(name, "localhost") == 0;
}

// The report's names, the public one first, by which the replay's queries
// are told apart; and the machine's own name, where neither the hosts file
// nor glibc's myhostname module gives it.
void choose_names(evidence *e, const report &r)
{
	for (int i = 0; i < case_count; i++)
		if (cases[i].expect_success && !is_localhost(r.cases[i].hostname))
			add_name(e, r.cases[i].hostname);
	for (int i = 0; i < case_count; i++)
		add_name(e, r.cases[i].hostname);
	e->hostname_name = -1;
	if (e->facts[static_cast<int>(fact::hostname_unresolvable)].is == truth::unknown &&
	    e->facts[static_cast<int>(fact::nsswitch_myhostname)].is != truth::yes) {
		add_name(e, e->hostname);
		e->hostname_name = name_index(*e, e->hostname);
	}
}

// --- the survey's plan ---

void add_query(evidence *e, int server, int name, int domain, int type, purpose why)
{
	if (e->query_count == max_queries)
		return;
	dns_query &q = e->queries[e->query_count];
	q = {};
	q.server = server;
	q.name = name;
	q.domain = domain;
	q.type = type;
	q.why = why;
	const char *under = domain < 0 ? "" : e->domains[domain];
	char qname[sizeof q.qname];
	const int n = snprintf(qname, sizeof qname, "%s%s%s", e->names[name], domain < 0 ? "" : ".", under);
	if (n < 0 || static_cast<size_t>(n) >= sizeof qname)
		return;
	memcpy(q.qname, qname, static_cast<size_t>(n) + 1);
	e->query_count++;
}

// Whether the library may ask DNS for a name of the report: where the
// hosts file gives it both families and comes first, it asks nothing.
bool may_ask_dns(const evidence &e, const char *name)
{
	if (!is_localhost(name))
		return true;
	const auto holds = [&](fact f) { return e.facts[static_cast<int>(f)].is == truth::yes; };
	return !(holds(fact::hosts_localhost_v4) && holds(fact::hosts_localhost_v6)) || holds(fact::nsswitch_dns_first);
}

// The survey's queries, what the library does not ask or cannot learn:
// the probes, each name of the report that the library may ask of DNS as
// it stands and under each search domain, A and AAAA, of each server that
// it reads, asked as the library asks them and all at once on sockets
// that hear a closed port and a reply from another address, so that the
// replay need not wait out what they show never comes (and musl's names
// under the domains that it does not walk for them); the servers past the
// three; the machine's own name, as it stands and under each domain.
void plan_queries(evidence *e)
{
	constexpr int types[] = {ns_t_a, ns_t_aaaa};
	// Room for the others, after the probes.
	const int room = max_queries - (max_servers + 2 * max_servers * (max_domains + 1) / 4);
	for (int d = -1; d < e->domain_count && e->query_count < room; d++)
		for (int n = 0; n < e->name_count && e->query_count < room; n++)
			for (int s = 0; s < e->server_count && n != e->hostname_name && may_ask_dns(*e, e->names[n]); s++)
				for (int type : types)
					if (e->servers[s].read)
						add_query(e, s, n, d, type, purpose::probe);
	const int public_name = e->name_count > 0 && !is_localhost(e->names[0]) ? 0 : -1;
	for (int s = 0; s < e->server_count && public_name >= 0; s++)
		if (!e->servers[s].read)
			add_query(e, s, public_name, -1, ns_t_a, purpose::beyond);
	for (int s = 0; s < e->server_count && e->hostname_name >= 0; s++)
		for (int d = -1; e->servers[s].read && d < e->domain_count; d++)
			for (int type : types)
				add_query(e, s, e->hostname_name, d, type, purpose::hostname);
}

// The longest that the library waits on one query: glibc on its last
// server (send_dg's share of the time-out, doubled a server), musl its
// whole time-out; and the reader's margin past it.
int longest_wait_ms(const replay_machine &m)
{
	const resolv_conf &rc = m.rc;
	long longest = rc.timeout_s > 0 ? rc.timeout_s : 1;
	for (int ns = 0; m.lib.glibc && ns < rc.server_count; ns++)
		longest = server_share_s(rc, ns) > longest ? server_share_s(rc, ns) : longest;
	constexpr long most_s = 60, margin_ms = 500;
	return static_cast<int>((longest < most_s ? longest : most_s) * 1000 + margin_ms);
}

// --- asking ---

// One query under way: its socket, its message, and for TCP what is read.
struct flight {
	int fd;
	long start, deadline;
	unsigned char msg[query_size];
	int msg_len;
	bool connecting; // TCP: connect not yet done
	bool probe;      // UDP on a socket of no peer, which hears every address
	unsigned char *in; // TCP: the length, then the message
	int in_len;
};

reply_kind reply_of(answer_kind k)
{
	switch (k) {
	case answer_kind::addresses:
		return reply_kind::addresses;
	case answer_kind::empty:
		return reply_kind::nodata;
	case answer_kind::nxdomain:
		return reply_kind::nxdomain;
	case answer_kind::servfail:
		return reply_kind::servfail;
	case answer_kind::refused:
		return reply_kind::refused;
	case answer_kind::other_status:
		return reply_kind::other_rcode;
	case answer_kind::truncated:
		return reply_kind::truncated;
	case answer_kind::nothing_listens:
		return reply_kind::refused_conn;
	case answer_kind::unreachable:
		return reply_kind::unreachable;
	case answer_kind::closed:
		return reply_kind::closed;
	case answer_kind::malformed:
		return reply_kind::malformed;
	case answer_kind::unsendable:
		return reply_kind::not_sent;
	case answer_kind::pending:
	case answer_kind::no_answer:
		break;
	}
	return reply_kind::timeout;
}

answer_kind kind_of_error(int error)
{
	return error == ECONNREFUSED ? answer_kind::nothing_listens : answer_kind::unreachable;
}

void finish(dns_query *q, flight *f, answer_kind k, long now)
{
	q->answer.kind = k;
	q->reply = reply_of(k);
	q->ms = static_cast<int>(now - f->start);
	if (f->fd >= 0)
		close(f->fd);
	f->fd = -1;
}

// Starts query q on a socket of its own: for TCP and the servers that the
// library does not read, connected, so that the kernel takes replies from
// its server alone and says where nothing listens; for a probe, of no peer
// and with IP_RECVERR, so that a reply from another address is heard, and
// the kernel's word that nothing listens comes all the same.
void launch(const evidence &e, dns_query *q, flight *f, long now, long run_end)
{
	f->fd = -1;
	f->start = now;
	const int wait = q->why == purpose::probe ? e.probe_ms : e.wait_ms;
	f->deadline = now + wait < run_end ? now + wait : run_end;
	f->connecting = false;
	f->probe = q->why == purpose::probe && !q->tcp;
	f->in_len = 0;
	// A probe asks as the library asks, EDNS and all: a server may answer
	// one form and not the other.
	if (q->why != purpose::probe)
		f->msg_len = make_query(q->qname, q->type, random_id(), f->msg, sizeof f->msg);
	else if (e.glibc)
		f->msg_len = wire::glibc_query(q->qname, q->type, random_id(), e.trust_ad, e.edns ? wire::edns_size : 0, f->msg,
		                               sizeof f->msg);
	else
		f->msg_len = wire::musl_query(q->qname, q->type, random_id(), e.musl_1_2_3, f->msg, sizeof f->msg);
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
	if (f->probe) {
		const int one = 1;
		const bool v6 = s.addr.ss_family == AF_INET6;
		setsockopt(f->fd, v6 ? SOL_IPV6 : SOL_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &one, sizeof one);
		if (sendto(f->fd, f->msg, static_cast<size_t>(f->msg_len), MSG_NOSIGNAL,
		           reinterpret_cast<const sockaddr *>(&s.addr), s.addr_len) != f->msg_len)
			finish(q, f, kind_of_error(errno), now);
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

// linux/errqueue.h's sock_extended_err, which the kernel queues on a
// socket with IP_RECVERR for an ICMP error: a stable ABI.
struct extended_error {
	uint32_t ee_errno;
	uint8_t ee_origin, ee_type, ee_code, ee_pad;
	uint32_t ee_info, ee_data;
};

// The errno of the ICMP error queued on a probe's socket, or 0.
int queued_error(int fd)
{
	char control[256];
	unsigned char data[64];
	iovec iov = {data, sizeof data};
	msghdr mh{};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control;
	mh.msg_controllen = sizeof control;
	if (recvmsg(fd, &mh, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
		return 0;
	for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
		const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
		const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
		if (!(v4 || v6) || c->cmsg_len < CMSG_LEN(sizeof(extended_error)))
			continue;
		extended_error ee;
		memcpy(&ee, CMSG_DATA(c), sizeof ee);
		return static_cast<int>(ee.ee_errno);
	}
	return 0;
}

bool same_address(const sockaddr_storage &a, const sockaddr_storage &b)
{
	if (a.ss_family != b.ss_family)
		return false;
	if (a.ss_family == AF_INET)
		return memcmp(&reinterpret_cast<const sockaddr_in &>(a).sin_addr,
		              &reinterpret_cast<const sockaddr_in &>(b).sin_addr, sizeof(in_addr)) == 0;
	return memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
	              &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

void udp_reply(const evidence &e, dns_query *q, flight *f, short revents, long now)
{
	if (f->probe && (revents & POLLERR) != 0) {
		const int error = queued_error(f->fd);
		if (error != 0) {
			finish(q, f, kind_of_error(error), now);
			return;
		}
	}
	unsigned char buf[max_tcp_message];
	sockaddr_storage from{};
	socklen_t from_len = sizeof from;
	const ssize_t n = recvfrom(f->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
	if (n < 0) {
		if (errno != EAGAIN && errno != EINTR)
			finish(q, f, kind_of_error(errno), now);
		return;
	}
	dns_answer a;
	if (!read_answer(f->msg, f->msg_len, buf, static_cast<int>(n), &a))
		return; // not a reply to this query: still waiting
	// A reply from another address than the server's, which no library
	// takes: said, and waited on past.
	if (f->probe && !same_address(from, e.servers[q->server].addr)) {
		if (q->from[0] == '\0') {
			endpoint_text(from, q->from, sizeof q->from);
			q->from_ms = static_cast<int>(now - f->start);
		}
		return;
	}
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
	again.from[0] = '\0';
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
		if (q->tcp)
			tcp_step(q, &survey.flights[i], now);
		else
			udp_reply(*survey.e, q, &survey.flights[i], fds[k].revents, now);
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

// The survey's probe of a question to a server, over the transport given,
// or -1: a name with a final dot is the same.
int probe_of(const sockaddr_storage &server, const char *qname, int qtype, bool tcp)
{
	const evidence *e = survey.e;
	size_t len = strlen(qname);
	len -= len > 1 && qname[len - 1] == '.';
	for (int i = 0; i < e->query_count; i++) {
		const dns_query &q = e->queries[i];
		if (q.why != purpose::probe || q.tcp != tcp || q.type != qtype || strlen(q.qname) != len ||
		    strncasecmp(q.qname, qname, len) != 0 || !same_address(e->servers[q.server].addr, server))
			continue;
		const sockaddr_in &a = reinterpret_cast<const sockaddr_in &>(e->servers[q.server].addr);
		const sockaddr_in &b = reinterpret_cast<const sockaddr_in &>(server);
		if (a.sin_port == b.sin_port)
			return i;
	}
	return -1;
}

// Whether the probe shows that no reply that the library's socket takes
// comes within ms of sending: none came in at least that long, or none at
// all in its whole window, or one came only later than that, with room
// for the two queries' times; a closed port that musl's socket never
// hears of; a reply from another address, which no library takes.
bool probe_silent(void *, const sockaddr_storage &server, const char *qname, int qtype, bool tcp, bool connected,
                  long ms)
{
	const int i = probe_of(server, qname, qtype, tcp);
	if (i < 0)
		return false;
	const dns_query &q = survey.e->queries[i];
	const flight &f = survey.flights[i];
	constexpr long room_ms = 200;
	if (f.fd >= 0)
		return now_ms() - f.start >= ms + room_ms;
	switch (q.reply) {
	case reply_kind::timeout:
	case reply_kind::late:
		return true;
	case reply_kind::refused_conn:
	case reply_kind::unreachable:
		return !connected;
	default:
		return q.ms > ms + room_ms;
	}
}

const foresight survey_foresight = {probe_silent, nullptr};

void ask_start(evidence *e)
{
	survey.e = e;
	memset(survey.retried, 0, sizeof survey.retried);
	survey.tcp_count = 0;
	survey.begin = now_ms();
	survey.run_end = survey.begin + (e->probe_ms + 100 > max_run_ms ? e->probe_ms + 100 : max_run_ms);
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

const char *type_name(int type)
{
	return type == ns_t_a ? "A" : "AAAA";
}

// --- what was seen ---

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
