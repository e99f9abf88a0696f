// SPDX-License-Identifier: MIT
#include "probe.h"

#include <arpa/nameser.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"
#include "dns.h"
#include "text.h"

namespace diagnosis {

namespace {

// A query of the pair: its bytes, and what came back.
struct asked {
	unsigned char query[NS_PACKETSZ];
	int len;
	bool answered;
	dns_answer answer;
	long at_ms; // when its answer came
};

// The answers that end a lookup on a server: what the library takes as
// the name's word, where SERVFAIL, REFUSED and the rest send it to the
// next server.
bool decides(answer_kind k)
{
	return k == answer_kind::addresses || k == answer_kind::empty || k == answer_kind::nxdomain;
}

// Reads what comes on fd until every query of q that wants an answer has
// one, or deadline (monotonic ms).
void read_replies(int fd, asked *q, int count, long deadline)
{
	for (;;) {
		bool waiting = false;
		for (int i = 0; i < count; i++)
			waiting |= !q[i].answered;
		const long left = deadline - monotonic_ms();
		if (!waiting || left <= 0)
			return;
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, static_cast<int>(left)) <= 0)
			continue;
		unsigned char msg[NS_PACKETSZ];
		const ssize_t n = recv(fd, msg, sizeof msg, MSG_DONTWAIT);
		if (n < 0 && errno != EAGAIN && errno != EINTR)
			return; // refused: no server listens
		for (int i = 0; n > 0 && i < count; i++) {
			if (q[i].answered || !read_answer(q[i].query, q[i].len, msg, static_cast<int>(n), &q[i].answer))
				continue;
			q[i].answered = true;
			q[i].at_ms = monotonic_ms();
		}
	}
}

// Sends the queries of q that have no answer, from fd, back to back.
void send_unanswered(int fd, asked *q, int count)
{
	for (int i = 0; i < count; i++)
		if (!q[i].answered)
			send(fd, q[i].query, static_cast<size_t>(q[i].len), MSG_NOSIGNAL);
}

const char *error_of(const asked &q, const char *nodata_error)
{
	if (!q.answered)
		return "EAI_AGAIN";
	switch (q.answer.kind) {
	case answer_kind::addresses:
		return "";
	case answer_kind::empty:
		return nodata_error;
	case answer_kind::nxdomain:
		return "EAI_NONAME";
	default:
		return "EAI_AGAIN";
	}
}

void note_lost(probe_lookup *out, const char *server)
{
	if (out->lost_count < static_cast<int>(sizeof out->lost / sizeof out->lost[0]))
		snprintf(out->lost[out->lost_count++], sizeof out->lost[0], "%s", server);
}

// Asks one server for the families of q that have no answer, within the
// library's time-out.  Where both were sent together and one's answer came
// while the other's did not, the other is asked again alone for another
// time-out: an answer to it then means that the first reply was lost on its
// way (a server that drops the type answers neither).
void ask_server(const name_server &ns, asked *q, long timeout_ms, probe_lookup *out)
{
	const int fd = socket(ns.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	const bool both = !q[0].answered && !q[1].answered;
	if (connect(fd, reinterpret_cast<const sockaddr *>(&ns.addr), ns.addr_len) == 0) {
		send_unanswered(fd, q, 2);
		read_replies(fd, q, 2, monotonic_ms() + timeout_ms);
		if (both && q[0].answered != q[1].answered) {
			send_unanswered(fd, q, 2);
			read_replies(fd, q, 2, monotonic_ms() + timeout_ms);
			if (q[0].answered && q[1].answered)
				note_lost(out, ns.text);
		}
	}
	close(fd);
}

// Looks qname up on the servers of rc, each try of each server in turn,
// until both families have an answer that decides: false where both say
// that the name does not exist, and the search goes on; true where the
// lookup ends, with an answer or with none from any server.
bool ask_pair(const resolv_conf &rc, const char *qname, long start, const char *nodata_error, probe_lookup *out)
{
	asked q[2] = {};
	const int types[2] = {ns_t_a, ns_t_aaaa};
	for (int f = 0; f < 2; f++) {
		q[f].len = make_query(qname, types[f], random_id(), q[f].query, sizeof q[f].query);
		if (q[f].len < 0)
			return false;
	}
	const int attempts = rc.attempts > 0 ? rc.attempts : 1;
	const long timeout_ms = (rc.timeout_s > 0 ? rc.timeout_s : 1) * 1000L;
	for (int a = 0; a < attempts; a++)
		for (int s = 0; s < rc.server_count; s++) {
			for (asked &one : q)
				if (one.answered && !decides(one.answer.kind))
					one.answered = false;
			ask_server(rc.servers[s], q, timeout_ms, out);
			for (int f = 0; f < 2; f++) {
				probe_query &pq = out->queries[f];
				snprintf(pq.server, sizeof pq.server, "%s", rc.servers[s].text);
				pq.ipv6 = f == 1;
				pq.seconds = static_cast<double>((q[f].answered ? q[f].at_ms : monotonic_ms()) - start) / 1000;
				pq.error_type = error_of(q[f], nodata_error);
			}
			if (q[0].answered && q[1].answered && decides(q[0].answer.kind) && decides(q[1].answer.kind))
				return q[0].answer.kind != answer_kind::nxdomain || q[1].answer.kind != answer_kind::nxdomain;
		}
	return true;
}

} // namespace

void probe_lookup_name(const resolv_conf &rc, const char *name, const char *nodata_error, probe_lookup *out)
{
	*out = probe_lookup{};
	const long start = monotonic_ms();
	const size_t len = strlen(name);
	const bool absolute = len > 0 && name[len - 1] == '.';
	// As both libraries order it: the name as it stands first where it has
	// ndots dots, else after the search list.
	const bool as_is_first = absolute || static_cast<unsigned>(dots_of(name)) >= rc.ndots;
	if (as_is_first && ask_pair(rc, name, start, nodata_error, out))
		return;
	for (int d = 0; !absolute && d < rc.search_count; d++) {
		char qname[NS_MAXDNAME];
		if (snprintf(qname, sizeof qname, "%s.%s", name, rc.search[d]) >= static_cast<int>(sizeof qname))
			continue;
		if (ask_pair(rc, qname, start, nodata_error, out))
			return;
	}
	if (!as_is_first)
		ask_pair(rc, name, start, nodata_error, out);
}

} // namespace diagnosis
