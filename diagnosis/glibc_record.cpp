// SPDX-License-Identifier: MIT
// What the replay keeps of glibc's DNS traffic: a step for each query that
// res_send sends, what each reply held as glibc reads it, and the replies
// that come after glibc stopped listening.  No file of glibc's own: these
// are res_send.c's sends and receives, as the replay records them.

#include "replay_glibc.h"

#include <stdio.h>

#include "ask.h"
#include "wire.h"

namespace diagnosis {
namespace glibc {

void on_late(void *context, int step, const unsigned char *msg, int len, long at)
{
	replay *r = static_cast<replay *>(context);
	const replay_step *s = reply_after_wait(r, step, msg, len, at);
	if (s != nullptr)
		step_also(r, step, EVENT(glibc_reply_late), s->ms);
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
	took_addresses(s, a);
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

} // namespace glibc
} // namespace diagnosis
