// SPDX-License-Identifier: MIT
// glibc's resolv/nss_dns/dns-host.c, in 2.36 and 2.41: the dns module's
// gethostbyname3_r (one family) and gethostbyname4_r (both, as
// getaddrinfo asks), their statuses from h_errno, and addrsort; the
// replies' answers as getanswer_r and gaih_getanswer_slice read them
// (wire.cpp).

#include "replay_glibc.h"

#include <errno.h>
#include <string.h>

#include "wire.h"

namespace diagnosis {
namespace glibc {

namespace {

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

void answer_step(walk *g, replay_event e, const char *words)
{
	const int i = new_step(g->r, step_source::dns);
	replay_step *s = step_at(g->r, i);
	if (s != nullptr)
		s->server = -1;
	step_event(g->r, i, e, "%s", words);
}

} // namespace

// gethostbyname3_context: one address family, the name searched.
nss_status dns_gethostbyname3(walk *g, const char *name, int af, address_list *out)
{
	if (!res_hnok(name)) {
		set_h_errno(g, host_not_found);
		answer_step(g, EVENT(glibc_dns_no_host_name));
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
		answer_step(g, EVENT(glibc_answer_unreadable));
		return nss_status::unavail;
	case wire::parse_result::bad_qname:
		set_h_errno(g, host_not_found);
		g->p->errno_value = ENOENT;
		answer_step(g, EVENT(glibc_answer_refused));
		return nss_status::notfound;
	case wire::parse_result::no_record:
		set_h_errno(g, no_recovery);
		g->p->errno_value = ENOENT;
		if (a.other_owner > 0)
			answer_step(g, EVENT(glibc_answer_other_owner));
		else
			answer_step(g, EVENT(glibc_answer_no_address));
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
		answer_step(g, EVENT(glibc_dns_no_host_name));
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
			answer_step(g, EVENT(glibc_answers_unreadable));
		return status;
	}
	status = status_of_failed_search(g);
	if (g->p->h_errno_value == try_again)
		g->p->errno_value = EAGAIN;
	else
		g->p->errno_value = olderr;
	return status;
}

} // namespace glibc
} // namespace diagnosis
