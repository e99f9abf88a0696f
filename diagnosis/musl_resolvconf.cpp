// SPDX-License-Identifier: MIT
// resolv.conf as musl reads it: src/network/resolvconf.c's
// __get_resolv_conf, in 1.2.3 and 1.2.5: its options, its three servers,
// its search line and its defaults.

#include "conf_reading.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

namespace diagnosis {

void parse_resolv_musl(const text_file &f, resolv_conf *rc)
{
	start_conf(rc, false);
	// fgets into 256 bytes: a line of 255 bytes or more is dropped whole.
	constexpr size_t line_max = 255;
	line_reader lines = lines_of(f);
	const char *line;
	size_t len;
	char buf[line_max + 1];
	while (lines.next(&line, &len, line_max)) {
		as_string(line, len, buf, sizeof buf);
		// fgets saw the end of the file only where the line stopped short
		// of both a line feed and the buffer's end.
		const bool hit_end = line[len - 1] != '\n' && len < line_max;
		if (strchr(buf, '\n') == nullptr && !hit_end) {
			// Taken for a line cut short: what follows, up to and with the
			// next line feed, is dropped with it.  Where a NUL hid the line
			// feed, that is the whole next line.
			const bool nul = memchr(line, '\0', len) != nullptr;
			const int number = lines.number;
			const char *nl = static_cast<const char *>(memchr(lines.at, '\n', static_cast<size_t>(lines.end - lines.at)));
			lines.at = nl != nullptr ? nl + 1 : lines.end;
			if (line[len - 1] == '\n')
				lines.number++;
			note(rc, number, nul ? "a NUL byte: musl drops this line and the next"
			                     : "longer than the 254 bytes that musl reads of a line, so it drops it");
			if (!nul && (strncmp(buf, "search", 6) == 0 || strncmp(buf, "domain", 6) == 0) &&
			    c_space(static_cast<unsigned char>(buf[6]))) {
				const char *nl_at = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(lines.end - line)));
				rc->dropped_search = static_cast<size_t>((nl_at != nullptr ? nl_at : lines.end) - line);
			}
			continue;
		}
		if (strncmp(buf, "options", 7) == 0 && c_space(static_cast<unsigned char>(buf[7]))) {
			unsigned attempts = static_cast<unsigned>(rc->attempts), timeout = static_cast<unsigned>(rc->timeout_s);
			const struct {
				const char *key;
				unsigned max;
				unsigned *into;
				bool dot;
			} keys[] = {{"ndots:", 15, &rc->ndots, false},
			            {"attempts:", 10, &attempts, false},
			            {"timeout:", 60, &timeout, true}};
			value_origin *origins[] = {&rc->ndots_origin, &rc->attempts_origin, &rc->timeout_origin};
			int k_at = 0;
			for (const auto &k : keys) {
				value_origin *origin = origins[k_at++];
				const char *p = strstr(buf, k.key);
				const size_t kl = strlen(k.key);
				if (p == nullptr || !(is_digit(p[kl]) || (k.dot && p[kl] == '.')))
					continue;
				char *z;
				const unsigned long x = decimal_ulong(p + kl, &z);
				if (z != p + kl) {
					*k.into = static_cast<unsigned>(x > k.max ? k.max : x);
					*origin = origin_at(lines.number, nullptr, p, strcspn(p, " \t\r\n"));
				}
			}
			rc->attempts = static_cast<int>(attempts);
			rc->timeout_s = static_cast<int>(timeout);
			continue;
		}
		if (strncmp(buf, "nameserver", 10) == 0 && c_space(static_cast<unsigned char>(buf[10]))) {
			// Past three, kept beyond them: musl never asks it.
			if (rc->servers_parsed >= library_max_servers)
				note(rc, lines.number, "a fourth nameserver: musl reads three, and never asks it");
			char *p = buf + 11;
			while (c_space(static_cast<unsigned char>(*p)))
				p++;
			char *z = p;
			while (*z != '\0' && !c_space(static_cast<unsigned char>(*z)))
				z++;
			*z = '\0';
			char shown[64];
			snprintf(shown, sizeof shown, "%.*s", static_cast<int>(sizeof shown - 1), p);
			in_addr a;
			sockaddr_storage ss;
			socklen_t sl;
			if (musl_inet_aton(p, &a)) {
				ipv4_server(a, &ss, &sl);
				keep_server(rc, ss, sl, shown, lines.number);
				continue;
			}
			in6_addr a6;
			unsigned scope;
			const int got = musl_ipv6_literal(p, &a6, &scope);
			if (got == 0) {
				char seen[128];
				shown_bytes(shown, strlen(shown), seen, sizeof seen);
				note(rc, lines.number, "nameserver %s: no address musl reads, so it asks no server of this line",
				     seen);
				keep_unread(rc, shown, lines.number);
				continue;
			}
			if (got == -1)
				note(rc, lines.number, "nameserver %s: a scope that musl cannot read", shown);
			if (got < 0)
				continue;
			ipv6_server(a6, scope, &ss, &sl);
			keep_server(rc, ss, sl, shown, lines.number);
			continue;
		}
		if ((strncmp(buf, "domain", 6) != 0 && strncmp(buf, "search", 6) != 0) ||
		    !c_space(static_cast<unsigned char>(buf[6])))
			continue;
		const char *p = buf + 7;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		snprintf(rc->musl_search, sizeof rc->musl_search, "%s", p);
		rc->search_origin = origin_at(lines.number, nullptr);
	}
	if (rc->servers_parsed == 0)
		set_default_server(rc);
	// The words of the search line, as name_from_dns_search splits it.
	for (const char *p = rc->musl_search; *p != '\0';) {
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		const char *z = p;
		while (*z != '\0' && !c_space(static_cast<unsigned char>(*z)))
			z++;
		if (z == p)
			break;
		add_domain(rc, p, static_cast<size_t>(z - p));
		p = z;
	}
}

} // namespace diagnosis
