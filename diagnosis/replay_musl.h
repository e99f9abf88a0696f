// SPDX-License-Identifier: MIT
// What the replay's files of musl share: musl's codes, the walk of one
// case, __res_msend_rc's queries, and the functions that one file of musl
// calls in another, each declared beside the file that it follows.

#ifndef DIAGNOSIS_REPLAY_MUSL_H
#define DIAGNOSIS_REPLAY_MUSL_H

#include "replay_internal.h"

namespace diagnosis {
namespace musl {

// musl's codes.
constexpr int eai_noname = -2, eai_again = -3, eai_fail = -4, eai_nodata = -5, eai_system = -11;
constexpr int max_addrs = 48;
constexpr int max_queries = 2;

struct walk {
	const replay_machine *m;
	replay *r;
	case_walk *w;
	bool v123; // musl 1.2.3: musl_before_1_2_4
};

// What musl 1.2.4 changed, a function each.
// EAI_NODATA for a name with no address of the family asked, where 1.2.3
// says EAI_NONAME.
inline int no_address_code(const walk *g)
{
	return g->v123 ? eai_noname : eai_nodata;
}
// A reply cut short is asked again over TCP, into room for the largest
// answer; 1.2.3 takes UDP's 512 bytes as they come.
inline bool asks_again_over_tcp(const walk *g)
{
	return !g->v123;
}
inline int answer_room(const walk *g)
{
	return g->v123 ? 512 : 4800;
}
// A query that cannot be built is left out; 1.2.3 fails the lookup.
inline int unbuilt_query_code(const walk *g)
{
	return g->v123 ? eai_noname : 0;
}
// The second query gets an id of its own.
inline bool ids_apart(const walk *g)
{
	return !g->v123;
}
// 1.2.3 counts every address record of every reply, whatever the query's
// type.
inline bool counts_every_address(const walk *g)
{
	return g->v123;
}

struct query {
	unsigned char msg[280];
	int len;
	int type;
};

struct msend_state {
	query q[max_queries];
	int nq;
	unsigned char answers[max_queries][4800];
	int alens[max_queries];
	int asize;
	// The step of each query to each server, the last one sent.
	int step[max_queries][library_max_servers];
	long sent[max_queries][library_max_servers];
};

// musl_literal.cpp
int ipliteral(const walk *g, const char *name, int family, address_list *out);

// musl_send.cpp
int msend(walk *g, msend_state *st, const char *name);

} // namespace musl
} // namespace diagnosis

#endif
