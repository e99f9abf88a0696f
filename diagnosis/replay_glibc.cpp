// SPDX-License-Identifier: MIT
// glibc's getaddrinfo, walked on this machine: gaih_inet, the NSS loops of
// gethostbyname2_r and get_nss_addresses with the hosts: line's actions,
// nss_files, nss_dns with res_search, res_query and res_send (send_dg and
// send_vc, with their time-outs, fallbacks and checks of each reply), and
// systemd's myhostname.  Each function here follows the glibc function it
// is named after, decision by decision, in glibc 2.36 and 2.41: read
// glibc's sources before changing one.  Where glibc's state carries from
// one lookup to the next (h_errno, errno, the single-request fallbacks),
// glibc_process carries it.

#include "replay_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ask.h"
#include "hosts.h"
#include "varlink.h"
#include "wire.h"

namespace diagnosis {

namespace {

// netdb.h's h_errno values, and getaddrinfo's codes, as glibc numbers them.
constexpr int netdb_internal = -1, netdb_success = 0, host_not_found = 1, try_again = 2,
              no_recovery = 3, no_data = 4;
constexpr int eai_noname = -2, eai_again = -3, eai_nodata = -5, eai_addrfamily = -9,
              eai_system = -11;
constexpr int rcode_noerror = 0, rcode_formerr = 1, rcode_servfail = 2, rcode_nxdomain = 3,
              rcode_notimp = 4, rcode_refused = 5;
constexpr unsigned long flag_single_request = 0x1, flag_single_request_reopen = 0x2;
// T_QUERY_A_AND_AAAA: nss_dns's two queries at once.
constexpr int type_a_and_aaaa = 439963904;
constexpr int max_packet = 65536;
// The longest the replay waits for systemd-resolved, which resolve waits
// two minutes for.
constexpr int resolved_wait_ms = 10000;

struct walk {
	const replay_machine *m;
	const library_version *lib;
	glibc_process *p;
	replay *r;
	case_walk *w;
	bool stricterr;
	// res_send's sockets: one UDP socket a server, and one TCP.
	int nssocks[library_max_servers];
	int vcsock;
	int vc_server;
	char resolve_path[512]; // the resolve module found, or ""
};

// --- the replay's record of queries and replies ---

struct sent_query {
	unsigned char msg[512];
	int len;
	int type;
	int step;
	long sent_ms;
	bool answered;
};

void on_late(void *context, int step, const unsigned char *msg, int len, long at)
{
	replay *r = static_cast<replay *>(context);
	replay_step *s = step_at(r, step);
	if (s == nullptr || s->reply != reply_kind::timeout || len < wire::header_size)
		return;
	s->reply = reply_kind::late;
	s->rcode = msg[3] & 0x0f;
	s->ms = static_cast<int>(at - s->sent_ms);
	step_add(r, step, "; its reply came after %d ms, when glibc had given up on it", s->ms);
}

// A query's step, before it is sent.
int query_step(walk *g, int server, bool tcp, const unsigned char *msg, int len, const char *name)
{
	const int i = new_step(g->r, step_source::dns);
	replay_step *s = step_at(g->r, i);
	if (s == nullptr)
		return -1;
	s->server = server;
	s->tcp = tcp;
	s->type = static_cast<int>(wire::get16(msg + len - 4 - (wire::get16(msg + 10) > 0 ? 11 : 0)));
	s->edns = wire::get16(msg + 10) > 0 ? static_cast<int>(wire::get16(msg + len - 8)) : 0;
	snprintf(s->name, sizeof s->name, "%s", name);
	s->reply = reply_kind::timeout;
	return i;
}

// What a reply says, for its step i of r.
void classify(replay *r, int i, const unsigned char *msg, int len, int qtype)
{
	replay_step *s = step_at(r, i);
	if (s == nullptr)
		return;
	s->rcode = msg[3] & 0x0f;
	s->addresses = 0;
	s->first[0] = '\0';
	const bool tc = (msg[2] & 0x02) != 0;
	wire::addresses a;
	const wire::parse_result got = wire::glibc_answer(msg, len, qtype, true, &a);
	record_reply(r, i, msg, len, a, nullptr);
	switch (s->rcode) {
	case rcode_servfail:
		s->reply = reply_kind::servfail;
		return;
	case rcode_refused:
		s->reply = reply_kind::refused;
		return;
	case rcode_formerr:
		s->reply = reply_kind::formerr;
		return;
	case rcode_notimp:
		s->reply = reply_kind::notimp;
		return;
	case rcode_nxdomain:
		s->reply = reply_kind::nxdomain;
		return;
	case rcode_noerror:
		break;
	default:
		s->reply = reply_kind::other_rcode;
		return;
	}
	if (tc) {
		s->reply = reply_kind::truncated;
		return;
	}
	if (got == wire::parse_result::broken) {
		s->reply = reply_kind::malformed;
		return;
	}
	s->addresses = a.count;
	if (a.count > 0)
		inet_ntop(a.family_len[0] == 4 ? AF_INET : AF_INET6, a.addr[0], s->first, sizeof s->first);
	s->reply = a.count > 0 ? reply_kind::addresses : reply_kind::nodata;
	if (a.count == 0 && wire::get16(msg + 6) == 0 && (msg[2] & 0x04) == 0 && (msg[3] & 0x80) == 0 &&
	    wire::get16(msg + 10) == 0)
		s->reply = reply_kind::lame;
}

void set_waited(walk *g, int step, long since)
{
	replay_step *s = step_at(g->r, step);
	if (s != nullptr)
		s->waited_ms = static_cast<int>(replay_ms() - since);
}

// --- res_send ---

const name_server &server(const walk *g, int ns)
{
	return g->m->rc.servers[ns];
}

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

struct send_state {
	sent_query q[2]; // buf, buf2 (len 0: none)
	int nq;
	unsigned char *ans;  // the first reply received
	int resplen;
	unsigned char *ans2; // the second
	int resplen2;
	int terrno;
	bool v_circuit;
	bool gotsomewhere;
};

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
				step_say(g->r, i, "glibc cannot connect a socket to %s (%s) and moves on to the next server",
				         s.text, strerror(why));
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
void take(walk *g, send_state *st, int k, const unsigned char *msg, int len, const char *what)
{
	sent_query &q = st->q[k];
	q.answered = true;
	replay_step *s = step_at(g->r, q.step);
	if (s == nullptr)
		return;
	classify(g->r, q.step, msg, len, q.type);
	s->ms = static_cast<int>(replay_ms() - q.sent_ms);
	s->waited_ms = s->ms;
	s->taken = what == nullptr;
	step_say(g->r, q.step, "%s", what != nullptr ? what : "glibc takes the reply");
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
							step_add(g->r, st->q[k].step, "; one reply came and not the other, so "
							                              "glibc asks again one query at a time, "
							                              "and so on for the rest of the run");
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
					step_say(g->r, st->q[k].step, "no reply in the %ld s that glibc waits for %s",
					         seconds, server(g, ns).text);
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
						step_say(g->r, st->q[k].step, "a reply of %d bytes, too short for DNS: glibc "
						                              "gives up on %s at once",
						         len, server(g, ns).text);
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
				for (int k = 0; k < st->nq; k++)
					if (!st->q[k].answered)
						step_add(g->r, st->q[k].step,
						         id == wire::get16(st->q[k].msg)
						             ? "; glibc drops a reply to another question"
						         : (buf[2] & 0x80) == 0 ? "; glibc drops a message that is no reply"
						                                : "; glibc drops a reply with another id");
				continue;
			}
			const int k = matching - 1;
			bool lame = rcode == rcode_noerror && wire::get16(buf + 6) == 0 && (buf[2] & 0x04) == 0 &&
			            (buf[3] & 0x80) == 0 && wire::get16(buf + 10) == 0;
			if ((buf[2] & 0x80) == 0)
				step_add(g->r, st->q[k].step, "; a message without the QR bit, which glibc takes all the same");
			if (error || lame) {
				take(g, st, k, buf, len,
				     lame ? "a lame reply (no answer, no recursion): glibc moves on" : nullptr);
				if (!g->stricterr) {
					if (recvresp1 || (has2 && recvresp2)) {
						st->resplen2 = 0;
						step_add(g->r, st->q[k].step, "; glibc keeps the other reply and stops");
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
				step_add(g->r, st->q[k].step, "; glibc moves on to the next server");
				return close_and_return_error(g, st);
			}
			if ((buf[2] & 0x02) != 0) {
				take(g, st, k, buf, len, "cut (TC): glibc asks the same server again over TCP");
				st->v_circuit = true;
				iclose(g, st->q, st->nq);
				st->resplen2 = 0;
				return 1;
			}
			take(g, st, k, buf, len, nullptr);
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
				step_say(g->r, st->q[k].step, "%s: glibc moves on to the next server at once",
				         err == ECONNREFUSED ? "nothing listens there" : strerror(err != 0 ? err : EIO));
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
				step_say(g->r, st->q[k].step, err == ECONNREFUSED
				                                  ? "no TCP connection: nothing listens there, so glibc moves on"
				                              : err == ETIMEDOUT
				                                  ? "the TCP connection is never made: glibc waits on it for ever"
				                                  : "no TCP connection (%s): glibc moves on",
				         strerror(err));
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
					step_say(g->r, st->q[k].step, replay_ms() >= deadline
					                                  ? "no reply over TCP: glibc waits on it with no time-out"
					                                  : "the TCP connection closed before a reply: glibc moves on");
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
		take(g, st, k, buf, rlen, nullptr);
		if (one)
			recvresp1 = true;
		else
			recvresp2 = true;
		if (recvresp1 && recvresp2)
			return st->resplen;
	}
}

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

// --- res_query ---

void set_h_errno(walk *g, int v)
{
	g->p->h_errno_value = v;
}

struct query_result {
	send_state st;
	int n;
};

unsigned char answer_buffer[max_packet], answer_buffer2[max_packet];

// __res_context_query: the query (two for A and AAAA) built and sent, and
// the replies' status read.  Its length, or -1 with h_errno.
int context_query(walk *g, const char *name, int type, send_state *st)
{
	unsigned char *hp = st->ans;
	hp[3] &= 0xf0; // rcode NOERROR, by default
	const bool edns = (g->m->rc.options & res_option::use_edns0) != 0;
	const bool trust_ad = (g->m->rc.options & res_option::trust_ad) != 0;
	st->nq = 0;
	int n;
	if (type == type_a_and_aaaa) {
		n = wire::glibc_query(name, wire::type_a, random_id(), trust_ad, edns ? wire::edns_size : 0,
		                      st->q[0].msg, sizeof st->q[0].msg);
		if (n > 0) {
			st->q[0].len = n;
			st->q[0].type = wire::type_a;
			n = wire::glibc_query(name, wire::type_aaaa, random_id(), trust_ad, edns ? wire::edns_size : 0,
			                      st->q[1].msg, sizeof st->q[1].msg);
			st->q[1].len = n;
			st->q[1].type = wire::type_aaaa;
			st->nq = 2;
		}
	} else {
		n = wire::glibc_query(name, type, random_id(), trust_ad, edns ? wire::edns_size : 0,
		                      st->q[0].msg, sizeof st->q[0].msg);
		st->q[0].len = n;
		st->q[0].type = type;
		st->nq = 1;
	}
	st->q[0].step = st->q[1].step = -1;
	if (n <= 0) {
		const int i = new_step(g->r, step_source::dns);
		replay_step *s = step_at(g->r, i);
		if (s != nullptr) {
			snprintf(s->name, sizeof s->name, "%s", name);
			s->server = -1;
			s->type = type == wire::type_aaaa ? wire::type_aaaa : wire::type_a;
			s->reply = reply_kind::not_sent;
		}
		step_say(g->r, i, "glibc cannot make a query of this name (a label over 63 bytes, an empty "
		                  "label, or over 255 bytes in all), and sends nothing");
		set_h_errno(g, no_recovery);
		return n;
	}
	// no-aaaa: an AAAA query is sent as an A query, and its reply read as
	// AAAA with no records.
	bool rewritten = false;
	if (type == wire::type_aaaa && (g->m->rc.options & res_option::no_aaaa) != 0) {
		unsigned char *q = st->q[0].msg;
		const int qlen = wire::header_size + wire::name_length_uncompressed(q + wire::header_size, q + st->q[0].len) + 4;
		q[qlen - 3] = wire::type_a;
		q[10] = q[11] = 0; // no EDNS
		st->q[0].len = qlen;
		st->q[0].type = wire::type_a;
		rewritten = true;
		memset(st->ans, 0, 512);
	}
	st->ans2 = answer_buffer2;
	st->resplen2 = 0;
	const int query_length = n;
	n = context_send(g, st, name);
	if (rewritten) {
		// __res_handle_no_aaaa sets the result only where the buffer holds
		// an A question: else res_query goes on with the query's length,
		// and reads what the buffer holds (zeros, after a send that got
		// nothing: NOERROR and no record).
		const unsigned char *a = st->ans;
		const int qend = wire::header_size + wire::name_length_uncompressed(a + wire::header_size, a + max_packet);
		if (qend > wire::header_size && qend + 4 <= max_packet && a[qend] == 0 && a[qend + 1] == wire::type_a &&
		    a[qend + 2] == 0 && a[qend + 3] == 1) {
			st->ans[qend + 1] = wire::type_aaaa;
			st->ans[6] = st->ans[7] = st->ans[8] = st->ans[9] = st->ans[10] = st->ans[11] = 0;
			if (n > 0)
				n = qend + 4;
		} else {
			n = query_length;
		}
		for (int k = 0; k < st->nq; k++)
			step_add(g->r, st->q[k].step, "; under options no-aaaa, glibc asks for A in place of AAAA and "
			                              "reads the reply as no AAAA record");
	}
	if (n < 0) {
		set_h_errno(g, try_again);
		return n;
	}
	const unsigned char *h1 = st->ans;
	const unsigned char *h2 = st->nq < 2 || st->resplen2 < wire::header_size ? h1 : st->ans2;
	if (h2 != h1 && n < wire::header_size)
		h1 = h2;
	const auto rc = [](const unsigned char *h) { return h[3] & 0x0f; };
	const auto an = [](const unsigned char *h) { return wire::get16(h + 6); };
	if ((rc(h1) != rcode_noerror || an(h1) == 0) && (rc(h2) != rcode_noerror || an(h2) == 0)) {
		const bool any = (rc(h1) == rcode_noerror && an(h1) != 0) || (rc(h2) == rcode_noerror && an(h2) != 0);
		switch (rc(h1) == rcode_noerror ? rc(h2) : rc(h1)) {
		case rcode_nxdomain:
			if (any)
				return n;
			set_h_errno(g, host_not_found);
			break;
		case rcode_servfail:
			set_h_errno(g, try_again);
			break;
		case rcode_noerror:
			if (an(h1) != 0 || an(h2) != 0)
				return n;
			set_h_errno(g, no_data);
			break;
		case rcode_formerr:
		case rcode_notimp:
			if (any)
				return n;
			[[fallthrough]];
		default:
			set_h_errno(g, no_recovery);
			break;
		}
		return -1;
	}
	return n;
}

// __res_context_querydomain.
int querydomain(walk *g, const char *name, const char *domain, size_t domain_len, int type, send_state *st)
{
	char longname[1025];
	const size_t n = strlen(name);
	if (domain == nullptr) {
		if (n - 1 >= 1025 - 1) {
			set_h_errno(g, no_recovery);
			return -1;
		}
		return context_query(g, name, type, st);
	}
	if (n + domain_len + 1 >= 1025) {
		const int i = new_step(g->r, step_source::dns);
		replay_step *s = step_at(g->r, i);
		if (s != nullptr) {
			s->reply = reply_kind::not_sent;
			s->server = -1;
			snprintf(s->name, sizeof s->name, "%s.%.*s", name, static_cast<int>(domain_len), domain);
		}
		step_say(g->r, i, "the name with this search domain is over 1024 bytes: glibc sends nothing for it");
		set_h_errno(g, no_recovery);
		return -1;
	}
	snprintf(longname, sizeof longname, "%s.%s", name, domain);
	return context_query(g, longname, type, st);
}

// __res_context_search: the name as it stands and under each search
// domain, in glibc's order, until one answers.
int context_search(walk *g, const char *name, int type, send_state *st)
{
	const resolv_conf &rc = g->m->rc;
	g->p->errno_value = 0;
	set_h_errno(g, host_not_found);
	unsigned dots = 0;
	const char *cp = name;
	for (; *cp != '\0'; cp++)
		dots += *cp == '.';
	const bool trailing_dot = cp > name && cp[-1] == '.';
	int saved_herrno = -1;
	bool tried_as_is = false, searched = false, got_nodata = false, got_servfail = false,
	     root_on_list = false;
	int ret;
	const auto answered = [&](int ret) { return ret > 0 || (ret == 0 && st->nq == 2 && st->resplen2 > 0); };
	if (dots >= rc.ndots || trailing_dot) {
		ret = querydomain(g, name, nullptr, 0, type, st);
		if (answered(ret) || trailing_dot)
			return ret;
		saved_herrno = g->p->h_errno_value;
		tried_as_is = true;
	}
	if ((dots == 0 && (rc.options & res_option::defnames) != 0) ||
	    (dots > 0 && !trailing_dot && (rc.options & res_option::dnsrch) != 0)) {
		bool done = false;
		for (int d = 0; !done && d < rc.search_count; d++) {
			searched = true;
			const char *dname = rc.search[d];
			size_t dlen = rc.search_len[d];
			if (dname[0] == '.') {
				dname++;
				dlen--;
			}
			if (dname[0] == '\0')
				root_on_list = true;
			ret = querydomain(g, name, dname, dlen, type, st);
			if (answered(ret))
				return ret;
			if (g->p->errno_value == ECONNREFUSED) {
				set_h_errno(g, try_again);
				return -1;
			}
			switch (g->p->h_errno_value) {
			case no_data:
				got_nodata = true;
				break;
			case host_not_found:
				break;
			case try_again:
				if ((st->ans[3] & 0x0f) == rcode_servfail) {
					got_servfail = true;
					break;
				}
				done = true;
				break;
			default:
				done = true;
				break;
			}
			if ((rc.options & res_option::dnsrch) == 0)
				done = true;
		}
		if (!done && rc.search_dropped > 0) {
			const int i = new_step(g->r, step_source::config);
			step_say(g->r, i, "glibc goes on with %d more search domains, past the %d that the reader keeps: "
			                  "not replayed",
			         rc.search_dropped, max_search);
			g->w->walked = false;
			snprintf(g->w->why, sizeof g->w->why, "glibc searches %d domains, past the %d that the reader keeps, "
			         "its limit: what it asks past them is not known", rc.search_count + rc.search_dropped, max_search);
			return -1;
		}
	}
	if ((dots > 0 || !searched || (rc.options & res_option::no_tld_query) == 0) && !(tried_as_is || root_on_list)) {
		ret = querydomain(g, name, nullptr, 0, type, st);
		if (answered(ret))
			return ret;
	}
	if (saved_herrno != -1)
		set_h_errno(g, saved_herrno);
	else if (got_nodata)
		set_h_errno(g, no_data);
	else if (got_servfail)
		set_h_errno(g, try_again);
	return -1;
}

// --- nss_dns ---

// res_hnok of a name: printable, a name at all, and a host name.
bool res_hnok(const char *name)
{
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
		if (*p <= ' ' || *p >= 0x7f)
			return false;
	unsigned char buf[wire::max_name + 1];
	return wire::name_pton(name, buf, sizeof buf) >= 0 && wire::binary_hnok(buf);
}

nss_status status_of_failed_search(walk *g)
{
	nss_status status;
	switch (g->p->errno_value) {
	case ESRCH:
		status = nss_status::tryagain;
		set_h_errno(g, try_again);
		break;
	case EMFILE:
	case ENFILE:
		set_h_errno(g, netdb_internal);
		status = nss_status::unavail;
		break;
	case ECONNREFUSED:
	case ETIMEDOUT:
		status = nss_status::unavail;
		break;
	default:
		status = nss_status::notfound;
		break;
	}
	return status;
}

void take_addresses(walk *g, const wire::addresses &a, address_list *out)
{
	(void)g;
	for (int i = 0; i < a.count; i++)
		add_found(out, a.family_len[i] == 4 ? AF_INET : AF_INET6, a.addr[i]);
}

// addrsort: the A records by the sortlist of resolv.conf.
void addrsort(const resolv_conf &rc, address_list *l, int from)
{
	const int num = l->count - from;
	if (rc.sort_count == 0 || num <= 1)
		return;
	short aval[max_found];
	int needsort = 0;
	for (int i = 0; i < num; i++) {
		in_addr_t a;
		memcpy(&a, l->a[from + i].addr, 4);
		int j = 0;
		for (; j < rc.sort_count; j++)
			if (rc.sortlist[j].addr.s_addr == (a & rc.sortlist[j].mask))
				break;
		aval[i] = static_cast<short>(j);
		if (needsort == 0 && i > 0 && j < aval[i - 1])
			needsort = i;
	}
	if (needsort == 0)
		return;
	while (needsort++ < num)
		for (int j = needsort - 2; j >= 0; j--) {
			if (aval[j] <= aval[j + 1])
				break;
			const short t = aval[j];
			aval[j] = aval[j + 1];
			aval[j + 1] = t;
			const found_address x = l->a[from + j];
			l->a[from + j] = l->a[from + j + 1];
			l->a[from + j + 1] = x;
		}
}

void answer_step(walk *g, const char *what)
{
	const int i = new_step(g->r, step_source::dns);
	replay_step *s = step_at(g->r, i);
	if (s != nullptr)
		s->server = -1;
	step_say(g->r, i, "%s", what);
}

// gethostbyname3_context: one address family, the name searched.
nss_status dns_gethostbyname3(walk *g, const char *name, int af, address_list *out)
{
	if (!res_hnok(name)) {
		set_h_errno(g, host_not_found);
		answer_step(g, "glibc's dns module does not ask DNS for a name that is no host name");
		return nss_status::notfound;
	}
	const int olderr = g->p->errno_value;
	send_state st = {};
	st.ans = answer_buffer;
	memset(answer_buffer, 0, wire::header_size);
	const int type = af == AF_INET ? wire::type_a : wire::type_aaaa;
	const int n = context_search(g, name, type, &st);
	if (n < 0) {
		const nss_status status = status_of_failed_search(g);
		if (g->p->h_errno_value == try_again)
			g->p->errno_value = EAGAIN;
		else
			g->p->errno_value = olderr;
		return status;
	}
	wire::addresses a;
	const wire::parse_result got = wire::glibc_answer(st.ans, n, type, false, &a);
	switch (got) {
	case wire::parse_result::broken:
		// Its record cursor's errno, which __gethostbyname2_r hands on.
		set_h_errno(g, no_recovery);
		g->p->errno_value = EMSGSIZE;
		answer_step(g, "glibc cannot read the records of the reply it took, and gives up on them");
		return nss_status::unavail;
	case wire::parse_result::bad_qname:
		set_h_errno(g, host_not_found);
		g->p->errno_value = ENOENT;
		answer_step(g, "the reply says the name does not exist, or its name is no host name, which glibc refuses");
		return nss_status::notfound;
	case wire::parse_result::no_record:
		set_h_errno(g, no_recovery);
		g->p->errno_value = ENOENT;
		answer_step(g, a.other_owner > 0 ? "the reply's addresses are for another name than the one asked, and "
		                                   "glibc takes none of them"
		                                 : "the reply holds no address of the type asked");
		return nss_status::tryagain;
	case wire::parse_result::ok:
		break;
	}
	const int from = out->count;
	take_addresses(g, a, out);
	if (type == wire::type_a)
		addrsort(g->m->rc, out, from);
	set_h_errno(g, netdb_success);
	return nss_status::success;
}

// gaih_getanswer_slice of one reply.
nss_status slice(walk *g, const unsigned char *msg, int len, address_list *out)
{
	wire::addresses a;
	const wire::parse_result got = wire::glibc_answer(msg, len, 0, true, &a);
	if (got == wire::parse_result::broken) {
		set_h_errno(g, no_recovery);
		g->p->errno_value = EMSGSIZE;
		return nss_status::unavail;
	}
	if (got != wire::parse_result::ok) {
		set_h_errno(g, host_not_found);
		return nss_status::notfound;
	}
	take_addresses(g, a, out);
	set_h_errno(g, netdb_success);
	return nss_status::success;
}

// _nss_dns_gethostbyname4_r: A and AAAA at once (A alone under no-aaaa).
nss_status dns_gethostbyname4(walk *g, const char *name, address_list *out)
{
	if (!res_hnok(name)) {
		set_h_errno(g, host_not_found);
		answer_step(g, "glibc's dns module does not ask DNS for a name that is no host name");
		return nss_status::notfound;
	}
	const int olderr = g->p->errno_value;
	send_state st = {};
	st.ans = answer_buffer;
	memset(answer_buffer, 0, wire::header_size);
	const bool no_aaaa = (g->m->rc.options & res_option::no_aaaa) != 0;
	const int n = context_search(g, name, no_aaaa ? wire::type_a : type_a_and_aaaa, &st);
	nss_status status = nss_status::notfound;
	if (n >= 0) {
		if (n > 0)
			status = slice(g, st.ans, n, out);
		if (!no_aaaa && (status == nss_status::success || status == nss_status::notfound) && st.nq == 2 &&
		    st.resplen2 > 0) {
			const nss_status status2 = slice(g, st.ans2, st.resplen2, out);
			if (status != nss_status::success && status2 != nss_status::notfound)
				status = status2;
		}
		if (status == nss_status::unavail)
			answer_step(g, "glibc cannot read the records of a reply it took, and gives up on them");
		return status;
	}
	status = status_of_failed_search(g);
	if (g->p->h_errno_value == try_again)
		g->p->errno_value = EAGAIN;
	else
		g->p->errno_value = olderr;
	return status;
}

// --- nss_files ---

bool hosts_unopened(walk *g, nss_status *status)
{
	const text_file &f = g->m->hosts;
	if (f.state == file_state::read)
		return false;
	const int i = hosts_step(g->r, hosts_use::unopened, 0);
	if (f.state == file_state::not_regular && strcmp(f.kind, "a folder") == 0) {
		// fopen takes a folder; its first read fails.
		step_say(g->r, i, "%s is a folder: glibc cannot read it", f.path);
		g->p->errno_value = EISDIR;
		set_h_errno(g, netdb_internal);
		*status = nss_status::unavail;
		return true;
	}
	if (f.state == file_state::not_regular) {
		step_say(g->r, i, "%s is %s: glibc blocks on it, or reads it for ever", f.path, f.kind);
		g->w->walked = false;
		snprintf(g->w->why, sizeof g->w->why, "%s is %s, which glibc would block on or read for ever",
		         f.path, f.kind);
		*status = nss_status::unavail;
		return true;
	}
	g->p->errno_value = f.error;
	step_say(g->r, i, "%s %s: glibc's files module cannot open it", f.path,
	         f.state == file_state::dangling ? "links to a file that is not there" : strerror(f.error));
	*status = f.error == EAGAIN ? nss_status::tryagain : nss_status::unavail;
	return true;
}

void found_line(walk *g, int number, const char *addr, const char *what)
{
	const int i = hosts_step(g->r, hosts_use::gives, number);
	step_say(g->r, i, "line %d of %s gives %s%s", number, g->m->hosts.path, addr, what);
}

// What a line of the hosts file that names the name does: its address
// taken, or why glibc passes over it; false where the walk ends there.
bool take_line(walk *g, const hosts_line &h, address_list *out, bool *found)
{
	if (h.skip == hosts_skip::too_long) {
		g->w->walked = false;
		snprintf(g->w->why, sizeof g->w->why, "line %d of %s is longer than the %zu KiB that the reader holds of a "
		         "line: what glibc reads there is not known", h.number, g->m->hosts.path, hosts_line_max / 1024);
		return false;
	}
	if (!h.matches)
		return true;
	if (h.skip != hosts_skip::none) {
		const int i = hosts_step(g->r, hosts_use::passed_over, h.number);
		char address[160];
		shown_bytes(h.address, strlen(h.address), address, sizeof address);
		step_say(g->r, i, "line %d of %s names it, but glibc passes over the line: %.60s is %s", h.number,
		         g->m->hosts.path, address,
		         h.skip == hosts_skip::other_family ? "an address of the other family" : "no address that glibc reads");
		return true;
	}
	*found = true;
	add_found(out, h.family, h.addr);
	found_line(g, h.number, h.address, g->m->multi.on ? "" : " (host.conf's multi is off: glibc reads no further)");
	return g->m->multi.on;
}

// A hosts file past what the reader reads: where glibc reads on past it,
// what it finds there is not known.
bool past_the_cut(walk *g, bool found)
{
	if (!g->m->hosts.cut || !g->w->walked || (found && !g->m->multi.on))
		return false;
	g->w->walked = false;
	snprintf(g->w->why, sizeof g->w->why, "%s is longer than the %zu MiB that the reader reads, and glibc reads on "
	         "past it: what it finds there is not known", g->m->hosts.path, hosts_file_max / (1024 * 1024));
	return true;
}

// _nss_files_gethostbyname3_r: the first line that names it, and with
// multi on, every other.
nss_status files_gethostbyname3(walk *g, const char *name, int af, address_list *out)
{
	nss_status status = nss_status::notfound;
	if (hosts_unopened(g, &status))
		return status;
	bool found = false;
	glibc_hosts_lines(g->m->hosts, name, af, [&](const hosts_line &h) { return take_line(g, h, out, &found); });
	if (!g->w->walked || past_the_cut(g, found))
		return nss_status::unavail;
	if (found)
		return nss_status::success;
	set_h_errno(g, host_not_found);
	const int i = hosts_step(g->r, hosts_use::no_line, 0);
	step_say(g->r, i, "no line of %s names it", g->m->hosts.path);
	return nss_status::notfound;
}

// _nss_files_gethostbyname4_r: every family's lines.
nss_status files_gethostbyname4(walk *g, const char *name, address_list *out)
{
	if (g->m->hosts.state != file_state::read) {
		nss_status status;
		hosts_unopened(g, &status);
		set_h_errno(g, status == nss_status::tryagain ? try_again : host_not_found);
		return status;
	}
	bool any = false;
	glibc_hosts_lines(g->m->hosts, name, AF_UNSPEC, [&](const hosts_line &h) { return take_line(g, h, out, &any); });
	if (!g->w->walked || past_the_cut(g, any))
		return nss_status::unavail;
	if (any)
		return nss_status::success;
	set_h_errno(g, host_not_found);
	const int i = hosts_step(g->r, hosts_use::no_line, 0);
	step_say(g->r, i, "no line of %s names it", g->m->hosts.path);
	return nss_status::notfound;
}

// --- systemd's myhostname ---

bool is_localhost(const char *n)
{
	static const char *const exact[] = {"localhost", "localhost.", "localhost.localdomain",
	                                    "localhost.localdomain."};
	for (const char *e : exact)
		if (strcasecmp(n, e) == 0)
			return true;
	static const char *const tails[] = {".localhost", ".localhost.", ".localhost.localdomain",
	                                    ".localhost.localdomain."};
	const size_t len = strlen(n);
	for (const char *t : tails) {
		const size_t tl = strlen(t);
		if (len >= tl && strcasecmp(n + len - tl, t) == 0)
			return true;
	}
	return false;
}

enum class module_kind { files, dns, myhostname, resolve, missing, unknown };

// systemd's local_addresses: the machine's addresses of af (AF_UNSPEC:
// both) beyond the host's own scope, not deprecated, IPv4's first, then by
// scope, interface and address, each once.  (systemd 257 leaves out
// tentative ones too.)
int local_addresses(const replay_machine &m, int af, address_list *out)
{
	kernel_address all[max_kernel_addresses];
	const int count = m.address_count;
	memcpy(all, m.addresses, sizeof all);
	constexpr unsigned char scope_host = 254, scope_nowhere = 255;
	kernel_address *kept[max_kernel_addresses];
	int n = 0;
	for (int i = 0; i < count; i++) {
		kernel_address &k = all[i];
		if ((af != AF_UNSPEC && k.family != af) || (k.flags & ifa_flag_deprecated) != 0 ||
		    k.scope == scope_host || k.scope == scope_nowhere)
			continue;
		if (!k.has_local)
			memcpy(k.local, k.address, sizeof k.local);
		kept[n++] = &k;
	}
	const auto before = [](const kernel_address *a, const kernel_address *b) {
		if (a->family != b->family)
			return a->family == AF_INET;
		if (a->scope != b->scope)
			return a->scope < b->scope;
		if (a->index != b->index)
			return a->index < b->index;
		return memcmp(a->local, b->local, a->family == AF_INET ? 4 : 16) < 0;
	};
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && before(kept[j], kept[j - 1]); j--) {
			kernel_address *t = kept[j];
			kept[j] = kept[j - 1];
			kept[j - 1] = t;
		}
	int added = 0;
	for (int i = 0; i < n; i++) {
		if (i > 0 && !before(kept[i - 1], kept[i]))
			continue;
		const bool link_local = kept[i]->family == AF_INET6 && kept[i]->local[0] == 0xfe &&
		                        (kept[i]->local[1] & 0xc0) == 0x80;
		add_found(out, kept[i]->family, kept[i]->local, link_local ? kept[i]->index : 0);
		added++;
	}
	return added;
}

nss_status myhostname_lookup(walk *g, const char *name, int af, address_list *out, bool *walked)
{
	*walked = true;
	const int i = new_step(g->r, step_source::myhostname);
	if (is_localhost(name)) {
		const unsigned char v4[4] = {127, 0, 0, 1};
		const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
		if (af == AF_INET6 && !g->m->ipv6_enabled) {
			step_say(g->r, i, "myhostname gives localhost no IPv6 address: IPv6 is off");
			set_h_errno(g, host_not_found);
			return nss_status::notfound;
		}
		if (af != AF_INET6)
			add_found(out, AF_INET, v4);
		if (af != AF_INET && g->m->ipv6_enabled)
			add_found(out, AF_INET6, v6);
		step_say(g->r, i, "myhostname gives localhost its loopback addresses");
		set_h_errno(g, netdb_success);
		return nss_status::success;
	}
	if (g->m->hostname[0] != '\0' &&
	    (strcmp(name, g->m->hostname) == 0 ||
	     (strncmp(name, g->m->hostname, strlen(g->m->hostname)) == 0 && strcmp(name + strlen(g->m->hostname), ".") == 0))) {
		if (af == AF_INET6 && !g->m->ipv6_enabled) {
			step_say(g->r, i, "myhostname gives the machine's own name no IPv6 address: IPv6 is off");
			set_h_errno(g, host_not_found);
			return nss_status::notfound;
		}
		const int n = local_addresses(*g->m, af, out);
		if (n == 0) {
			// Its stand-ins, IPv4's first where both are asked.
			static const unsigned char v4[4] = {127, 0, 0, 2};
			static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
			if (af != AF_INET6)
				add_found(out, AF_INET, v4);
			if (af == AF_INET6 || (af == AF_UNSPEC && g->m->ipv6_enabled))
				add_found(out, AF_INET6, v6);
		}
		step_say(g->r, i, n == 0 ? "myhostname gives the machine's own name 127.0.0.2 and ::1: it has no address "
		                           "of its own beyond loopback"
		                         : "myhostname gives the machine's own name its interfaces' %d address%s",
		         n, n == 1 ? "" : "es");
		set_h_errno(g, netdb_success);
		return nss_status::success;
	}
	if (strcasecmp(name, "_gateway") == 0 || strcasecmp(name, "_outbound") == 0) {
		step_say(g->r, i, "myhostname gives %s from the routes: not replayed", name);
		*walked = false;
		return nss_status::notfound;
	}
	step_say(g->r, i, "myhostname knows only localhost, the machine's own name and _gateway");
	set_h_errno(g, host_not_found);
	return nss_status::notfound;
}

// Where glibc would find a module's library: the module's kind.
module_kind module_of(const walk *g, const char *service)
{
	if (strcmp(service, "files") == 0)
		return module_kind::files;
	if (strcmp(service, "dns") == 0)
		return module_kind::dns;
	char file[64];
	snprintf(file, sizeof file, "libnss_%s.so.2", service);
	const char *const dirs[] = {
#if defined(__x86_64__)
	    "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
	    "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
#endif
	    "/lib64", "/usr/lib64", "/lib", "/usr/lib"};
	bool found = false;
	const char *path = g->m->env.library_path;
	char dir[512];
	while (path != nullptr && *path != '\0' && !found) {
		const size_t n = strcspn(path, ":;");
		snprintf(dir, sizeof dir, "%.*s/%s", static_cast<int>(n < 400 ? n : 400), path, file);
		struct stat st;
		found = stat(dir, &st) == 0;
		path += n + (path[n] != '\0');
	}
	for (const char *d : dirs) {
		if (found)
			break;
		snprintf(dir, sizeof dir, "%s/%s", d, file);
		struct stat st;
		found = stat(dir, &st) == 0;
	}
	if (!found)
		return module_kind::missing;
	if (strcmp(service, "myhostname") == 0)
		return module_kind::myhostname;
	if (strcmp(service, "resolve") == 0) {
		if (g->resolve_path[0] == '\0')
			snprintf(const_cast<walk *>(g)->resolve_path, sizeof g->resolve_path, "%s", dir);
		return module_kind::resolve;
	}
	return module_kind::unknown;
}

// Whether the resolve module at path says "no data" for a name with no
// record of the type, as systemd 254 and later's does: it holds resolved's
// name for that error, which earlier ones never read.
bool resolve_says_no_data(const char *path)
{
	static constexpr char needle[] = "io.systemd.Resolve.NoSuchResourceRecord";
	constexpr size_t kept = sizeof needle - 2; // of one chunk into the next
	const fd_owner fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat st;
	if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	char chunk[64 * 1024];
	size_t have = 0;
	for (;;) {
		const ssize_t got = read(fd.get(), chunk + have, sizeof chunk - have);
		if (got <= 0)
			return false;
		have += static_cast<size_t>(got);
		if (memmem(chunk, have, needle, sizeof needle - 1) != nullptr)
			return true;
		if (have > kept) {
			memmove(chunk, chunk + have - kept, kept);
			have = kept;
		}
	}
}

// resolve: systemd-resolved over its varlink socket, as its module asks:
// UNAVAIL where it cannot talk to resolved, TRYAGAIN where resolved has no
// server to ask or none answers, NOTFOUND for any other error.
nss_status resolve_lookup(walk *g, const char *name, int family, address_list *out)
{
	resolved_reply reply;
	const int i = new_step(g->r, step_source::resolve);
	const long t = replay_ms();
	ask_resolved(name, family, resolved_wait_ms, &reply);
	replay_step *s = step_at(g->r, i);
	if (s != nullptr)
		s->ms = s->waited_ms = static_cast<int>(replay_ms() - t);
	if (!reply.connected) {
		g->p->errno_value = reply.error;
		set_h_errno(g, no_recovery);
		step_say(g->r, i, "resolve cannot reach systemd-resolved (%s)", strerror(reply.error));
		return nss_status::unavail;
	}
	static const char *const again[] = {"io.systemd.Resolve.NoNameServers", "io.systemd.Resolve.QueryTimedOut",
	                                    "io.systemd.Resolve.MaxAttemptsReached", "io.systemd.Resolve.NetworkDown"};
	static const char *const fallback[] = {"io.systemd.Disconnected", "io.systemd.TimedOut", "io.systemd.Protocol",
	                                       "org.varlink.service.InterfaceNotFound",
	                                       "org.varlink.service.MethodNotFound",
	                                       "org.varlink.service.MethodNotImplemented"};
	if (reply.bad) {
		g->p->errno_value = EINVAL;
		set_h_errno(g, no_recovery);
		step_say(g->r, i, "systemd-resolved's reply is none that resolve can read");
		return nss_status::unavail;
	}
	if (reply.error_id[0] != '\0') {
		for (const char *e : again)
			if (strcmp(reply.error_id, e) == 0) {
				g->p->errno_value = 0;
				set_h_errno(g, try_again);
				step_say(g->r, i, "systemd-resolved says %s", reply.error_id);
				return nss_status::tryagain;
			}
		for (const char *e : fallback)
			if (strcmp(reply.error_id, e) == 0) {
				g->p->errno_value = 0;
				set_h_errno(g, no_recovery);
				step_say(g->r, i, "systemd-resolved says %s", reply.error_id);
				return nss_status::unavail;
			}
		const bool no_data_reply = strcmp(reply.error_id, "io.systemd.Resolve.NoSuchResourceRecord") == 0 &&
		                           g->resolve_path[0] != '\0' && resolve_says_no_data(g->resolve_path);
		set_h_errno(g, no_data_reply ? no_data : host_not_found);
		step_say(g->r, i, "systemd-resolved says %s%s", reply.error_id,
		         no_data_reply ? ", which this resolve module takes for a name without that type" : "");
		return nss_status::notfound;
	}
	for (int k = 0; k < reply.count; k++) {
		const int af = reply.family[k] == 2 ? AF_INET : AF_INET6;
		if (family != 0 && af != family)
			continue;
		const bool link_local = af == AF_INET6 && reply.addr[k][0] == 0xfe && (reply.addr[k][1] & 0xc0) == 0x80;
		add_found(out, af, reply.addr[k], link_local && family == 0 ? static_cast<unsigned>(reply.ifindex[k]) : 0);
	}
	if (reply.count == 0) {
		set_h_errno(g, host_not_found);
		step_say(g->r, i, "systemd-resolved gives no address");
		return nss_status::notfound;
	}
	set_h_errno(g, netdb_success);
	step_say(g->r, i, "systemd-resolved gives %d address%s", reply.count, reply.count == 1 ? "" : "es");
	return nss_status::success;
}

// --- the NSS loops ---

struct module_call {
	module_kind kind;
	nss_status status;
	bool walked;
};

// The step that says what a source gave and what the hosts: line does next.
void source_step(walk *g, const nss_service &s, nss_status st, bool next)
{
	static const char *const words[] = {"TRYAGAIN", "UNAVAIL", "NOTFOUND", "SUCCESS"};
	const int i = new_step(g->r, step_source::other);
	step_say(g->r, i, "%s: %s, so glibc %s", s.name, words[static_cast<int>(st) + 2],
	         !next ? "stops there" : "goes on to the next source");
}

// A module's gethostbyname2_r (3 for files): one family.
module_call call_by_family(walk *g, module_kind k, const char *name, int af, address_list *out)
{
	module_call c = {k, nss_status::unavail, true};
	switch (k) {
	case module_kind::files:
		c.status = files_gethostbyname3(g, name, af, out);
		c.walked = g->w->walked;
		break;
	case module_kind::dns:
		c.status = dns_gethostbyname3(g, name, af, out);
		c.walked = g->w->walked;
		break;
	case module_kind::myhostname:
		c.status = myhostname_lookup(g, name, af, out, &c.walked);
		break;
	case module_kind::resolve:
		c.status = resolve_lookup(g, name, af == AF_UNSPEC ? AF_INET : af, out);
		break;
	default:
		c.walked = false;
		break;
	}
	return c;
}

module_call call_unspec(walk *g, module_kind k, const char *name, address_list *out)
{
	module_call c = {k, nss_status::unavail, true};
	switch (k) {
	case module_kind::files:
		c.status = files_gethostbyname4(g, name, out);
		c.walked = g->w->walked;
		break;
	case module_kind::dns:
		c.status = dns_gethostbyname4(g, name, out);
		c.walked = g->w->walked;
		break;
	case module_kind::myhostname:
		c.status = myhostname_lookup(g, name, AF_UNSPEC, out, &c.walked);
		break;
	case module_kind::resolve:
		c.status = resolve_lookup(g, name, 0, out);
		break;
	default:
		c.walked = false;
		break;
	}
	return c;
}

bool cannot_walk(walk *g, const char *service)
{
	g->w->walked = false;
	if (g->w->why[0] == '\0')
		snprintf(g->w->why, sizeof g->w->why, "the hosts: line's %s, whose answers the reader does not replay",
		         service);
	return true;
}

// Whether the service at i has the function: its module is there.
bool has_function(walk *g, int i)
{
	const char *name = g->m->ns.services[i].name;
	if (module_of(g, name) != module_kind::missing)
		return true;
	const int si = new_step(g->r, step_source::other);
	step_say(g->r, si, "%s: no module of that name is installed, so glibc passes over it", name);
	return false;
}

// __nss_lookup: the first service with the function, past those whose
// UNAVAIL continues; 0 where found, else 1 (no more) or -1.
int nss_lookup(walk *g, int *i)
{
	const nsswitch_conf &ns = g->m->ns;
	if (ns.count == 0 || ns.failed)
		return 1;
	*i = 0;
	bool found = has_function(g, *i);
	while (!found && action_on(ns.services[*i], nss_status::unavail) == nss_action::cont && *i + 1 < ns.count) {
		++*i;
		found = has_function(g, *i);
	}
	return found ? 0 : *i + 1 >= ns.count ? 1 : -1;
}

// __nss_next2: on to the next service with the function, unless the
// status's action returns; 0 where found, 1 or -1 where none.
int nss_next(walk *g, int *i, nss_status status)
{
	const nsswitch_conf &ns = g->m->ns;
	if (action_on(ns.services[*i], status) == nss_action::ret)
		return 1;
	if (*i + 1 >= ns.count)
		return -1;
	bool found;
	do {
		++*i;
		found = has_function(g, *i);
	} while (!found && action_on(ns.services[*i], nss_status::unavail) == nss_action::cont && *i + 1 < ns.count);
	return found ? 0 : -1;
}

// A hosts line that names no source: glibc reads the entry past its
// list's end, whatever memory holds there.
void no_sources(walk *g)
{
	const int si = new_step(g->r, step_source::config);
	step_say(g->r, si, "the hosts line of %s (line %d) names no source: glibc reads past the end of its list of "
	                   "sources, and fails, or crashes the program, as its memory happens to hold",
	         g->m->nsswitch.path, g->m->ns.line);
	g->w->dies = true;
}

// __gethostbyname2_r's loop over the services: 0 or an errno as it
// returns them, the addresses into out; false where not replayed.
bool gethostbyname2(walk *g, const char *name, int af, address_list *out, int *rc, bool *found)
{
	const nsswitch_conf &ns = g->m->ns;
	*found = false;
	nss_status status = nss_status::unavail;
	bool any_service = false;
	int i = 0;
	int no_more = nss_lookup(g, &i);
	if (!ns.failed && ns.count == 0)
		no_sources(g);
	while (no_more == 0) {
		any_service = true;
		const nss_service &s = ns.services[i];
		const module_kind k = module_of(g, s.name);
		if (k == module_kind::unknown)
			return !cannot_walk(g, s.name);
		out->count = 0;
		const module_call c = call_by_family(g, k, name, af, out);
		if (!c.walked)
			return !cannot_walk(g, s.name);
		status = c.status;
		no_more = nss_next(g, &i, status);
		source_step(g, s, status, no_more == 0);
	}
	*found = status == nss_status::success;
	if (!*found)
		out->count = 0;
	if (status == nss_status::unavail && !any_service && g->p->errno_value != ENOENT)
		set_h_errno(g, netdb_internal);
	else if (status != nss_status::success && !any_service)
		set_h_errno(g, no_recovery);
	if (status == nss_status::success || status == nss_status::notfound)
		*rc = 0;
	else if (status == nss_status::tryagain && g->p->h_errno_value != netdb_internal)
		*rc = EAGAIN;
	else
		*rc = g->p->errno_value;
	return true;
}

// gethosts: one family of a module's gethostbyname2_r, its no_data; false
// with *result where h_errno says an internal error.
bool gethosts(walk *g, module_kind k, const char *name, int af, address_list *out, nss_status *status,
              int *no_data_out, int *result, bool *walked)
{
	*no_data_out = 0;
	const module_call c = call_by_family(g, k, name, af, out);
	*walked = c.walked;
	*status = c.status;
	if (c.status == nss_status::success)
		return true;
	if (g->p->h_errno_value == netdb_internal) {
		*result = eai_system;
		return false;
	}
	*no_data_out = g->p->h_errno_value == try_again ? eai_again : g->p->h_errno_value == no_data;
	return true;
}

// get_nss_addresses, for AF_INET6 and AF_UNSPEC (and AF_INET after a
// success without an address): its code into *result.
bool get_nss_addresses(walk *g, const char *name, int family, address_list *out, int *result)
{
	const nsswitch_conf &ns = g->m->ns;
	int nodata = 0, inet6_nodata = 0;
	nss_status status = nss_status::unavail, inet6_status = nss_status::unavail;
	*result = 0;
	bool do_merge = false;
	if (!ns.failed && ns.count == 0) {
		// A hosts line of no source: glibc looks for the functions of the
		// list's end, finds none, and steps past it.
		set_h_errno(g, netdb_internal);
		g->p->errno_value = EBUSY;
		no_sources(g);
	}
	for (int i = 0; !ns.failed && i < ns.count; i++) {
		out->count = 0;
		if (do_merge) {
			set_h_errno(g, netdb_internal);
			g->p->errno_value = EBUSY;
			break;
		}
		nodata = 0;
		const nss_service &s = ns.services[i];
		const module_kind k = module_of(g, s.name);
		if (k == module_kind::unknown)
			return !cannot_walk(g, s.name);
		if (k == module_kind::missing) {
			status = nss_status::unavail;
			set_h_errno(g, netdb_internal);
			g->p->errno_value = EBUSY;
			const int si = new_step(g->r, step_source::other);
			step_say(g->r, si, "%s: no module of that name is installed", s.name);
		} else if (family == AF_UNSPEC) {
			const module_call c = call_unspec(g, k, name, out);
			if (!c.walked)
				return !cannot_walk(g, s.name);
			status = c.status;
			if (status != nss_status::success) {
				out->count = 0;
				nodata = g->p->h_errno_value == try_again ? eai_again : g->p->h_errno_value == no_data;
			} else {
				nodata = out->count == 0;
			}
			inet6_nodata = nodata;
		} else {
			bool walked = true;
			if (family == AF_INET6) {
				if (!gethosts(g, k, name, AF_INET6, out, &status, &nodata, result, &walked)) {
					out->count = 0;
					return walked || !cannot_walk(g, s.name);
				}
				inet6_nodata = nodata;
				inet6_status = status;
			} else {
				if (!gethosts(g, k, name, AF_INET, out, &status, &nodata, result, &walked)) {
					out->count = 0;
					return walked || !cannot_walk(g, s.name);
				}
				inet6_nodata = nodata;
				inet6_status = status;
			}
			if (!walked)
				return !cannot_walk(g, s.name);
			if (inet6_status == nss_status::success || status == nss_status::success)
				status = nss_status::success;
			else if (inet6_status == nss_status::tryagain)
				status = nss_status::tryagain;
			else if (status == nss_status::unavail && inet6_status != nss_status::unavail)
				status = inet6_status;
			if (status != nss_status::success)
				out->count = 0;
		}
		const nss_action next = action_on(s, status);
		source_step(g, s, status, next != nss_action::ret && i + 1 < ns.count);
		if (next == nss_action::ret)
			break;
		do_merge = next == nss_action::merge;
	}
	if ((status == nss_status::tryagain || status == nss_status::unavail) &&
	    g->p->h_errno_value == netdb_internal) {
		*result = eai_system;
		out->count = 0;
		return true;
	}
	if (nodata != 0 && inet6_nodata != 0)
		*result = nodata == eai_again && inet6_nodata == eai_again ? eai_again : eai_nodata;
	if (*result != 0 || status != nss_status::success)
		out->count = 0;
	return true;
}

// text_to_binary_address: a numeric name.  1 where it is one (its code
// into *code), 0 where it is none.
int numeric_name(walk *g, const char *name, int family, address_list *out, int *code)
{
	in_addr a4;
	in6_addr a6;
	const int i = new_step(g->r, step_source::numeric);
	if (glibc_inet_aton_exact(name, &a4)) {
		if (family == AF_INET6) {
			*code = eai_addrfamily;
			step_say(g->r, i, "an IPv4 address, where IPv6 was asked");
			return 1;
		}
		add_found(out, AF_INET, reinterpret_cast<unsigned char *>(&a4));
		step_say(g->r, i, "an IPv4 address: glibc gives it back as it is");
		*code = 0;
		return 1;
	}
	char head[64];
	const char *scope = strchr(name, '%');
	snprintf(head, sizeof head, "%.*s", scope != nullptr ? static_cast<int>(scope - name) : 63, name);
	if (pton6(head, &a6)) {
		static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
		if (family == AF_INET && memcmp(a6.s6_addr, mapped, 12) != 0) {
			*code = eai_addrfamily;
			step_say(g->r, i, "an IPv6 address, where IPv4 was asked");
			return 1;
		}
		if (family == AF_INET)
			add_found(out, AF_INET, a6.s6_addr + 12);
		else
			add_found(out, AF_INET6, a6.s6_addr);
		step_say(g->r, i, "an IPv6 address: glibc gives it back as it is");
		*code = 0;
		return 1;
	}
	g->r->step_count--;
	return 0;
}

// nsswitch.conf that glibc cannot load or would block on
// (glibc_nsswitch_load): true where that decides the lookup.
bool nsswitch_unloaded(walk *g)
{
	const text_file &f = g->m->nsswitch;
	const nss_load load = glibc_nsswitch_load(f);
	if (load == nss_load::lines || load == nss_load::defaults)
		return false;
	const int i = new_step(g->r, step_source::config);
	char what[96];
	if (f.kind != nullptr)
		snprintf(what, sizeof what, "is %s", f.kind);
	else
		snprintf(what, sizeof what, "cannot be opened (%s)", strerror(f.error));
	if (load == nss_load::fails) {
		step_say(g->r, i, "%s %s: glibc cannot load it, and asks no source", f.path, what);
		g->p->errno_value = f.state == file_state::not_regular ? EISDIR : f.error;
		g->w->code = eai_system;
		return true;
	}
	step_say(g->r, i, "%s %s: glibc blocks on it, or reads what the reader does not", f.path, what);
	g->w->walked = false;
	snprintf(g->w->why, sizeof g->w->why, "%s %s, on which glibc would block or read what the reader does not",
	         f.path, what);
	return true;
}

// res_init's fopen of resolv.conf or host.conf, which blocks on a FIFO
// and reads a device: true where the reader cannot follow it there.
bool blocks_on(walk *g, const text_file &f)
{
	if (f.state != file_state::not_regular || strcmp(f.kind, "a folder") == 0)
		return false;
	const int i = new_step(g->r, step_source::config);
	step_say(g->r, i, "%s is %s: glibc blocks opening it, or reads what the reader does not", f.path, f.kind);
	g->w->walked = false;
	snprintf(g->w->why, sizeof g->w->why, "%s is %s, on which glibc would block or read what the reader does not",
	         f.path, f.kind);
	return true;
}

} // namespace

void glibc_walk(const replay_machine &m, const library_version &lib, glibc_process *p, replay *r,
                case_walk *w)
{
	walk g = {&m, &lib, p, r, w, false, {-1, -1, -1}, -1, -1, ""};
	g.stricterr = lib.minor >= 41 && (m.rc.options & res_option::strict_error) != 0;
	w->out.count = 0;
	w->code = 0;
	w->walked = true;
	w->why[0] = '\0';
	if (numeric_name(&g, w->name, w->family, &w->out, &w->code) == 1)
		return;
	if (m.rc.init_loops_line != 0) {
		const int i = new_step(r, step_source::config);
		step_say(r, i, "line %d of %s, a sortlist, makes glibc's res_init loop for ever", m.rc.init_loops_line,
		         m.resolv.path);
		w->walked = false;
		snprintf(w->why, sizeof w->why, "glibc's res_init never ends on line %d of %s: the lookup hangs",
		         m.rc.init_loops_line, m.resolv.path);
		return;
	}
	if (nsswitch_unloaded(&g) || blocks_on(&g, m.resolv) || blocks_on(&g, m.host_conf))
		return;
	if (m.ns.failed) {
		// A file that failed to parse is not taken as read: each lookup
		// parses it again, and __nss_action_parse leaves EINVAL, which
		// __gethostbyname2_r with no source turns into NETDB_INTERNAL.
		g.p->errno_value = EINVAL;
		const int i = new_step(r, step_source::config);
		step_say(r, i, "glibc cannot parse the hosts line of %s (line %d), and reads no source", m.nsswitch.path,
		         m.ns.line);
	}
	if (w->family == AF_INET) {
		address_list found;
		found.count = 0;
		found.dropped = false;
		int rc = 0;
		bool any = false;
		if (!gethostbyname2(&g, w->name, AF_INET, &found, &rc, &any))
			return;
		if (rc == 0 && any && found.count > 0) {
			w->out = found;
			return;
		}
		if (rc == 0 && !any) {
			w->code = p->h_errno_value == no_data ? eai_nodata : eai_noname;
			return;
		}
		if (rc != 0) {
			w->code = p->h_errno_value == netdb_internal ? eai_system
			          : p->h_errno_value == try_again    ? eai_again
			                                             : eai_nodata;
			return;
		}
		// A success with no address: glibc asks get_nss_addresses too.
	}
	int result = 0;
	if (!get_nss_addresses(&g, w->name, w->family, &w->out, &result))
		return;
	if (result != 0) {
		w->code = result;
		w->out.count = 0;
		return;
	}
	if (w->out.count == 0)
		w->code = eai_noname;
}

} // namespace diagnosis
