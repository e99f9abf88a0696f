// SPDX-License-Identifier: MIT
// The facts of the machine's files, variables and kernel, each a predicate
// over the one reading of the machine (machine.h): what the report's C
// library read, as it read it, and where the library took a default, why.
// Nothing here reads the machine again.

#include "evidence.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "hosts.h"
#include "report.h"
#include "text.h"

namespace diagnosis {

namespace {

constexpr char default_server[] = "127.0.0.1";
// resolved's stub listeners, and Docker's embedded server.
constexpr const char *stub_servers[] = {"127.0.0.53", "127.0.0.54"};
constexpr char docker_server[] = "127.0.0.11";
// musl reads a line of resolv.conf into 256 bytes, its line feed and
// terminator among them, and drops a longer line whole.
constexpr size_t musl_line_max = 254;

truth truth_of(bool b)
{
	return b ? truth::yes : truth::no;
}

// The lines of the hosts file that the library takes for name: the first
// of each family, how many IPv4 ones, and the first that pins the name to
// an address it should not have, with that address.
struct hosts_finding {
	int v4, v6, v4_lines, second_v4, pinned;
	char pinned_address[64];
};

// Which addresses a name may have on a hosts line: localhost, loopback
// ones; the public name, none, as a line pins it where DNS no longer sends
// its clients.
enum class may_have { loopback, nothing, anything };

bool musl_literal(const char *text, int *family, unsigned char *bytes)
{
	in_addr a4;
	in6_addr a6;
	unsigned scope;
	*family = musl_inet_aton(text, &a4) ? AF_INET : musl_ipv6_literal(text, &a6, &scope) == 1 ? AF_INET6 : 0;
	if (*family == AF_INET)
		memcpy(bytes, &a4, 4);
	else if (*family == AF_INET6)
		memcpy(bytes, &a6, 16);
	return *family != 0;
}

bool loopback(int family, const unsigned char *a)
{
	static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	return family == AF_INET ? a[0] == 127 : memcmp(a, one, sizeof one) == 0;
}

hosts_finding find_lines(const replay_machine &m, const char *name, may_have allowed)
{
	hosts_finding h = {};
	const auto take = [&](int number, int family, const unsigned char *a, const char *address) {
		if (family == AF_INET && h.v4_lines++ == 1)
			h.second_v4 = number;
		if (family == AF_INET && h.v4 == 0)
			h.v4 = number;
		if (family == AF_INET6 && h.v6 == 0)
			h.v6 = number;
		const bool odd = allowed == may_have::nothing || (allowed == may_have::loopback && !loopback(family, a));
		if (odd && h.pinned == 0) {
			h.pinned = number;
			snprintf(h.pinned_address, sizeof h.pinned_address, "%.63s", address);
		}
	};
	if (m.lib.glibc) {
		glibc_hosts_lines(m.hosts, name, AF_UNSPEC, [&](const hosts_line &l) {
			if (l.matches && l.skip == hosts_skip::none)
				take(l.number, l.family, l.addr, l.address);
			return true;
		});
	} else {
		musl_hosts_lines(m.hosts, name, [&](const hosts_line &l) {
			int family;
			unsigned char a[16];
			if (musl_literal(l.address, &family, a))
				take(l.number, family, a, l.address);
			return true;
		});
	}
	return h;
}

// Which of localhost and the public name a line pins, as the library
// reads the file.
void pins_fact(const replay_machine &m, const hosts_finding &local, evidence *e)
{
	const hosts_finding pub = find_lines(m, public_name, may_have::nothing);
	const char *as = m.lib.glibc ? "as glibc reads it" : "as musl reads it";
	char local_words[160] = "", pub_words[160] = "";
	if (local.pinned != 0)
		snprintf(local_words, sizeof local_words, "line %d of %s gives localhost %s, outside loopback", local.pinned,
		         m.hosts.path, local.pinned_address);
	if (pub.pinned != 0)
		snprintf(pub_words, sizeof pub_words, "line %d of %s gives %s %s", pub.pinned, m.hosts.path, public_name,
		         pub.pinned_address);
	if (local.pinned == 0 && pub.pinned == 0)
		set_fact(e, fact::hosts_pins_name, truth::no, "no line of %s gives localhost an address outside loopback, "
		         "or %s one, %s", m.hosts.path, public_name, as);
	else
		set_fact(e, fact::hosts_pins_name, truth::yes, "%s%s%s, %s", local_words,
		         local.pinned != 0 && pub.pinned != 0 ? "; " : "", pub_words, as);
}

// A line that names localhost holds a byte that is neither text nor blank:
// a byte order mark, a no-break space.
int stray_line(const text_file &f)
{
	int number = 0;
	for (const char *at = f.bytes, *end = f.bytes + f.size; at < end;) {
		const char *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
		const size_t len = nl != nullptr ? static_cast<size_t>(nl - at) : static_cast<size_t>(end - at);
		number++;
		const size_t kept = strcspn(at, "#\n") < len ? strcspn(at, "#\n") : len;
		bool stray = false, named = false;
		for (size_t k = 0; k < kept; k++) {
			const unsigned char c = static_cast<unsigned char>(at[k]);
			stray |= c >= 0x80 || (c < 0x20 && !(c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'));
			named |= k + 9 <= kept && strncasecmp(at + k, "localhost", 9) == 0;
		}
		if (stray && named)
			return number;
		at += len + 1;
	}
	return 0;
}

void set_line(evidence *e, fact f, int line, const char *path, const char *what)
{
	if (line != 0)
		set_fact(e, f, truth::yes, "line %d of %s %s", line, path, what);
	else
		set_fact(e, f, truth::no, "no line of %s %s", path, what);
}

void hosts_facts(const replay_machine &m, evidence *e)
{
	const text_file &f = m.hosts;
	constexpr fact of_lines[] = {fact::hosts_localhost_v4, fact::hosts_localhost_v6,
	                             fact::hosts_localhost_other_lines, fact::hosts_stray_bytes,
	                             fact::hosts_pins_name};
	if (f.state != file_state::read) {
		char words[128];
		file_words(f, words, sizeof words);
		set_fact(e, fact::hosts_unreadable, truth::yes, "%s %s", f.path, words);
		for (fact of : of_lines)
			set_fact(e, of, truth::no, "%s %s: no line of it is read", f.path, words);
		return;
	}
	set_fact(e, fact::hosts_unreadable, truth::no, "%s is read", f.path);
	const hosts_finding h = find_lines(m, "localhost", may_have::loopback);
	const char *as = m.lib.glibc ? "as glibc reads it" : "as musl reads it";
	char what[96];
	snprintf(what, sizeof what, "gives localhost an IPv4 address, %s", as);
	set_line(e, fact::hosts_localhost_v4, h.v4, f.path, what);
	snprintf(what, sizeof what, "gives localhost an IPv6 address, %s", as);
	set_line(e, fact::hosts_localhost_v6, h.v6, f.path, what);
	set_line(e, fact::hosts_localhost_other_lines, h.second_v4, f.path,
	         "names localhost a second time on an IPv4 line");
	set_line(e, fact::hosts_stray_bytes, stray_line(f), f.path,
	         "names localhost with bytes in it that are no blanks (a byte order mark, a no-break space)");
	pins_fact(m, h, e);
	// Past the reader's part of the file, a line may yet name localhost.
	if (f.cut)
		for (fact of : of_lines)
			if (e->facts[static_cast<int>(of)].is == truth::no)
				set_fact(e, of, truth::unknown, "%s is longer than the %zu MiB that the reader reads: its "
				         "lines past them are not read", f.path, hosts_file_max / (1024 * 1024));
	const hosts_finding own = m.hostname[0] != '\0' ? find_lines(m, m.hostname, may_have::anything) : hosts_finding{};
	if (own.v4 != 0 || own.v6 != 0)
		set_fact(e, fact::hostname_unresolvable, truth::no, "line %d of %s names the machine's own name, %s",
		         own.v4 != 0 ? own.v4 : own.v6, f.path, m.hostname);
}

void nsswitch_facts(const replay_machine &m, evidence *e)
{
	const text_file &f = m.nsswitch;
	const nss_load load = glibc_nsswitch_load(f);
	char words[128], said[512];
	file_words(f, words, sizeof words);
	// The reason is the real one, whatever glibc makes of it.
	if (load == nss_load::defaults)
		snprintf(said, sizeof said, "%s %s: glibc reads files, then dns", f.path, words);
	else if (load == nss_load::fails)
		snprintf(said, sizeof said, "%s %s: glibc cannot load it, and fails every lookup of a name (-11)", f.path,
		         words);
	else if (load == nss_load::blocks)
		snprintf(said, sizeof said, "%s %s: glibc blocks on it, or reads what the reader does not", f.path, words);
	else if (m.ns.from_default)
		snprintf(said, sizeof said, "%s has no hosts: line: glibc takes its default, files, then dns", f.path);
	else if (m.ns.failed)
		snprintf(said, sizeof said, "line %d of %s, \"%.200s\", is no hosts line that glibc can parse: it asks no "
		         "source", m.ns.line, f.path, m.ns.text);
	else
		snprintf(said, sizeof said, "line %d of %s, the last hosts line, which glibc reads: %.200s", m.ns.line,
		         f.path, m.ns.text);
	const bool sources = (load == nss_load::lines || load == nss_load::defaults) && !m.ns.failed;
	bool dns = false, resolve = false, myhostname = false;
	for (int i = 0; sources && i < m.ns.count; i++) {
		dns |= strcmp(m.ns.services[i].name, "dns") == 0;
		resolve |= strcmp(m.ns.services[i].name, "resolve") == 0;
		myhostname |= strcmp(m.ns.services[i].name, "myhostname") == 0;
	}
	const bool dns_first = sources && m.ns.count > 0 && strcmp(m.ns.services[0].name, "dns") == 0;
	set_fact(e, fact::nsswitch_dns, truth_of(dns || resolve), "%s", said);
	set_fact(e, fact::nsswitch_dns_first, truth_of(dns_first), "%s", said);
	set_fact(e, fact::nsswitch_resolve, truth_of(resolve), "%s", said);
	set_fact(e, fact::nsswitch_myhostname, truth_of(myhostname), "%s", said);
}

bool names_server(const resolv_conf &rc, const char *server)
{
	for (int i = 0; i < rc.server_count; i++)
		if (!rc.default_server && strncmp(rc.servers[i].text, server, strlen(server)) == 0 &&
		    strchr(" \t\r", rc.servers[i].text[strlen(server)]) != nullptr)
			return true;
	return false;
}

// The first of the servers that the library reads which is one of those
// given, or nullptr.
const char *named_server(const resolv_conf &rc, const char *const *servers, int n)
{
	for (int k = 0; k < n; k++)
		if (names_server(rc, servers[k]))
			return servers[k];
	return nullptr;
}

// The dots of the report's public name: the name of its first case that
// must succeed and is neither localhost nor an address.
int public_dots(const report &r)
{
	for (int i = 0; i < case_count; i++) {
		unsigned char addr[16];
		const char *name = r.cases[i].hostname;
		if (cases[i].expect_success && strcasecmp(name, "localhost") != 0 && inet_pton(AF_INET, name, addr) != 1 &&
		    inet_pton(AF_INET6, name, addr) != 1)
			return dots_of(name);
	}
	return 0;
}

// Where the search list came from, for the words: "" where from the file.
const char *search_origin(const replay_machine &m)
{
	if (m.lib.glibc && m.env.localdomain != nullptr)
		return ", from LOCALDOMAIN";
	return m.rc.search_from_hostname ? ", from the machine's own name" : "";
}

// The facts of resolv.conf's lines where the library reads none: each says
// why first, so that none speaks of lines that are not there.
void unread_resolv_facts(const replay_machine &m, const char *why, int dots, evidence *e)
{
	constexpr fact no_line[] = {fact::resolv_conf_crlf, fact::resolv_stub, fact::resolv_docker,
	                            fact::resolv_search_root, fact::resolv_search_too_long, fact::resolv_no_aaaa};
	for (fact f : no_line)
		set_fact(e, f, truth::no, "%s: the library reads no line of it", why);
	set_fact(e, fact::resolv_servers_past_three, truth::no, "%s: the library reads no server of it", why);
	set_fact(e, fact::resolv_no_server, truth::yes, "%s: the library asks %s", why, default_server);
	const resolv_conf &rc = m.rc;
	if (rc.search_count > 0)
		set_fact(e, fact::resolv_search, truth::yes, "%s: the library searches %s%s", why, rc.search[0],
		         search_origin(m));
	else
		set_fact(e, fact::resolv_search, truth::no, "%s: the library searches no domain", why);
	set_fact(e, fact::resolv_ndots_high, truth_of(static_cast<int>(rc.ndots) > dots),
	         "%s: the library takes ndots:%u, and the public name has %d dot%s", why, rc.ndots, dots,
	         dots == 1 ? "" : "s");
}

void resolv_facts(const report &r, const replay_machine &m, evidence *e)
{
	const text_file &f = m.resolv;
	const bool missing = f.state == file_state::missing || f.state == file_state::dangling;
	const bool unreadable = !missing && f.state != file_state::read;
	char words[160];
	file_words(f, words, sizeof words);
	set_fact(e, fact::resolv_conf_missing, truth_of(missing), "%s %s", f.path, missing ? words : "is there");
	set_fact(e, fact::resolv_conf_unreadable, truth_of(unreadable), "%s %s", f.path,
	         unreadable ? words : missing ? "is not there: no permission is in question" : "can be read");
	const int dots = public_dots(r);
	if (missing || unreadable) {
		char why[256];
		snprintf(why, sizeof why, "%s %s", f.path, words);
		unread_resolv_facts(m, why, dots, e);
		return;
	}
	const resolv_conf &rc = m.rc;
	const bool crlf = memmem(f.bytes, f.size, "\r\n", 2) != nullptr;
	set_fact(e, fact::resolv_conf_crlf, truth_of(crlf), crlf ? "lines of %s end in CR LF" : "no line of %s ends in CR LF",
	         f.path);
	const int past = rc.servers_parsed - rc.server_count;
	if (past > 0)
		set_fact(e, fact::resolv_servers_past_three, truth::yes, "%s names %d server%s past the three that the C "
		         "library reads", f.path, past, past == 1 ? "" : "s");
	else
		set_fact(e, fact::resolv_servers_past_three, truth::no, "%s names no server past the three that the C library "
		         "reads", f.path);
	if (rc.default_server)
		set_fact(e, fact::resolv_no_server, truth::yes, "the library reads no server of %s, and asks %s", f.path,
		         default_server);
	else
		set_fact(e, fact::resolv_no_server, truth::no, "the library reads a server of %s: %s, line %d", f.path,
		         rc.servers[0].text, rc.servers[0].line);
	const char *stub = named_server(rc, stub_servers, 2);
	set_fact(e, fact::resolv_stub, truth_of(stub != nullptr),
	         stub != nullptr ? "%s names resolved's stub, %s" : "%s names no stub of resolved%s", f.path,
	         stub != nullptr ? stub : "");
	const char *docker[] = {docker_server};
	const bool is_docker = named_server(rc, docker, 1) != nullptr;
	set_fact(e, fact::resolv_docker, truth_of(is_docker),
	         is_docker ? "%s names Docker's embedded server, %s" : "%s does not name %s", f.path, docker_server);
	int domains = 0;
	bool root = false;
	const char *first = nullptr;
	for (int d = 0; d < rc.search_count; d++) {
		const char *domain = rc.search[d][0] == '.' ? rc.search[d] + 1 : rc.search[d];
		root |= domain[0] == '\0';
		if (domain[0] != '\0' && domains++ == 0)
			first = domain;
	}
	const resolv_conf &musl = musl_reading(m);
	if (domains == 0 && !m.lib.glibc && musl.dropped_search > 0)
		set_fact(e, fact::resolv_search, truth::no,
		         "the library drops the search line of %s, %zu bytes long, and searches no domain", f.path,
		         musl.dropped_search);
	else if (domains > 0)
		set_fact(e, fact::resolv_search, truth::yes, "%s searches %s%s%s", f.path, first,
		         domains > 1 ? " and more" : "", search_origin(m));
	else
		set_fact(e, fact::resolv_search, truth::no, "%s names no search domain", f.path);
	set_fact(e, fact::resolv_search_root, truth_of(root),
	         root ? "%s says \"search .\"" : "%s does not search the root domain", f.path);
	set_fact(e, fact::resolv_ndots_high, truth_of(static_cast<int>(rc.ndots) > dots),
	         "%s gives ndots:%u, and the public name has %d dot%s", f.path, rc.ndots, dots, dots == 1 ? "" : "s");
	if (musl.dropped_search > 0)
		set_fact(e, fact::resolv_search_too_long, truth::yes,
		         "the search line of %s is %zu bytes long, over the %zu that musl reads", f.path, musl.dropped_search,
		         musl_line_max);
	else
		set_fact(e, fact::resolv_search_too_long, truth::no,
		         "no search line of %s is longer than the %zu bytes that musl reads", f.path, musl_line_max);
	// The option is glibc's: the file's words, whichever library reads it.
	const bool no_aaaa = (glibc_reading(m).options & res_option::no_aaaa) != 0;
	set_fact(e, fact::resolv_no_aaaa, truth_of(no_aaaa),
	         no_aaaa ? "%s sets options no-aaaa" : "%s does not set no-aaaa", f.path);
}

void host_conf_facts(const replay_machine &m, evidence *e)
{
	const text_file &f = m.host_conf;
	char words[128];
	file_words(f, words, sizeof words);
	if (m.multi.from_variable)
		set_fact(e, fact::host_conf_multi, truth_of(m.multi.on), "RESOLV_MULTI=%s, which overrides %s", m.env.resolv_multi,
		         f.path);
	else if (m.multi.line != 0)
		set_fact(e, fact::host_conf_multi, truth_of(m.multi.on), "line %d of %s says multi %s", m.multi.line, f.path,
		         m.multi.on ? "on" : "off");
	else if (f.state == file_state::read)
		set_fact(e, fact::host_conf_multi, truth::no, "no line of %s sets multi: glibc takes multi off", f.path);
	else if (f.state == file_state::not_regular && strcmp(f.kind, "a folder") != 0)
		set_fact(e, fact::host_conf_multi, truth::unknown, "%s %s: glibc blocks opening it, or reads what the "
		         "reader does not", f.path, words);
	else
		set_fact(e, fact::host_conf_multi, truth::no, "%s %s: glibc takes multi off", f.path, words);
}

void gai_facts(const replay_machine &m, evidence *e)
{
	const gai_conf &g = m.gai_tables;
	// An IPv4 address as glibc's tables see it, and a global IPv6 one.
	const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
	const unsigned char global[16] = {0x26, 0x06, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const int v4 = gai_match(g.precedence, g.precedence_count, mapped, 0);
	const int v6 = gai_match(g.precedence, g.precedence_count, global, 0);
	if (g.own_precedence)
		set_fact(e, fact::gai_prefers_ipv4, truth_of(v4 > v6), "the precedence lines of %s, which replace glibc's "
		         "whole table, give IPv4 (::ffff:0:0/96) %d and IPv6 %d", m.gai.path, v4, v6);
	else
		set_fact(e, fact::gai_prefers_ipv4, truth_of(v4 > v6), "%s sets no precedence: glibc's own table gives "
		         "IPv4 %d and IPv6 %d", m.gai.path, v4, v6);
}

void kernel_facts(const replay_machine &m, evidence *e)
{
	const bool disabled = m.disable_ipv6_all == '1' || m.disable_ipv6_lo == '1';
	set_fact(e, fact::ipv6_disabled, truth_of(!m.kernel_ipv6 || disabled), "%s",
	         !m.kernel_ipv6 ? "the kernel has no IPv6"
	         : disabled    ? "/proc/sys/net/ipv6/conf/*/disable_ipv6 is 1"
	                       : "IPv6 is enabled in the kernel");
	// A pod's containers need neither file: the cluster's variable tells.
	const bool pod = m.env.kubernetes != nullptr;
	const char *container = m.dockerenv                   ? "/.dockerenv is there"
	                        : m.containerenv              ? "/run/.containerenv is there"
	                        : m.env.container != nullptr ? "$container is set"
	                        : pod ? "$KUBERNETES_SERVICE_HOST is set: a pod's container"
	                              : nullptr;
	set_fact(e, fact::in_container, truth_of(container != nullptr), "%s",
	         container != nullptr ? container : "no sign of a container");
	set_fact(e, fact::in_pod, truth_of(pod), "%s", pod ? "$KUBERNETES_SERVICE_HOST is set" : "no sign of a Kubernetes pod");
	const resolved_settings &r = m.resolved;
	const bool yes = strcmp(r.dnssec, "yes") == 0 || strcmp(r.dnssec, "true") == 0;
	if (r.too_many[0] != '\0')
		set_fact(e, fact::resolved_dnssec, truth::unknown, "%s", r.too_many);
	else if (r.where[0] != '\0')
		set_fact(e, fact::resolved_dnssec, truth_of(yes), "%s says DNSSEC=%s", r.where, r.dnssec);
	else
		set_fact(e, fact::resolved_dnssec, truth::no, "no setting of systemd-resolved names DNSSEC");
}

bool loopback_server(const name_server &s)
{
	const sockaddr_storage &a = s.addr;
	if (a.ss_family == AF_INET)
		return loopback(AF_INET, reinterpret_cast<const unsigned char *>(
		                             &reinterpret_cast<const sockaddr_in &>(a).sin_addr));
	return a.ss_family == AF_INET6 &&
	       loopback(AF_INET6, reinterpret_cast<const unsigned char *>(
	                              &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr));
}

// Whether the network namespace has nothing but loopback, where the
// library asks a server beyond it, or its default for want of one named:
// Podman's --network none writes no resolv.conf.  A loopback server named
// is one meant to listen there, whose absence is another cause.  The
// kernel's addresses tell: loopback's alone are of host scope.
void network_facts(const replay_machine &m, evidence *e)
{
	const resolv_conf &rc = m.rc;
	int outside = -1;
	for (int i = 0; i < rc.server_count && outside < 0; i++)
		if (!loopback_server(rc.servers[i]))
			outside = i;
	int wide = -1;
	for (int i = 0; i < m.address_count && wide < 0; i++)
		if (m.addresses[i].scope != scope_host)
			wide = i;
	if (m.address_count == 0)
		set_fact(e, fact::network_none, truth::unknown, "the kernel gave the reader no address of this machine's");
	else if (wide >= 0)
		set_fact(e, fact::network_none, truth::no, "interface %u has an address beyond this machine (scope %d)",
		         m.addresses[wide].index, m.addresses[wide].scope);
	else if (outside < 0 && rc.default_server) {
		char words[128] = "names no server";
		if (m.resolv.state != file_state::read)
			file_words(m.resolv, words, sizeof words);
		set_fact(e, fact::network_none, truth::yes, "the machine's %d addresses are all loopback ones, and %s %s: "
		         "the library asks its default, 127.0.0.1", m.address_count, m.resolv.path, words);
	}
	else if (outside < 0)
		set_fact(e, fact::network_none, truth::no, "the machine's addresses are all loopback ones, and so are the "
		         "servers that the C library reads");
	else
		set_fact(e, fact::network_none, truth::yes, "the machine's %d addresses are all loopback ones, where %s, on "
		         "line %d of %s, is not", m.address_count, rc.servers[outside].text, rc.servers[outside].line,
		         m.resolv.path);
}

} // namespace

void machine_facts(const report &r, const replay_machine &m, evidence *e)
{
	hosts_facts(m, e);
	nsswitch_facts(m, e);
	resolv_facts(r, m, e);
	host_conf_facts(m, e);
	gai_facts(m, e);
	kernel_facts(m, e);
	network_facts(m, e);
}

} // namespace diagnosis
