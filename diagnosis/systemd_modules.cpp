// SPDX-License-Identifier: MIT
// systemd's NSS modules as glibc loads them: nss-myhostname.c
// (localhost, the host's name and _gateway from the kernel's addresses)
// and nss-resolve.c (systemd-resolved over varlink), in systemd 252 to
// 257, where they differ said where they do.

#include "replay_glibc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ask.h"
#include "varlink.h"

namespace diagnosis {
namespace glibc {

namespace {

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

} // namespace

nss_status myhostname_lookup(walk *g, const char *name, int af, address_list *out, bool *walked)
{
	*walked = true;
	const int i = new_step(g->r, step_source::myhostname);
	if (is_localhost(name)) {
		const unsigned char v4[4] = {127, 0, 0, 1};
		const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
		if (af == AF_INET6 && !g->m->ipv6_enabled) {
			step_event(g->r, i, EVENT(myhostname_localhost_no_ipv6));
			set_h_errno(g, host_not_found);
			return nss_status::notfound;
		}
		if (af != AF_INET6)
			add_found(out, AF_INET, v4);
		if (af != AF_INET && g->m->ipv6_enabled)
			add_found(out, AF_INET6, v6);
		step_event(g->r, i, EVENT(myhostname_localhost));
		set_h_errno(g, netdb_success);
		return nss_status::success;
	}
	if (g->m->hostname[0] != '\0' &&
	    (strcmp(name, g->m->hostname) == 0 ||
	     (strncmp(name, g->m->hostname, strlen(g->m->hostname)) == 0 && strcmp(name + strlen(g->m->hostname), ".") == 0))) {
		if (af == AF_INET6 && !g->m->ipv6_enabled) {
			step_event(g->r, i, EVENT(myhostname_host_no_ipv6));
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
		if (n == 0)
			step_event(g->r, i, EVENT(myhostname_host_loopback));
		else
			step_event(g->r, i, EVENT(myhostname_host_addresses), n, n == 1 ? "" : "es");
		set_h_errno(g, netdb_success);
		return nss_status::success;
	}
	if (strcasecmp(name, "_gateway") == 0 || strcasecmp(name, "_outbound") == 0) {
		step_event(g->r, i, EVENT(myhostname_gateway), name);
		*walked = false;
		return nss_status::notfound;
	}
	step_event(g->r, i, EVENT(myhostname_unknown));
	set_h_errno(g, host_not_found);
	return nss_status::notfound;
}

namespace {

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

} // namespace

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
		step_event(g->r, i, EVENT(resolve_unreachable), strerror(reply.error));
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
		step_event(g->r, i, EVENT(resolve_unreadable));
		return nss_status::unavail;
	}
	if (reply.error_id[0] != '\0') {
		for (const char *e : again)
			if (strcmp(reply.error_id, e) == 0) {
				g->p->errno_value = 0;
				set_h_errno(g, try_again);
				step_event(g->r, i, EVENT(resolve_error), reply.error_id);
				return nss_status::tryagain;
			}
		for (const char *e : fallback)
			if (strcmp(reply.error_id, e) == 0) {
				g->p->errno_value = 0;
				set_h_errno(g, no_recovery);
				step_event(g->r, i, EVENT(resolve_error), reply.error_id);
				return nss_status::unavail;
			}
		const bool no_data_reply = strcmp(reply.error_id, "io.systemd.Resolve.NoSuchResourceRecord") == 0 &&
		                           g->resolve_path[0] != '\0' && resolve_says_no_data(g->resolve_path);
		set_h_errno(g, no_data_reply ? no_data : host_not_found);
		step_event(g->r, i, EVENT(resolve_not_found), reply.error_id,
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
		step_event(g->r, i, EVENT(resolve_no_address));
		return nss_status::notfound;
	}
	set_h_errno(g, netdb_success);
	step_event(g->r, i, EVENT(resolve_addresses), reply.count, reply.count == 1 ? "" : "es");
	return nss_status::success;
}

} // namespace glibc
} // namespace diagnosis
