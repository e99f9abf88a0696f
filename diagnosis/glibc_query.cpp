// SPDX-License-Identifier: MIT
// glibc's resolv/res_query.c, in 2.36 and 2.41: __res_context_query's
// reading of the replies' codes into h_errno, __res_context_querydomain,
// and __res_context_search's walk of the name as given and the search
// list, by ndots.

#include "replay_glibc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ask.h"
#include "wire.h"

namespace diagnosis {
namespace glibc {

void set_h_errno(walk *g, int v)
{
	g->p->h_errno_value = v;
}

namespace {

struct query_result {
	send_state st;
	int n;
};

} // namespace

unsigned char answer_buffer[max_packet], answer_buffer2[max_packet];

namespace {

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
		step_event(g->r, i, EVENT(glibc_query_unbuilt));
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
			step_also(g->r, st->q[k].step, EVENT(glibc_no_aaaa));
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
		step_event(g->r, i, EVENT(glibc_domain_too_long));
		set_h_errno(g, no_recovery);
		return -1;
	}
	snprintf(longname, sizeof longname, "%s.%s", name, domain);
	return context_query(g, longname, type, st);
}

} // namespace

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
			step_event(g->r, i, EVENT(glibc_search_past_limit), rc.search_dropped, max_search);
			g->w->walked = false;
			say_why(g->w, words::why_glibc_search_limit, rc.search_count + rc.search_dropped, max_search);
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

} // namespace glibc
} // namespace diagnosis
