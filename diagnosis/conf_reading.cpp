// SPDX-License-Identifier: MIT
// What the readers of the configuration files share: a file's lines as
// fgets and getline hand them over, and the parts of a resolv.conf that
// glibc's and musl's readers both build: its servers, its search list,
// its notes, and where each value came from.

#include "conf_reading.h"

#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "text.h"

namespace diagnosis {

void note(resolv_conf *rc, int line, const char *format, ...)
{
	if (rc->note_count == max_notes)
		return;
	line_note &n = rc->notes[rc->note_count++];
	n.line = line;
	va_list ap;
	va_start(ap, format);
	vsnprintf(n.what, sizeof n.what, format, ap);
	va_end(ap);
}

void as_string(const char *line, size_t len, char *buf, size_t size)
{
	const size_t n = len < size - 1 ? len : size - 1;
	memcpy(buf, line, n);
	buf[n] = '\0';
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

value_origin origin_at(int line, const char *variable, const char *written, size_t written_len)
{
	value_origin o = {};
	o.kind = line > 0 ? value_from::line : value_from::variable;
	o.line = line;
	o.variable = line > 0 ? nullptr : variable;
	snprintf(o.written, sizeof o.written, "%.*s", static_cast<int>(written_len), written);
	return o;
}

void set_option_origin(resolv_conf *rc, unsigned long flag, const char *name, bool cleared, const value_origin &at)
{
	int i = 0;
	while (i < rc->option_origin_count && rc->option_origins[i].flag != flag)
		i++;
	if (i == max_option_origins)
		return;
	rc->option_origin_count += i == rc->option_origin_count;
	rc->option_origins[i] = {flag, name, cleared, at};
}

namespace {

void set_server(name_server *s, const sockaddr_storage &addr, socklen_t len, const char *text, int line)
{
	s->addr = addr;
	s->addr_len = len;
	snprintf(s->text, sizeof s->text, "%s", text);
	s->line = line;
}

} // namespace

void keep_server(resolv_conf *rc, const sockaddr_storage &addr, socklen_t len, const char *text, int line)
{
	rc->servers_parsed++;
	if (rc->server_count < library_max_servers)
		set_server(&rc->servers[rc->server_count++], addr, len, text, line);
	else if (rc->beyond_count < max_parsed_servers)
		set_server(&rc->beyond[rc->beyond_count++], addr, len, text, line);
}

void keep_unread(resolv_conf *rc, const char *text, int line)
{
	if (rc->unread_count == max_parsed_servers)
		return;
	char t[64];
	snprintf(t, sizeof t, "%.*s", static_cast<int>(sizeof t - 1), text);
	t[strcspn(t, "\r%")] = '\0';
	char *address = t;
	if (address[0] == '[') {
		address++;
		address[strcspn(address, "]")] = '\0';
	} else if (strchr(address, ':') == strrchr(address, ':') && strchr(address, '.') != nullptr) {
		address[strcspn(address, ":")] = '\0';
	}
	in_addr a;
	in6_addr a6;
	sockaddr_storage ss;
	socklen_t len;
	if (pton4(address, &a))
		ipv4_server(a, &ss, &len);
	else if (pton6(address, &a6))
		ipv6_server(a6, 0, &ss, &len);
	else
		return;
	set_server(&rc->unread[rc->unread_count++], ss, len, text, line);
}

bool ipv4_server(const in_addr &a, sockaddr_storage *ss, socklen_t *len)
{
	memset(ss, 0, sizeof *ss);
	sockaddr_in *in = reinterpret_cast<sockaddr_in *>(ss);
	in->sin_family = AF_INET;
	in->sin_port = htons(53);
	in->sin_addr = a;
	*len = sizeof *in;
	return true;
}

void ipv6_server(const in6_addr &a, unsigned scope, sockaddr_storage *ss, socklen_t *len)
{
	memset(ss, 0, sizeof *ss);
	sockaddr_in6 *in = reinterpret_cast<sockaddr_in6 *>(ss);
	in->sin6_family = AF_INET6;
	in->sin6_port = htons(53);
	in->sin6_addr = a;
	in->sin6_scope_id = scope;
	*len = sizeof *in;
}

void set_default_server(resolv_conf *rc)
{
	in_addr lo;
	lo.s_addr = htonl(INADDR_LOOPBACK);
	sockaddr_storage ss;
	socklen_t len;
	ipv4_server(lo, &ss, &len);
	set_server(&rc->servers[0], ss, len, "127.0.0.1", 0);
	rc->server_count = 1;
	rc->default_server = true;
}

void add_domain(resolv_conf *rc, const char *start, size_t len)
{
	if (rc->search_count == max_search) {
		rc->search_dropped++;
		return;
	}
	const size_t kept = len < domain_size - 1 ? len : domain_size - 1;
	memcpy(rc->search[rc->search_count], start, kept);
	rc->search[rc->search_count][kept] = '\0';
	rc->search_len[rc->search_count] = len;
	rc->search_count++;
}

void start_conf(resolv_conf *rc, bool glibc)
{
	memset(rc, 0, sizeof *rc);
	rc->glibc = glibc;
	rc->ndots = 1;
	rc->timeout_s = 5;
	rc->attempts = 2;
	rc->options = res_option::recurse | res_option::defnames | res_option::dnsrch;
}

bool ci_prefix(const char *p, size_t n, const char *word)
{
	return strlen(word) == n && strncasecmp(p, word, n) == 0;
}

} // namespace diagnosis
