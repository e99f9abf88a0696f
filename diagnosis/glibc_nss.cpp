// SPDX-License-Identifier: MIT
// glibc's NSS loop, in 2.36 and 2.41: which module a source of the hosts:
// line loads (nss/nss_module.c), __nss_lookup and __nss_next2 with the
// line's actions (nss/nsswitch.c), and __gethostbyname2_r's walk of the
// sources (nss/getXXbyYY_r.c).

#include "replay_glibc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace diagnosis {
namespace glibc {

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

// The step that says what a source gave and what the hosts: line does next.
void source_step(walk *g, const nss_service &s, nss_status st, bool next)
{
	static const char *const words[] = {"TRYAGAIN", "UNAVAIL", "NOTFOUND", "SUCCESS"};
	const int i = new_step(g->r, step_source::other);
	step_event(g->r, i, EVENT(glibc_source_status), s.name, words[static_cast<int>(st) + 2],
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
		say_why(g->w, words::why_glibc_module_unknown, service);
	return true;
}

namespace {

// Whether the service at i has the function: its module is there.
bool has_function(walk *g, int i)
{
	const char *name = g->m->ns.services[i].name;
	if (module_of(g, name) != module_kind::missing)
		return true;
	const int si = new_step(g->r, step_source::other);
	step_event(g->r, si, EVENT(glibc_module_passed_over), name);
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

} // namespace

// A hosts line that names no source: glibc reads the entry past its
// list's end, whatever memory holds there.
void no_sources(walk *g)
{
	const int si = new_step(g->r, step_source::config);
	step_event(g->r, si, EVENT(glibc_no_sources), g->m->nsswitch.path, g->m->ns.line);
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

} // namespace glibc
} // namespace diagnosis
