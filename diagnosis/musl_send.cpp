// SPDX-License-Identifier: MIT
// musl's src/network/res_msend.c, in 1.2.3 and 1.2.5: __res_msend_rc,
// which asks every server at once, asks again at each interval, and
// takes the first reply of each query that is NOERROR or NXDOMAIN; 1.2.4
// and later ask again over TCP where a reply is cut.  Each function
// follows the part of musl's that it is named after: read res_msend.c
// beside it before changing one.

#include "replay_musl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"
#include "wire.h"

namespace diagnosis {
namespace musl {

namespace {

void on_late(void *context, int step, const unsigned char *msg, int len, long at)
{
	replay *r = static_cast<replay *>(context);
	const replay_step *s = reply_after_wait(r, step, msg, len, at);
	if (s != nullptr)
		step_also(r, step, EVENT(musl_reply_late), s->ms);
}

int new_query_step(walk *g, msend_state *st, int i, int j, bool tcp, const char *name)
{
	const int k = new_step(g->r, step_source::dns);
	replay_step *s = step_at(g->r, k);
	if (s == nullptr)
		return -1;
	s->server = j;
	s->tcp = tcp;
	s->type = st->q[i].type;
	snprintf(s->name, sizeof s->name, "%s", name);
	s->reply = reply_kind::timeout;
	s->sent_ms = replay_ms();
	st->step[i][j] = k;
	st->sent[i][j] = s->sent_ms;
	return k;
}

bool same_server(const sockaddr_storage &a, socklen_t alen, const sockaddr_storage &b)
{
	return memcmp(&a, &b, alen) == 0;
}

void classify(replay *r, int i, const unsigned char *msg, int len, int type, long sent, bool v123)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	wire::addresses a;
	memset(&a, 0, sizeof a);
	if (len >= 4 && (msg[3] & 0x0f) == 0 && (msg[2] & 0x02) == 0)
		wire::musl_answer(msg, len, type, v123, &a);
	record_reply(r, i, msg, len, a, nullptr);
	s->ms = static_cast<int>(replay_ms() - sent);
	s->waited_ms = s->ms;
	s->rcode = len >= 4 ? msg[3] & 0x0f : -1;
	if (len < 4) {
		s->reply = reply_kind::malformed;
		return;
	}
	switch (s->rcode) {
	case 0:
		break;
	case 2:
		s->reply = reply_kind::servfail;
		return;
	case 3:
		s->reply = reply_kind::nxdomain;
		return;
	case 5:
		s->reply = reply_kind::refused;
		return;
	case 1:
		s->reply = reply_kind::formerr;
		return;
	case 4:
		s->reply = reply_kind::notimp;
		return;
	default:
		s->reply = reply_kind::other_rcode;
		return;
	}
	if ((msg[2] & 0x02) != 0) {
		s->reply = reply_kind::truncated;
		return;
	}
	took_addresses(s, a);
}

// The servers as musl addresses them: IPv6 (IPv4 ones mapped) where one
// is IPv6, on one socket.
struct servers {
	sockaddr_storage ns[library_max_servers];
	int nns;
	socklen_t sl;
	int family;
};

void server_addresses(const resolv_conf &rc, servers *s)
{
	memset(s, 0, sizeof *s);
	s->family = AF_INET;
	s->sl = sizeof(sockaddr_in);
	s->nns = rc.server_count;
	for (int i = 0; i < rc.server_count; i++) {
		s->ns[i] = rc.servers[i].addr;
		if (rc.servers[i].addr.ss_family == AF_INET6) {
			s->family = AF_INET6;
			s->sl = sizeof(sockaddr_in6);
		}
	}
}

void map_to_ipv6(servers *s)
{
	for (int i = 0; i < s->nns; i++) {
		if (s->ns[i].ss_family != AF_INET)
			continue;
		const sockaddr_in v4 = reinterpret_cast<const sockaddr_in &>(s->ns[i]);
		sockaddr_in6 v6{};
		v6.sin6_family = AF_INET6;
		v6.sin6_port = v4.sin_port;
		v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff;
		memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
		memset(&s->ns[i], 0, sizeof s->ns[i]);
		memcpy(&s->ns[i], &v6, sizeof v6);
	}
}

void send_udp(walk *g, msend_state *st, const servers &sv, int fd, int i, int j, const char *name)
{
	new_query_step(g, st, i, j, false, name);
	sendto(fd, st->q[i].msg, static_cast<size_t>(st->q[i].len), MSG_NOSIGNAL,
	       reinterpret_cast<const sockaddr *>(&sv.ns[j]), sv.sl);
}

void retire(walk *g, msend_state *st, const servers &sv, int fd)
{
	late_query l[max_queries * library_max_servers];
	int n = 0;
	long first = 0;
	for (int i = 0; i < st->nq; i++)
		for (int j = 0; j < sv.nns; j++) {
			replay_step *s = step_at(g->r, st->step[i][j]);
			if (st->step[i][j] < 0 || s == nullptr || s->reply != reply_kind::timeout || s->tcp)
				continue;
			l[n] = late_query{};
			l[n].id = wire::get16(st->q[i].msg);
			l[n].step = st->step[i][j];
			l[n].server = sv.ns[j];
			first = first == 0 || st->sent[i][j] < first ? st->sent[i][j] : first;
			n++;
		}
	if (n == 0) {
		close(fd);
		return;
	}
	watch_late(fd, l, n, first + late_watch_ms, on_late, g->r);
}

// The server a UDP reply came from, or sv.nns.
int server_of(const servers &sv, const sockaddr_storage &sa)
{
	int j = 0;
	while (j < sv.nns && !same_server(sv.ns[j], sv.sl, sa))
		j++;
	return j;
}

// What musl does with a UDP reply of rlen bytes in the slot next: true
// where it is taken.
bool udp_reply(walk *g, msend_state *st, const servers &sv, int fd, const sockaddr_storage &sa, int rlen,
               int next, int *servfail_retry, int *slot, int *from, const char *name)
{
	const unsigned char *buf = st->answers[next];
	const int j = server_of(sv, sa);
	*from = j;
	int qi = -1;
	for (int k = 0; rlen >= 2 && k < st->nq; k++)
		if (buf[0] == st->q[k].msg[0] && buf[1] == st->q[k].msg[1])
			qi = k;
	if (rlen < 4) {
		if (qi >= 0 && j < sv.nns)
			step_also(g->r, st->step[qi][j], EVENT(musl_reply_short), rlen);
		return false;
	}
	if (j == sv.nns) {
		char other[INET6_ADDRSTRLEN] = "?";
		const sockaddr_in6 &in6 = reinterpret_cast<const sockaddr_in6 &>(sa);
		if (sa.ss_family == AF_INET6)
			inet_ntop(AF_INET6, &in6.sin6_addr, other, sizeof other);
		else if (sa.ss_family == AF_INET)
			inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(sa).sin_addr, other, sizeof other);
		for (int k = 0; k < st->nq; k++)
			for (int s = 0; s < sv.nns; s++)
				if (st->step[k][s] >= 0 && (qi < 0 || qi == k))
					step_also(g->r, st->step[k][s], EVENT(musl_reply_elsewhere), other);
		return false;
	}
	int i = next;
	while (i < st->nq && (buf[0] != st->q[i].msg[0] || buf[1] != st->q[i].msg[1]))
		i++;
	if (i == st->nq) {
		for (int k = 0; k < st->nq; k++)
			step_also(g->r, st->step[k][j], EVENT(musl_reply_other_id));
		return false;
	}
	if (st->alens[i] != 0)
		return false;
	replay_step *s = step_at(g->r, st->step[i][j]);
	if (s != nullptr && s->reply == reply_kind::timeout)
		classify(g->r, st->step[i][j], buf, rlen, st->q[i].type, st->sent[i][j], g->v123);
	const int rcode = buf[3] & 15;
	if (rcode == 2) {
		if (*servfail_retry != 0 && (*servfail_retry)-- != 0) {
			step_also(g->r, st->step[i][j], EVENT(musl_servfail_again));
			send_udp(g, st, sv, fd, i, j, name);
		} else {
			step_also(g->r, st->step[i][j], EVENT(musl_reply_dropped));
		}
		return false;
	}
	if (rcode != 0 && rcode != 3) {
		step_also(g->r, st->step[i][j], EVENT(musl_reply_dropped));
		return false;
	}
	if (s != nullptr) {
		s->taken = true;
		step_also(g->r, st->step[i][j], EVENT(musl_takes));
	}
	*slot = i;
	return true;
}

// Whether the reader's own queries alongside show that no reply that
// musl takes comes, by deadline, to any query still unanswered, from any
// server: none is under way over TCP.
bool foreseen(const msend_state *st, const servers &sv, const pollfd *pfd, const resolv_conf &rc, const char *name,
              long deadline)
{
	bool any = false;
	for (int i = 0; i < st->nq; i++) {
		if (pfd[i].fd >= 0)
			return false;
		if (st->alens[i] != 0)
			continue;
		for (int j = 0; j < sv.nns; j++) {
			if (st->step[i][j] < 0)
				continue;
			if (!foreseen_silent(rc.servers[j].addr, name, st->q[i].type, false, false, deadline - st->sent[i][j]))
				return false;
			any = true;
		}
	}
	return any;
}

} // namespace

// __res_msend_rc: every query to every server at once, again at each
// interval, until each has a reply that musl takes or the time-out ends.
int msend(walk *g, msend_state *st, const char *name)
{
	const resolv_conf &rc = g->m->rc;
	const int timeout = 1000 * rc.timeout_s, attempts = rc.attempts;
	servers sv;
	server_addresses(rc, &sv);
	for (int i = 0; i < st->nq; i++)
		for (int j = 0; j < library_max_servers; j++)
			st->step[i][j] = -1;
	int fd = socket(sv.family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0 && sv.family == AF_INET6 && errno == EAFNOSUPPORT) {
		// musl tests the family of one server past its list, its own slip.
		if (sv.nns < library_max_servers && rc.servers[sv.nns].addr.ss_family == AF_INET6)
			return -1;
		fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		sv.family = AF_INET;
		sv.sl = sizeof(sockaddr_in);
	}
	if (fd >= 0 && sv.family == AF_INET6) {
		const int zero = 0;
		setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
		map_to_ipv6(&sv);
	}
	sockaddr_storage any{};
	any.ss_family = static_cast<sa_family_t>(sv.family);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&any), sv.sl) < 0) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	if (attempts == 0) {
		// timeout / attempts: x86 traps, and the program dies of SIGFPE;
		// where a division by zero gives 0, musl sends for ever.
		close(fd);
		g->w->walked = false;
#if defined(__x86_64__) || defined(__i386__)
		g->w->dies = true;
		say_why(g->w, words::why_musl_attempts_zero_dies);
#else
		say_why(g->w, words::why_musl_attempts_zero_loops);
#endif
		return -1;
	}
	pollfd pfd[max_queries + 1];
	int qpos[max_queries], apos[max_queries];
	unsigned char alen_buf[max_queries][2];
	for (int i = 0; i < st->nq; i++) {
		pfd[i] = {-1, 0, 0};
		st->alens[i] = 0;
	}
	pfd[st->nq] = {fd, POLLIN, 0};
	const int retry_interval = timeout / attempts;
	int next = 0, servfail_retry = 0;
	const long t0 = replay_ms();
	long t1 = t0 - retry_interval, t2 = t0;
	for (; t2 - t0 < timeout; t2 = replay_ms()) {
		int i = 0;
		if (asks_again_over_tcp(g)) {
			while (i < st->nq && st->alens[i] > 0)
				i++;
			if (i == st->nq)
				break;
		}
		if (t2 - t1 >= retry_interval) {
			for (i = 0; i < st->nq; i++)
				if (st->alens[i] == 0)
					for (int j = 0; j < sv.nns; j++)
						send_udp(g, st, sv, fd, i, j, name);
			t1 = t2;
			servfail_retry = 2 * st->nq;
		}
		// What no reply will end, the reader need not wait out, but to the
		// next time that musl sends again.
		if (foreseen(st, sv, pfd, rc, name, t0 + timeout))
			skip_to(t1 + retry_interval < t0 + timeout ? t1 + retry_interval : t0 + timeout);
		const int wait = foresight_slice(t1 + retry_interval - replay_ms());
		if ((asks_again_over_tcp(g) ? wait_any(pfd, st->nq + 1, wait) : wait_any(&pfd[st->nq], 1, wait)) <= 0)
			continue;
		while (next < st->nq) {
			sockaddr_storage sa{};
			iovec iov = {st->answers[next], static_cast<size_t>(st->asize)};
			msghdr mh{};
			mh.msg_name = &sa;
			mh.msg_namelen = sv.sl;
			mh.msg_iov = &iov;
			mh.msg_iovlen = 1;
			const ssize_t got = recvmsg(fd, &mh, MSG_DONTWAIT);
			if (got < 0)
				break;
			const int rlen = static_cast<int>(got);
			int slot, j;
			if (!udp_reply(g, st, sv, fd, sa, rlen, next, &servfail_retry, &slot, &j, name))
				continue;
			st->alens[slot] = rlen;
			if (slot == next)
				while (next < st->nq && st->alens[next] != 0)
					next++;
			else
				memcpy(st->answers[slot], st->answers[next], static_cast<size_t>(rlen));
			if (!asks_again_over_tcp(g)) {
				if (next == st->nq)
					goto out;
				continue;
			}
			if (next == st->nq)
				pfd[st->nq].events = 0;
			if ((st->answers[slot][2] & 2) != 0 || (mh.msg_flags & MSG_TRUNC) != 0) {
				st->alens[slot] = -1;
				step_also(g->r, st->step[slot][j], EVENT(musl_cut_tcp));
				new_query_step(g, st, slot, j, true, name);
				const int t = socket(sv.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
				pfd[slot] = {t, POLLOUT, 0};
				qpos[slot] = apos[slot] = 0;
				if (t >= 0 && connect(t, reinterpret_cast<const sockaddr *>(&sv.ns[j]), sv.sl) != 0 &&
				    errno != EINPROGRESS) {
					close(t);
					pfd[slot].fd = -1;
				}
			}
		}
		for (i = 0; asks_again_over_tcp(g) && i < st->nq; i++) {
			if ((pfd[i].revents & POLLOUT) == 0 || pfd[i].fd < 0)
				continue;
			int tj = 0;
			while (tj < sv.nns && !(step_at(g->r, st->step[i][tj]) != nullptr && step_at(g->r, st->step[i][tj])->tcp))
				tj++;
			unsigned char out[2 + 280];
			out[0] = static_cast<unsigned char>(st->q[i].len >> 8);
			out[1] = static_cast<unsigned char>(st->q[i].len);
			memcpy(out + 2, st->q[i].msg, static_cast<size_t>(st->q[i].len));
			const ssize_t r = send(pfd[i].fd, out + qpos[i], static_cast<size_t>(st->q[i].len + 2 - qpos[i]),
			                       MSG_NOSIGNAL);
			if (r < 0) {
				replay_step *s = tj < sv.nns ? step_at(g->r, st->step[i][tj]) : nullptr;
				if (s != nullptr) {
					s->reply = errno == ECONNREFUSED ? reply_kind::refused_conn : reply_kind::unreachable;
					s->ms = s->waited_ms = static_cast<int>(replay_ms() - s->sent_ms);
					step_event(g->r, st->step[i][tj], EVENT(musl_tcp_unconnected), strerror(errno));
				}
				goto out;
			}
			qpos[i] += static_cast<int>(r);
			if (qpos[i] == st->q[i].len + 2)
				pfd[i].events = POLLIN;
		}
		for (i = 0; asks_again_over_tcp(g) && i < st->nq; i++) {
			if ((pfd[i].revents & POLLIN) == 0 || pfd[i].fd < 0)
				continue;
			int tj = 0;
			while (tj < sv.nns && !(step_at(g->r, st->step[i][tj]) != nullptr && step_at(g->r, st->step[i][tj])->tcp))
				tj++;
			replay_step *s = tj < sv.nns ? step_at(g->r, st->step[i][tj]) : nullptr;
			iovec parts[2];
			int nparts = 0;
			if (apos[i] < 2)
				parts[nparts++] = {alen_buf[i] + apos[i], static_cast<size_t>(2 - apos[i])};
			const int done = apos[i] > 2 ? apos[i] - 2 : 0;
			parts[nparts++] = {st->answers[i] + done, static_cast<size_t>(st->asize - done)};
			msghdr mh{};
			mh.msg_iov = parts;
			mh.msg_iovlen = static_cast<size_t>(nparts);
			const ssize_t r = recvmsg(pfd[i].fd, &mh, 0);
			if (r <= 0) {
				if (s != nullptr) {
					s->reply = r == 0 || errno == ECONNRESET ? reply_kind::closed : reply_kind::malformed;
					s->ms = s->waited_ms = static_cast<int>(replay_ms() - s->sent_ms);
					step_event(g->r, st->step[i][tj], EVENT(musl_tcp_ended));
				}
				goto out;
			}
			apos[i] += static_cast<int>(r);
			if (apos[i] < 2)
				continue;
			const int alen = alen_buf[i][0] * 256 + alen_buf[i][1];
			if (alen < 13)
				goto out;
			if (apos[i] < alen + 2 && apos[i] < st->asize + 2)
				continue;
			const int rcode = st->answers[i][3] & 15;
			if (s != nullptr) {
				classify(g->r, st->step[i][tj], st->answers[i], alen, st->q[i].type, s->sent_ms, false);
				s->taken = rcode == 0 || rcode == 3;
				if (s->taken)
					step_event(g->r, st->step[i][tj], EVENT(musl_tcp_takes));
				else
					step_event(g->r, st->step[i][tj], EVENT(musl_tcp_gives_up));
			}
			if (rcode != 0 && rcode != 3)
				goto out;
			st->alens[i] = alen;
			close(pfd[i].fd);
			pfd[i].fd = -1;
		}
	}
out:
	for (int i = 0; i < st->nq; i++) {
		if (pfd[i].fd >= 0)
			close(pfd[i].fd);
		if (st->alens[i] < 0)
			st->alens[i] = 0;
		for (int j = 0; j < sv.nns; j++) {
			replay_step *s = step_at(g->r, st->step[i][j]);
			if (s != nullptr && s->reply == reply_kind::timeout) {
				s->waited_ms = static_cast<int>(replay_ms() - s->sent_ms);
				step_also(g->r, st->step[i][j], EVENT(musl_no_reply), rc.timeout_s);
			}
		}
	}
	retire(g, st, sv, fd);
	return 0;
}

} // namespace musl
} // namespace diagnosis
