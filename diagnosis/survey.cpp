// SPDX-License-Identifier: MIT
// The survey: the reader's own queries, beside the library's.  It asks
// each server that the library reads a probe of each question the library
// may ask, on a socket of no peer that hears what the library's connected
// one cannot (a closed port, a reply from another address); the servers
// past the three; the machine's own name; and the search domains that musl
// does not walk.  Every query is sent at once, served while the replay
// waits, and waited for at most the library's longest wait on one query.

#include "survey.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "wire.h"

namespace diagnosis {

truth truth_of(bool b)
{
	return b ? truth::yes : truth::no;
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

int name_index(const evidence &e, const char *name)
{
	for (int i = 0; i < e.name_count; i++)
		if (strcasecmp(e.names[i], name) == 0)
			return i;
	return -1;
}

namespace {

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

} // namespace

bool is_localhost(const char *name)
{
	return strcasecmp(name, "localhost") == 0;
}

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

namespace {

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

} // namespace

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

int longest_wait_ms(const replay_machine &m)
{
	const resolv_conf &rc = m.rc;
	long longest = rc.timeout_s > 0 ? rc.timeout_s : 1;
	for (int ns = 0; m.lib.glibc && ns < rc.server_count; ns++)
		longest = server_share_s(rc, ns) > longest ? server_share_s(rc, ns) : longest;
	constexpr long most_s = 60, margin_ms = 500;
	return static_cast<int>((longest < most_s ? longest : most_s) * 1000 + margin_ms);
}

namespace {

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

} // namespace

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

namespace {

bool survey_open()
{
	for (int i = 0; i < survey.e->query_count; i++)
		if (survey.flights[i].fd >= 0)
			return true;
	return false;
}

} // namespace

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

} // namespace diagnosis
