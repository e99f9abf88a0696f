// SPDX-License-Identifier: MIT
// Reading the machine once, as the report's C library reads it: glibc's
// res_init (resolv/res_init.c), nss_database (nss/nss_database.c),
// res_hconf (resolv/res_hconf.c) and gaiconf_init
// (sysdeps/posix/getaddrinfo.c); musl's __get_resolv_conf
// (src/network/resolvconf.c); and the kernel's addresses, as glibc's
// __check_pf and systemd's local_addresses ask netlink for them.

#include "machine.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ask.h"
#include "hosts.h"

namespace diagnosis {

namespace {


// The first byte of a file of /proc, or 0 where it cannot be read.
char first_byte(const char *path)
{
	text_file f;
	char buf[16];
	read_text_file(path, buf, sizeof buf, &f);
	return f.state == file_state::read && f.size > 0 ? buf[0] : 0;
}

bool exists(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

// systemd-resolved's settings: its file, then the drop-ins of each folder
// in turn, each in the order of its name; the last DNSSEC= decides.
constexpr const char *resolved_conf = "/etc/systemd/resolved.conf";
constexpr const char *resolved_dropins[] = {"/usr/lib/systemd/resolved.conf.d",
                                            "/run/systemd/resolved.conf.d",
                                            "/etc/systemd/resolved.conf.d"};

// The value of the last DNSSEC= line of the file at path, and the path.
void read_dnssec(const char *path, machine_bytes *b, resolved_settings *r)
{
	char *text = b->resolved;
	text_file f;
	read_text_file(path, text, sizeof b->resolved, &f);
	for (const char *at = text; f.state == file_state::read && *at != '\0';) {
		const size_t len = strcspn(at, "\n");
		if (len > 7 && strncmp(at, "DNSSEC=", 7) == 0) {
			const char *v = at + 7;
			while (*v == ' ' || *v == '\t')
				v++;
			const size_t word = strcspn(v, " \t\r\n#");
			snprintf(r->dnssec, sizeof r->dnssec, "%.*s", static_cast<int>(word), v);
			snprintf(r->where, sizeof r->where, "%s", path);
		}
		at += len + (at[len] == '\n');
	}
}

int by_name(const void *a, const void *b)
{
	return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

void read_resolved(machine_bytes *b, resolved_settings *r)
{
	*r = {};
	read_dnssec(resolved_conf, b, r);
	for (const char *folder : resolved_dropins) {
		DIR *dir = opendir(folder);
		if (dir == nullptr)
			continue;
		char (*names)[NAME_MAX + 1] = b->dropins;
		int count = 0;
		bool more = false;
		for (const dirent *d; !more && (d = readdir(dir)) != nullptr;) {
			const size_t len = strlen(d->d_name);
			if (len <= 5 || strcmp(d->d_name + len - 5, ".conf") != 0)
				continue;
			more = count == max_dropins;
			if (!more)
				snprintf(names[count++], sizeof b->dropins[0], "%s", d->d_name);
		}
		closedir(dir);
		if (more) {
			snprintf(r->too_many, sizeof r->too_many, "%s holds more than %d drop-ins, the reader's limit: not read",
			         folder, max_dropins);
			return;
		}
		qsort(names, count, sizeof b->dropins[0], by_name);
		for (int i = 0; i < count; i++) {
			char path[PATH_MAX];
			const int n = snprintf(path, sizeof path, "%s/%s", folder, names[i]);
			if (n > 0 && static_cast<size_t>(n) < sizeof path)
				read_dnssec(path, b, r);
		}
	}
}

void read_environment(machine_environment *e)
{
	e->localdomain = getenv("LOCALDOMAIN");
	e->res_options = getenv("RES_OPTIONS");
	e->host_conf = getenv("RESOLV_HOST_CONF");
	e->resolv_multi = getenv("RESOLV_MULTI");
	e->library_path = getenv("LD_LIBRARY_PATH");
	e->container = getenv("container");
	e->kubernetes = getenv("KUBERNETES_SERVICE_HOST");
}

void read_resolv(const library_version &lib, replay_machine *m)
{
	read_text_file("/etc/resolv.conf", m->bytes.resolv, sizeof m->bytes.resolv, &m->resolv);
	// 2.40 and later read "-option" and strict-error; a musl report's
	// machine is read as the newest glibc would.
	const bool new_options = glibc_reads_negated_options(lib);
	resolv_conf &as_glibc = lib.glibc ? m->rc : m->other_rc;
	parse_resolv_glibc(m->resolv, new_options, m->env.localdomain, m->env.res_options, m->hostname, &as_glibc);
	parse_resolv_musl(m->resolv, lib.glibc ? &m->other_rc : &m->rc);
}

} // namespace

namespace {

// The kernel's netlink messages for its addresses (linux/netlink.h and
// linux/rtnetlink.h, which musl's tools do not carry): a stable ABI.
constexpr int netlink_route = 0, rtm_getaddr = 22, rtm_newaddr = 20, nlmsg_done = 3, nlmsg_error = 2;
constexpr unsigned short nlm_f_request = 1, nlm_f_root = 0x100, nlm_f_match = 0x200;
constexpr unsigned short ifa_address = 1, ifa_local = 2;

struct nl_header {
	unsigned len;
	unsigned short type, flags;
	unsigned seq, pid;
};

struct nl_ifaddr {
	unsigned char family, prefixlen, flags, scope;
	unsigned index;
};

struct nl_attr {
	unsigned short len, type;
};

struct nl_address {
	unsigned short family;
	unsigned short pad;
	unsigned pid, groups;
};

constexpr size_t nl_align(size_t n)
{
	return (n + 3) & ~static_cast<size_t>(3);
}

} // namespace

int kernel_addresses(kernel_address *out, int max)
{
	const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, netlink_route);
	if (fd < 0)
		return 0;
	struct {
		nl_header nlh;
		unsigned char family;
		unsigned char pad[3];
	} req = {};
	req.nlh.len = sizeof req;
	req.nlh.type = rtm_getaddr;
	req.nlh.flags = nlm_f_root | nlm_f_match | nlm_f_request;
	req.nlh.seq = 1;
	req.family = AF_UNSPEC;
	nl_address nladdr = {};
	nladdr.family = AF_NETLINK;
	int n = 0;
	bool done = false;
	if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&nladdr), sizeof nladdr) < 0) {
		close(fd);
		return 0;
	}
	while (!done) {
		unsigned char buf[16384];
		if (wait_for(fd, POLLIN, 1000) == 0)
			break;
		const ssize_t got = recv(fd, buf, sizeof buf, 0);
		if (got <= 0)
			break;
		size_t at = 0;
		const size_t len = static_cast<size_t>(got);
		while (at + sizeof(nl_header) <= len) {
			nl_header h;
			memcpy(&h, buf + at, sizeof h);
			if (h.len < sizeof h || at + h.len > len)
				break;
			if (h.type == nlmsg_done || h.type == nlmsg_error) {
				done = true;
				break;
			}
			const size_t body = at + nl_align(sizeof h);
			if (h.type == rtm_newaddr && body + sizeof(nl_ifaddr) <= at + h.len && n < max) {
				nl_ifaddr ifa;
				memcpy(&ifa, buf + body, sizeof ifa);
				kernel_address &o = out[n];
				memset(&o, 0, sizeof o);
				o.family = ifa.family;
				o.prefixlen = ifa.prefixlen;
				o.flags = ifa.flags;
				o.scope = ifa.scope;
				o.index = ifa.index;
				const size_t size = ifa.family == AF_INET ? 4 : 16;
				for (size_t a = body + nl_align(sizeof ifa); a + sizeof(nl_attr) <= at + h.len;) {
					nl_attr attr;
					memcpy(&attr, buf + a, sizeof attr);
					if (attr.len < sizeof attr || a + attr.len > at + h.len)
						break;
					const bool fits = attr.len - sizeof attr >= size;
					if (fits && attr.type == ifa_local && !o.has_local) {
						memcpy(o.local, buf + a + sizeof attr, size);
						o.has_local = true;
					} else if (fits && attr.type == ifa_address && !o.has_address) {
						memcpy(o.address, buf + a + sizeof attr, size);
						o.has_address = true;
					}
					a += nl_align(attr.len);
				}
				if ((ifa.family == AF_INET || ifa.family == AF_INET6) && (o.has_local || o.has_address))
					n++;
			}
			at += nl_align(h.len);
		}
	}
	close(fd);
	return n;
}

void read_machine(const library_version &lib, replay_machine *m)
{
	memset(static_cast<void *>(m), 0, offsetof(replay_machine, bytes));
	m->lib = lib;
	read_environment(&m->env);
	if (gethostname(m->hostname, sizeof m->hostname - 1) != 0)
		m->hostname[0] = '\0';
	m->hostname[sizeof m->hostname - 1] = '\0';
	read_text_file("/etc/hosts", m->bytes.hosts, sizeof m->bytes.hosts, &m->hosts);
	read_resolv(lib, m);
	read_text_file("/etc/nsswitch.conf", m->bytes.nsswitch, sizeof m->bytes.nsswitch, &m->nsswitch);
	parse_nsswitch(m->nsswitch, &m->ns);
	read_text_file(m->env.host_conf != nullptr ? m->env.host_conf : "/etc/host.conf", m->bytes.host_conf,
	               sizeof m->bytes.host_conf, &m->host_conf);
	parse_host_conf_multi(m->host_conf, m->env.resolv_multi, &m->multi);
	read_text_file("/etc/gai.conf", m->bytes.gai, sizeof m->bytes.gai, &m->gai);
	parse_gai_conf(m->gai, &m->gai_tables);
	m->kernel_ipv6 = exists("/proc/sys/net/ipv6");
	m->disable_ipv6_all = first_byte("/proc/sys/net/ipv6/conf/all/disable_ipv6");
	m->disable_ipv6_lo = first_byte("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
	// Where the file is there and cannot be read, IPv6 is taken to be on.
	m->ipv6_enabled = exists("/proc/sys/net/ipv6/conf/all/disable_ipv6") && m->disable_ipv6_all != '1';
	m->address_count = kernel_addresses(m->addresses, max_kernel_addresses);
	m->dockerenv = exists("/.dockerenv");
	m->containerenv = exists("/run/.containerenv");
	read_resolved(&m->bytes, &m->resolved);
}

const resolv_conf &glibc_reading(const replay_machine &m)
{
	return m.lib.glibc ? m.rc : m.other_rc;
}

const resolv_conf &musl_reading(const replay_machine &m)
{
	return m.lib.glibc ? m.other_rc : m.rc;
}

} // namespace diagnosis
