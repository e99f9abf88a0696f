// SPDX-License-Identifier: MIT
// glibc's nss/nss_files/files-hosts.c, in 2.36 and 2.41: the files
// module's gethostbyname3_r and gethostbyname4_r over /etc/hosts, its
// lines as files-parse.c reads them (hosts.cpp), multi or not.

#include "replay_glibc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "hosts.h"

namespace diagnosis {
namespace glibc {

namespace {

bool hosts_unopened(walk *g, nss_status *status)
{
	const text_file &f = g->m->hosts;
	if (f.state == file_state::read)
		return false;
	const int i = hosts_step(g->r, hosts_use::unopened, 0);
	if (f.state == file_state::not_regular && strcmp(f.kind, "a folder") == 0) {
		// fopen takes a folder; its first read fails.
		step_event(g->r, i, EVENT(glibc_hosts_folder), f.path);
		g->p->errno_value = EISDIR;
		set_h_errno(g, netdb_internal);
		*status = nss_status::unavail;
		return true;
	}
	if (f.state == file_state::not_regular) {
		step_event(g->r, i, EVENT(glibc_hosts_blocks), f.path, f.kind);
		g->w->walked = false;
		say_why(g->w, words::why_glibc_hosts_blocks, f.path, f.kind);
		*status = nss_status::unavail;
		return true;
	}
	g->p->errno_value = f.error;
	step_event(g->r, i, EVENT(glibc_hosts_unopened), f.path,
	           f.state == file_state::dangling ? "links to a file that is not there" : strerror(f.error));
	*status = f.error == EAGAIN ? nss_status::tryagain : nss_status::unavail;
	return true;
}

void found_line(walk *g, int number, const char *addr, const char *what)
{
	const int i = hosts_step(g->r, hosts_use::gives, number, addr);
	step_event(g->r, i, EVENT(glibc_hosts_gives), number, g->m->hosts.path, addr, what);
}

// What a line of the hosts file that names the name does: its address
// taken, or why glibc passes over it; false where the walk ends there.
bool take_line(walk *g, const hosts_line &h, address_list *out, bool *found)
{
	if (h.skip == hosts_skip::too_long) {
		g->w->walked = false;
		say_why(g->w, words::why_glibc_hosts_line_long, h.number, g->m->hosts.path, hosts_line_max / 1024);
		return false;
	}
	if (!h.matches)
		return true;
	if (h.skip != hosts_skip::none) {
		const int i = hosts_step(g->r, hosts_use::passed_over, h.number);
		char address[160];
		shown_bytes(h.address, strlen(h.address), address, sizeof address);
		if (h.skip == hosts_skip::other_family)
			step_event(g->r, i, EVENT(glibc_hosts_passed_over_other_family), h.number, g->m->hosts.path, address);
		else
			step_event(g->r, i, EVENT(glibc_hosts_passed_over), h.number, g->m->hosts.path, address);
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
	say_why(g->w, words::why_glibc_hosts_cut, g->m->hosts.path, hosts_file_max / (1024 * 1024));
	return true;
}

} // namespace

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
	step_event(g->r, i, EVENT(glibc_hosts_no_line), g->m->hosts.path);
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
	step_event(g->r, i, EVENT(glibc_hosts_no_line), g->m->hosts.path);
	return nss_status::notfound;
}

} // namespace glibc
} // namespace diagnosis
