// SPDX-License-Identifier: MIT
// glibc's resolv/res_send.c, in 2.36 and 2.41: __res_context_send over the
// servers and the attempts, send_dg with its two queries on one socket,
// its time-outs and its checks of each reply, and send_vc over TCP.  Each
// function follows the glibc function it is named after, decision by
// decision: read res_send.c beside it before changing one.

#include "replay_glibc.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"
#include "wire.h"

namespace diagnosis {
namespace glibc {

const name_server &server(const walk *g, int ns)
{
	return g->m->rc.servers[ns];
}

namespace {

void retire_socket(walk *g, int fd, const sent_query *q, int count)
{
	late_query l[2];
	int n = 0;
	for (int k = 0; k < count; k++) {
		replay_step *s = step_at(g->r, q[k].step);
		if (q[k].step < 0 || q[k].answered || s == nullptr || s->reply != reply_kind::timeout)
			continue;
		l[n] = late_query{};
		l[n].id = wire::get16(q[k].msg);
		l[n].step = q[k].step;
		n++;
	}
	if (n == 0) {
		close(fd);
		return;
	}
	watch_late(fd, l, n, q[0].sent_ms + late_watch_ms, on_late, g->r);
}

// __res_iclose: every socket closed (the replay keeps them a while for
// the late replies to the queries still unanswered).
void iclose(walk *g, const sent_query *q, int count)
{
	if (g->vcsock >= 0) {
		close(g->vcsock);
		g->vcsock = -1;
	}
	for (int &fd : g->nssocks) {
		if (fd >= 0)
			retire_socket(g, fd, q, count);
		fd = -1;
	}
}

// reopen: the server's UDP socket, connected; -1 on a failure of the
// socket itself, 0 where connect fails, 1.
int reopen(walk *g, send_state *st, int ns, const char *name)
{
	if (g->nssocks[ns] >= 0)
		return 1;
	const name_server &s = server(g, ns);
	int fd = -1;
	if (s.addr.ss_family == AF_INET6 && !g->p->ipv6_unavail) {
		fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd < 0)
			g->p->ipv6_unavail = errno == EAFNOSUPPORT;
	} else if (s.addr.ss_family == AF_INET) {
		fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	}
	if (fd < 0) {
		st->terrno = errno;
		g->p->errno_value = errno;
		return -1;
	}
	const int one = 1;
	if (setsockopt(fd, s.addr.ss_family == AF_INET ? SOL_IP : SOL_IPV6,
	               s.addr.ss_family == AF_INET ? IP_RECVERR : IPV6_RECVERR, &one, sizeof one) != 0) {
		st->terrno = errno;
		g->p->errno_value = errno;
		close(fd);
		iclose(g, st->q, st->nq);
		return -1;
	}
	if (connect(fd, reinterpret_cast<const sockaddr *>(&s.addr), s.addr_len) != 0) {
		g->p->errno_value = errno;
		const int why = errno;
		close(fd);
		iclose(g, st->q, st->nq);
		for (int k = 0; k < st->nq; k++) {
			const int i = query_step(g, ns, false, st->q[k].msg, st->q[k].len, name);
			replay_step *sp = step_at(g->r, i);
			if (sp != nullptr) {
				sp->reply = why == ENETUNREACH || why == EHOSTUNREACH ? reply_kind::unreachable
				                                                      : reply_kind::refused_conn;
				step_event(g->r, i, EVENT(glibc_connect_fails), s.text, strerror(why));
			}
		}
		return 0;
	}
	g->nssocks[ns] = fd;
	return 1;
}

// Marks query k of st as asked of server ns over UDP: a step of its own.
void record_send(walk *g, send_state *st, int k, int ns, const char *name)
{
	st->q[k].step = query_step(g, ns, false, st->q[k].msg, st->q[k].len, name);
	st->q[k].sent_ms = replay_ms();
	st->q[k].answered = false;
	replay_step *s = step_at(g->r, st->q[k].step);
	if (s != nullptr)
		s->sent_ms = st->q[k].sent_ms;
}

// close_and_return_error.
int close_and_return_error(walk *g, send_state *st)
{
	iclose(g, st->q, st->nq);
	st->resplen2 = 0;
	return 0;
}

bool reply_matches(const sent_query &q, const unsigned char *msg, int len, bool skip)
{
	return wire::get16(msg) == wire::get16(q.msg) &&
	       (skip || wire::glibc_queries_match(q.msg, q.len, msg, len));
}

// One reply taken for query k: its step filled in.
// e: glibc_takes, or what glibc does where it takes none.
void take(walk *g, send_state *st, int k, const unsigned char *msg, int len, replay_event e, const char *words)
{
	sent_query &q = st->q[k];
	q.answered = true;
	replay_step *s = step_at(g->r, q.step);
	if (s == nullptr)
		return;
	classify(g->r, q.step, msg, len, q.type);
	s->ms = static_cast<int>(replay_ms() - q.sent_ms);
	s->waited_ms = s->ms;
	s->taken = e == replay_event::glibc_takes;
	step_event(g->r, q.step, e, "%s", words);
}

// Whether the reader's own queries alongside show that no reply comes to
// any query of st still unanswered by deadline, over the transport given.
bool foreseen(const walk *g, const send_state *st, int ns, const char *name, bool tcp, long deadline)
{
	bool any = false;
	for (int k = 0; k < st->nq; k++) {
		const sent_query &q = st->q[k];
		if (q.answered || q.step < 0)
			continue;
		if (!foreseen_silent(server(g, ns).addr, name, q.type, tcp, true, deadline - q.sent_ms))
			return false;
		any = true;
	}
	return any;
}

// send_dg: both queries over the server's UDP socket, at once or one at a
// time, within the server's share of the time-out.
int send_dg(walk *g, send_state *st, int ns, const char *name)
{
	const long seconds = server_share_s(g->m->rc, ns);
	bool single_request_reopen = (g->m->rc.options & res_option::single_request_reopen) != 0 ||
	                             (g->p->res_flags & flag_single_request_reopen) != 0;
	bool single_request = (g->m->rc.options & res_option::single_request) != 0 ||
	                      (g->p->res_flags & flag_single_request) != 0 || single_request_reopen;
	const bool save_gotsomewhere = st->gotsomewhere;
	const bool has2 = st->nq == 2;
	st->resplen = 0;
retry_reopen:
	{
		const int retval = reopen(g, st, ns, name);
		if (retval <= 0) {
			st->resplen2 = 0;
			return retval;
		}
	}
retry:
	long finish = replay_ms() + seconds * 1000L;
	int nwritten = 0;
	bool recvresp1 = false, recvresp2 = !has2;
	short events = POLLOUT;
	int fd = g->nssocks[ns];
	for (;;) {
		const long now = replay_ms();
		if (now >= finish && nwritten > 0) {
			// poll's time-out.
			for (int k = 0; k < st->nq; k++)
				if (!st->q[k].answered)
					set_waited(g, st->q[k].step, st->q[k].sent_ms);
			if (st->resplen > 1 && (recvresp1 || (has2 && recvresp2))) {
				if (!single_request) {
					g->p->res_flags |= flag_single_request;
					single_request = true;
					st->gotsomewhere = save_gotsomewhere;
					for (int k = 0; k < st->nq; k++)
						if (!st->q[k].answered)
							step_also(g->r, st->q[k].step, EVENT(glibc_single_request));
					goto retry;
				}
				if (!single_request_reopen) {
					g->p->res_flags |= flag_single_request_reopen;
					single_request_reopen = true;
					st->gotsomewhere = save_gotsomewhere;
					iclose(g, st->q, st->nq);
					goto retry_reopen;
				}
				st->resplen2 = 1;
				return st->resplen;
			}
			st->gotsomewhere = true;
			for (int k = 0; k < st->nq; k++)
				if (!st->q[k].answered)
					step_event(g->r, st->q[k].step, EVENT(glibc_no_reply), seconds, server(g, ns).text);
			st->resplen2 = 0;
			return 0;
		}
		short revents = 0;
		if (nwritten == 0)
			revents = wait_for(fd, events, 0);
		// What no reply will end, the reader need not wait out; it looks
		// again at each slice of the wait, as its own queries learn more.
		if (revents == 0 && events == POLLIN && foreseen(g, st, ns, name, false, finish))
			skip_to(finish);
		if (revents == 0)
			revents = wait_for(fd, events, foresight_slice(finish - replay_ms()));
		if (revents == 0)
			continue;
		g->p->errno_value = 0;
		if (revents & POLLOUT) {
			if (nwritten == 0 && has2 && !single_request) {
				mmsghdr reqs[2];
				iovec iov[2];
				memset(reqs, 0, sizeof reqs);
				for (int k = 0; k < 2; k++) {
					iov[k] = {st->q[k].msg, static_cast<size_t>(st->q[k].len)};
					reqs[k].msg_hdr.msg_iov = &iov[k];
					reqs[k].msg_hdr.msg_iovlen = 1;
				}
				const int ndg = sendmmsg(fd, reqs, 2, MSG_NOSIGNAL);
				if (ndg >= 1)
					record_send(g, st, 0, ns, name);
				if (ndg == 2)
					record_send(g, st, 1, ns, name);
				if (ndg == 2) {
					events = POLLIN;
					nwritten += 2;
				} else if (ndg == 1) {
					events = POLLIN | POLLOUT;
					nwritten++;
				} else if (errno == EINTR || errno == EAGAIN) {
					continue;
				} else {
					g->p->errno_value = errno;
					return close_and_return_error(g, st);
				}
			} else {
				const int k = nwritten != 0 ? 1 : 0;
				const ssize_t sr = send(fd, st->q[k].msg, static_cast<size_t>(st->q[k].len), MSG_NOSIGNAL);
				if (sr == st->q[k].len)
					record_send(g, st, k, ns, name);
				if (sr != st->q[k].len) {
					if (errno == EINTR || errno == EAGAIN)
						continue;
					g->p->errno_value = errno;
					return close_and_return_error(g, st);
				}
				events = nwritten != 0 || !has2 || single_request ? POLLIN : POLLIN | POLLOUT;
				++nwritten;
			}
			continue;
		}
		if (revents & POLLIN) {
			const bool first = (!recvresp1 && !recvresp2) || !has2;
			unsigned char *buf = first ? st->ans : st->ans2;
			int *plen = first ? &st->resplen : &st->resplen2;
			const ssize_t got = recv(fd, buf, max_packet, 0);
			*plen = static_cast<int>(got);
			if (got <= 0) {
				if (errno == EINTR || errno == EAGAIN)
					continue;
				g->p->errno_value = errno;
				return close_and_return_error(g, st);
			}
			st->gotsomewhere = true;
			const int len = static_cast<int>(got);
			if (len < wire::header_size) {
				st->terrno = EMSGSIZE;
				for (int k = 0; k < st->nq; k++)
					if (!st->q[k].answered) {
						replay_step *s = step_at(g->r, st->q[k].step);
						if (s != nullptr) {
							s->reply = reply_kind::malformed;
							s->ms = static_cast<int>(replay_ms() - st->q[k].sent_ms);
							s->waited_ms = s->ms;
						}
						step_event(g->r, st->q[k].step, EVENT(glibc_reply_short), len, server(g, ns).text);
						break;
					}
				return close_and_return_error(g, st);
			}
			const int rcode = buf[3] & 0x0f;
			const bool error = rcode == rcode_servfail || rcode == rcode_notimp || rcode == rcode_refused;
			const bool skip = len == wire::header_size && wire::get16(buf + 4) == 0 && error;
			int matching = 0;
			if (!recvresp1 && reply_matches(st->q[0], buf, len, skip))
				matching = 1;
			if (has2 && !recvresp2 && reply_matches(st->q[1], buf, len, skip))
				matching = 2;
			if (matching == 0) {
				// Spurious: dropped, and glibc waits on.
				const unsigned id = wire::get16(buf);
				for (int k = 0; k < st->nq; k++) {
					if (st->q[k].answered)
						continue;
					if (id == wire::get16(st->q[k].msg))
						step_also(g->r, st->q[k].step, EVENT(glibc_drops_other_question));
					else if ((buf[2] & 0x80) == 0)
						step_also(g->r, st->q[k].step, EVENT(glibc_drops_no_reply));
					else
						step_also(g->r, st->q[k].step, EVENT(glibc_drops_other_id));
				}
				continue;
			}
			const int k = matching - 1;
			bool lame = rcode == rcode_noerror && wire::get16(buf + 6) == 0 && (buf[2] & 0x04) == 0 &&
			            (buf[3] & 0x80) == 0 && wire::get16(buf + 10) == 0;
			if ((buf[2] & 0x80) == 0)
				step_also(g->r, st->q[k].step, EVENT(glibc_no_qr_bit));
			if (error || lame) {
				if (lame)
					take(g, st, k, buf, len, EVENT(glibc_lame));
				else
					take(g, st, k, buf, len, EVENT(glibc_takes));
				if (!g->stricterr) {
					if (recvresp1 || (has2 && recvresp2)) {
						st->resplen2 = 0;
						step_also(g->r, st->q[k].step, EVENT(glibc_keeps_other));
						return st->resplen;
					}
					if (has2 && !single_request) {
						st->resplen = 0;
						if (matching == 1)
							recvresp1 = true;
						else
							recvresp2 = true;
						continue;
					}
				}
				step_also(g->r, st->q[k].step, EVENT(glibc_next_server));
				return close_and_return_error(g, st);
			}
			if ((buf[2] & 0x02) != 0) {
				take(g, st, k, buf, len, EVENT(glibc_cut_tcp));
				st->v_circuit = true;
				iclose(g, st->q, st->nq);
				st->resplen2 = 0;
				return 1;
			}
			take(g, st, k, buf, len, EVENT(glibc_takes));
			if (matching == 1)
				recvresp1 = true;
			else
				recvresp2 = true;
			if (!(recvresp1 && recvresp2)) {
				if (single_request) {
					events = POLLOUT;
					if (single_request_reopen) {
						iclose(g, st->q, st->nq);
						const int retval = reopen(g, st, ns, name);
						if (retval <= 0) {
							st->resplen2 = 0;
							return retval;
						}
						fd = g->nssocks[ns];
					}
				}
				continue;
			}
			return st->resplen;
		}
		// POLLERR: nothing listens there, or another error of the socket.
		int err = 0;
		socklen_t elen = sizeof err;
		getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
		for (int k = 0; k < st->nq; k++)
			if (!st->q[k].answered) {
				replay_step *s = step_at(g->r, st->q[k].step);
				if (s != nullptr) {
					s->reply = err == ECONNREFUSED ? reply_kind::refused_conn : reply_kind::unreachable;
					s->ms = static_cast<int>(replay_ms() - st->q[k].sent_ms);
					s->waited_ms = s->ms;
				}
				st->q[k].answered = true;
				if (err == ECONNREFUSED)
					step_event(g->r, st->q[k].step, EVENT(glibc_udp_refused));
				else
					step_event(g->r, st->q[k].step, EVENT(glibc_udp_error), strerror(err != 0 ? err : EIO));
			}
		return close_and_return_error(g, st);
	}
}

bool read_all(int fd, unsigned char *buf, int len, long deadline)
{
	int got = 0;
	while (got < len) {
		const short ev = wait_for(fd, POLLIN, static_cast<int>(deadline - replay_ms()));
		if (ev == 0)
			return false;
		const ssize_t n = recv(fd, buf + got, static_cast<size_t>(len - got), MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			continue;
		if (n <= 0) {
			errno = n == 0 ? 0 : errno;
			return false;
		}
		got += static_cast<int>(n);
	}
	return true;
}

// The longest the replay waits on a TCP connection, where glibc blocks
// without a time-out.
constexpr int tcp_wait_ms = 10000;

// send_vc: both queries over one TCP connection to the server, their
// replies in any order.
int send_vc(walk *g, send_state *st, int ns, const char *name)
{
	const name_server &s = server(g, ns);
	bool connreset = false;
same_ns:
	if (g->vcsock >= 0 && g->vc_server != ns) {
		close(g->vcsock);
		g->vcsock = -1;
	}
	for (int k = 0; k < st->nq; k++) {
		st->q[k].step = query_step(g, ns, true, st->q[k].msg, st->q[k].len, name);
		st->q[k].sent_ms = replay_ms();
		st->q[k].answered = false;
	}
	if (g->vcsock < 0) {
		const int fd = socket(s.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (fd < 0) {
			st->terrno = errno;
			g->p->errno_value = errno;
			st->resplen2 = 0;
			return -1;
		}
		// send_vc clears errno before it connects: a connection made
		// leaves no error of an earlier server's behind.
		g->p->errno_value = 0;
		int err = 0;
		if (connect(fd, reinterpret_cast<const sockaddr *>(&s.addr), s.addr_len) != 0) {
			err = errno;
			if (err == EINPROGRESS) {
				err = wait_for(fd, POLLOUT, tcp_wait_ms) == 0 ? ETIMEDOUT : 0;
				socklen_t elen = sizeof err;
				if (err == 0)
					getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
			}
		}
		if (err != 0) {
			close(fd);
			st->terrno = err;
			g->p->errno_value = err;
			for (int k = 0; k < st->nq; k++) {
				replay_step *sp = step_at(g->r, st->q[k].step);
				if (sp != nullptr) {
					sp->reply = err == ECONNREFUSED ? reply_kind::refused_conn
					            : err == ETIMEDOUT  ? reply_kind::timeout
					                                : reply_kind::unreachable;
					sp->ms = static_cast<int>(replay_ms() - st->q[k].sent_ms);
					sp->waited_ms = sp->ms;
				}
				st->q[k].answered = true;
				if (err == ECONNREFUSED)
					step_event(g->r, st->q[k].step, EVENT(glibc_tcp_refused));
				else if (err == ETIMEDOUT)
					step_event(g->r, st->q[k].step, EVENT(glibc_tcp_never));
				else
					step_event(g->r, st->q[k].step, EVENT(glibc_tcp_error), strerror(err));
			}
			return close_and_return_error(g, st);
		}
		g->vcsock = fd;
		g->vc_server = ns;
	}
	unsigned char out[2 * (2 + 512)];
	int n = 0;
	for (int k = 0; k < st->nq; k++) {
		out[n] = static_cast<unsigned char>(st->q[k].len >> 8);
		out[n + 1] = static_cast<unsigned char>(st->q[k].len);
		memcpy(out + n + 2, st->q[k].msg, static_cast<size_t>(st->q[k].len));
		n += 2 + st->q[k].len;
	}
	if (send(g->vcsock, out, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
		st->terrno = errno;
		g->p->errno_value = errno;
		return close_and_return_error(g, st);
	}
	bool recvresp1 = false, recvresp2 = st->nq < 2;
	const long deadline = replay_ms() + tcp_wait_ms;
	for (;;) {
		unsigned char lenb[2];
		if (foreseen(g, st, ns, name, true, deadline))
			skip_to(deadline);
		if (!read_all(g->vcsock, lenb, 2, deadline)) {
			const int err = errno;
			if (err == ECONNRESET && !connreset) {
				close(g->vcsock);
				g->vcsock = -1;
				connreset = true;
				goto same_ns;
			}
			st->terrno = err;
			g->p->errno_value = err;
			for (int k = 0; k < st->nq; k++)
				if (!st->q[k].answered) {
					replay_step *sp = step_at(g->r, st->q[k].step);
					if (sp != nullptr) {
						sp->reply = replay_ms() >= deadline       ? reply_kind::timeout
						            : err == 0 || err == ECONNRESET ? reply_kind::closed
						                                            : reply_kind::malformed;
						sp->ms = static_cast<int>(replay_ms() - st->q[k].sent_ms);
						sp->waited_ms = sp->ms;
					}
					if (replay_ms() >= deadline)
						step_event(g->r, st->q[k].step, EVENT(glibc_tcp_no_reply));
					else
						step_event(g->r, st->q[k].step, EVENT(glibc_tcp_closed));
				}
			return close_and_return_error(g, st);
		}
		const int rlen = static_cast<int>(wire::get16(lenb));
		const bool first = (!recvresp1 && !recvresp2) || st->nq < 2;
		unsigned char *buf = first ? st->ans : st->ans2;
		int *plen = first ? &st->resplen : &st->resplen2;
		*plen = rlen;
		if (rlen < wire::header_size) {
			st->terrno = EMSGSIZE;
			return close_and_return_error(g, st);
		}
		if (!read_all(g->vcsock, buf, rlen, deadline)) {
			st->terrno = errno;
			g->p->errno_value = errno;
			return close_and_return_error(g, st);
		}
		const unsigned id = wire::get16(buf);
		const bool one = !recvresp1 && id == wire::get16(st->q[0].msg);
		const bool two = st->nq == 2 && !recvresp2 && id == wire::get16(st->q[1].msg);
		if (!one && !two)
			continue;
		const int k = one ? 0 : 1;
		take(g, st, k, buf, rlen, EVENT(glibc_takes));
		if (one)
			recvresp1 = true;
		else
			recvresp2 = true;
		if (recvresp1 && recvresp2)
			return st->resplen;
	}
}

} // namespace

// __res_context_send.
int context_send(walk *g, send_state *st, const char *name)
{
	const int nscount = g->m->rc.server_count;
	st->gotsomewhere = false;
	st->terrno = ETIMEDOUT;
	st->v_circuit = (g->m->rc.options & res_option::use_vc) != 0;
	unsigned offset = 0;
	if (nscount > 1 && (g->m->rc.options & res_option::rotate) != 0)
		offset = g->p->rotate++ % static_cast<unsigned>(nscount);
	for (int attempt = 0; attempt < g->m->rc.attempts; attempt++) {
		for (int shift = 0; shift < nscount; shift++) {
			int ns = shift + static_cast<int>(offset);
			if (ns >= nscount)
				ns -= nscount;
			int n;
		same_ns:
			if (st->v_circuit) {
				attempt = g->m->rc.attempts;
				n = send_vc(g, st, ns, name);
				if (n < 0)
					return -1;
				if (n == 0 && (st->nq < 2 || st->resplen2 == 0))
					continue;
			} else {
				n = send_dg(g, st, ns, name);
				if (n < 0)
					return -1;
				if (n == 0 && (st->nq < 2 || st->resplen2 == 0))
					continue;
				if (st->v_circuit)
					goto same_ns;
			}
			// trust-ad alone keeps the AD bit.
			if ((g->m->rc.options & res_option::trust_ad) == 0) {
				if (n > wire::header_size)
					st->ans[3] &= static_cast<unsigned char>(~0x20);
				if (st->resplen2 > wire::header_size)
					st->ans2[3] &= static_cast<unsigned char>(~0x20);
			}
			iclose(g, st->q, st->nq);
			return n;
		}
	}
	iclose(g, st->q, st->nq);
	g->p->errno_value = !st->v_circuit ? (st->gotsomewhere ? ETIMEDOUT : ECONNREFUSED) : st->terrno;
	return -1;
}

} // namespace glibc
} // namespace diagnosis
