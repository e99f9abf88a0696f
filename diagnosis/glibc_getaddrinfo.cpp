// SPDX-License-Identifier: MIT
// glibc's sysdeps/posix/getaddrinfo.c, in 2.36 and 2.41: gaih_inet's
// ways to addresses in their order (the numeric text,
// try_simple_gethostbyname, get_nss_addresses with gethosts) and what
// getaddrinfo's loop makes of their codes.  glibc_walk walks one case
// through them.  Where glibc's state carries from one lookup to the next
// (h_errno, errno, the single-request fallbacks), glibc_process carries
// it.

#include "replay_glibc.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

namespace diagnosis {
namespace glibc {

namespace {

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
			step_event(g->r, si, EVENT(glibc_module_missing), s.name);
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
			step_event(g->r, i, EVENT(glibc_ipv4_for_ipv6));
			return 1;
		}
		add_found(out, AF_INET, reinterpret_cast<unsigned char *>(&a4));
		step_event(g->r, i, EVENT(glibc_ipv4_literal));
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
			step_event(g->r, i, EVENT(glibc_ipv6_for_ipv4));
			return 1;
		}
		if (family == AF_INET)
			add_found(out, AF_INET, a6.s6_addr + 12);
		else
			add_found(out, AF_INET6, a6.s6_addr);
		step_event(g->r, i, EVENT(glibc_ipv6_literal));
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
		step_event(g->r, i, EVENT(glibc_nsswitch_unloaded), f.path, what);
		g->p->errno_value = f.state == file_state::not_regular ? EISDIR : f.error;
		g->w->code = eai_system;
		return true;
	}
	step_event(g->r, i, EVENT(glibc_nsswitch_blocks), f.path, what);
	g->w->walked = false;
	say_why(g->w, words::why_glibc_nsswitch_blocks, f.path, what);
	return true;
}

// res_init's fopen of resolv.conf or host.conf, which blocks on a FIFO
// and reads a device: true where the reader cannot follow it there.
bool blocks_on(walk *g, const text_file &f)
{
	if (f.state != file_state::not_regular || strcmp(f.kind, "a folder") == 0)
		return false;
	const int i = new_step(g->r, step_source::config);
	step_event(g->r, i, EVENT(glibc_file_blocks), f.path, f.kind);
	g->w->walked = false;
	say_why(g->w, words::why_glibc_file_blocks, f.path, f.kind);
	return true;
}

} // namespace

} // namespace glibc

void glibc_walk(const replay_machine &m, const library_version &lib, glibc_process *p, replay *r,
                case_walk *w)
{
	using namespace glibc;
	walk g = {&m, &lib, p, r, w, false, {-1, -1, -1}, -1, -1, ""};
	g.stricterr = glibc_heeds_strict_error(lib) && (m.rc.options & res_option::strict_error) != 0;
	w->out.count = 0;
	w->code = 0;
	w->walked = true;
	w->why[0] = '\0';
	if (numeric_name(&g, w->name, w->family, &w->out, &w->code) == 1)
		return;
	if (m.rc.init_loops_line != 0) {
		const int i = new_step(r, step_source::config);
		step_event(r, i, EVENT(glibc_sortlist_loops), m.rc.init_loops_line, m.resolv.path);
		w->walked = false;
		say_why(w, words::why_glibc_sortlist_loops, m.rc.init_loops_line, m.resolv.path);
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
		step_event(r, i, EVENT(glibc_nsswitch_unparsed), m.nsswitch.path, m.ns.line);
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
