// SPDX-License-Identifier: MIT
// resolv.conf as glibc reads it: resolv/res_init.c's __res_vinit and its
// helpers (res_setoptions, the nameserver, search, domain and sortlist
// lines), in 2.36 and 2.41, which reads "-option" and strict-error, with
// LOCALDOMAIN and RES_OPTIONS over the file.  Each function follows the
// part of res_init.c that it is named after: read it beside the source.

#include "conf_reading.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

namespace diagnosis {

namespace {

bool glibc_match(const char *line, const char *keyword)
{
	const size_t n = strlen(keyword);
	return strncmp(line, keyword, n) == 0 && (line[n] == ' ' || line[n] == '\t');
}

// glibc's search list, from a search line (past its blanks) or from
// LOCALDOMAIN: the text up to the first blank is the first domain, empty
// as it may be, and each word after blanks another; '\n' ends it.
void glibc_search_words(resolv_conf *rc, const char *cp)
{
	rc->search_count = 0;
	rc->search_dropped = 0;
	const char *start = cp;
	bool in_name = true;
	for (const char *p = cp;; p++) {
		if (*p == '\0' || *p == '\n') {
			if (in_name)
				add_domain(rc, start, static_cast<size_t>(p - start));
			return;
		}
		if (*p == ' ' || *p == '\t') {
			if (in_name)
				add_domain(rc, start, static_cast<size_t>(p - start));
			in_name = false;
		} else if (!in_name) {
			start = p;
			in_name = true;
		}
	}
}

long glibc_strtol(const char *s)
{
	return decimal_long(s, nullptr);
}

// glibc's res_setoptions: words apart by blanks, each matched by its
// prefix, the numbers clamped.
void glibc_options(resolv_conf *rc, const char *cp, bool new_options, int line)
{
	static const struct {
		const char *name;
		unsigned long flag;
		bool new_only;
	} options[] = {
	    {"rotate", res_option::rotate, false},
	    {"edns0", res_option::use_edns0, false},
	    {"single-request-reopen", res_option::single_request_reopen, false},
	    {"single-request", res_option::single_request, false},
	    {"no_tld_query", res_option::no_tld_query, false},
	    {"no-tld-query", res_option::no_tld_query, false},
	    {"no-reload", 0x02000000, false},
	    {"use-vc", res_option::use_vc, false},
	    {"trust-ad", res_option::trust_ad, false},
	    {"no-aaaa", res_option::no_aaaa, false},
	    {"strict-error", res_option::strict_error, true},
	};
	while (*cp != '\0') {
		while (*cp == ' ' || *cp == '\t')
			cp++;
		const size_t wl = strcspn(cp, " \t\n");
		if (strncmp(cp, "ndots:", 6) == 0) {
			const long i = glibc_strtol(cp + 6);
			rc->ndots = static_cast<unsigned>(i <= 15 ? i : 15);
			rc->ndots_origin = origin_at(line, "RES_OPTIONS", cp, wl);
		} else if (strncmp(cp, "timeout:", 8) == 0) {
			const long i = glibc_strtol(cp + 8);
			rc->timeout_s = static_cast<int>(i <= 30 ? i : 30);
			rc->timeout_origin = origin_at(line, "RES_OPTIONS", cp, wl);
		} else if (strncmp(cp, "attempts:", 9) == 0) {
			const long i = glibc_strtol(cp + 9);
			rc->attempts = static_cast<int>(i <= 5 ? i : 5);
			rc->attempts_origin = origin_at(line, "RES_OPTIONS", cp, wl);
		} else {
			const bool negate = new_options && *cp == '-';
			const char *word = cp + negate;
			bool known = false;
			for (const auto &o : options) {
				if ((o.new_only && !new_options) || strncmp(word, o.name, strlen(o.name)) != 0)
					continue;
				if (negate)
					rc->options &= ~o.flag;
				else
					rc->options |= o.flag;
				set_option_origin(rc, o.flag, o.name, negate, origin_at(line, "RES_OPTIONS", cp, wl));
				known = true;
				break;
			}
			if (!known && wl > 0 && line > 0)
				note(rc, line, "options %.*s: no option that glibc knows, and it ignores it",
				     static_cast<int>(wl < 60 ? wl : 60), cp);
		}
		while (*cp != '\0' && *cp != ' ' && *cp != '\t')
			cp++;
	}
}

// A nameserver line's address as glibc reads it: up to a blank or the
// line's end, IPv4 by inet_aton, else IPv6 with a scope after '%'.
void glibc_nameserver(resolv_conf *rc, char *cp, int line)
{
	while (*cp == ' ' || *cp == '\t')
		cp++;
	cp[strcspn(cp, " \t\n")] = '\0';
	in_addr a;
	sockaddr_storage ss;
	socklen_t len;
	char shown[64];
	snprintf(shown, sizeof shown, "%.*s", static_cast<int>(sizeof shown - 1), cp);
	if (*cp != '\0' && glibc_inet_aton_exact(cp, &a)) {
		ipv4_server(a, &ss, &len);
		keep_server(rc, ss, len, shown, line);
		return;
	}
	char *scope = strchr(cp, '%');
	if (scope != nullptr)
		*scope = '\0';
	in6_addr a6;
	if (*cp != '\0' && pton6(cp, &a6)) {
		unsigned id = 0;
		if (scope != nullptr) {
			// __inet6_scopeid_pton: an interface's name for a link-local
			// address, else a number; else EINVAL, which glibc ignores.
			const bool link_local = a6.s6_addr[0] == 0xfe && (a6.s6_addr[1] & 0xc0) == 0x80;
			const bool mc_local = a6.s6_addr[0] == 0xff && ((a6.s6_addr[1] & 0xf) == 1 || (a6.s6_addr[1] & 0xf) == 2);
			bool read = false;
			if (link_local || mc_local) {
				id = if_nametoindex(scope + 1);
				read = id != 0;
			}
			if (!read && is_digit(scope[1])) {
				char *end;
				const unsigned long long n = decimal_ullong(scope + 1, &end);
				if (*end == '\0' && n <= 0xffffffffULL) {
					id = static_cast<unsigned>(n);
					read = true;
				}
			}
			if (!read)
				rc->errno_after = EINVAL;
		}
		ipv6_server(a6, id, &ss, &len);
		keep_server(rc, ss, len, shown, line);
		return;
	}
	char seen[128];
	shown_bytes(shown, strlen(shown), seen, sizeof seen);
	note(rc, line, "nameserver %s: no address glibc reads, so it asks no server of this line", seen);
	keep_unread(rc, shown, line);
}

// glibc reads every entry of the line and keeps the first ten; at a byte
// that neither ends an entry's address nor the line (a mask's '/' first,
// a CR, a byte past ASCII) it reads nothing and tries again for ever.
void glibc_sortlist(resolv_conf *rc, char *cp, int line)
{
	const auto is_mask = [](char c) { return c == '/' || c == '&'; };
	for (;;) {
		while (*cp == ' ' || *cp == '\t')
			cp++;
		if (*cp == '\0' || *cp == '\n' || *cp == ';')
			break;
		char *net = cp;
		while (*cp != '\0' && !is_mask(*cp) && *cp != ';' &&
		       static_cast<unsigned char>(*cp) < 0x80 && !c_space(static_cast<unsigned char>(*cp)))
			cp++;
		if (cp == net) {
			rc->init_loops_line = line;
			note(rc, line, "sortlist: at a byte 0x%02x glibc's res_init reads nothing and tries again for ever: "
			               "every lookup of a name hangs",
			     static_cast<unsigned char>(*cp));
			return;
		}
		char separator = *cp;
		*cp = '\0';
		in_addr a;
		if (glibc_inet_aton_exact(net, &a)) {
			sort_entry e;
			e.addr = a;
			const in_addr_t host = ntohl(a.s_addr);
			in_addr_t natural = (host & 0x80000000u) == 0   ? 0xff000000u
			                    : (host & 0xc0000000u) == 0x80000000u ? 0xffff0000u
			                                                        : 0xffffff00u;
			e.mask = htonl(natural);
			if (is_mask(separator)) {
				*cp++ = separator;
				net = cp;
				while (*cp != '\0' && *cp != ';' && static_cast<unsigned char>(*cp) < 0x80 &&
				       !c_space(static_cast<unsigned char>(*cp)))
					cp++;
				separator = *cp;
				*cp = '\0';
				in_addr m;
				if (glibc_inet_aton_exact(net, &m))
					e.mask = m.s_addr;
			}
			if (rc->sort_count < static_cast<int>(sizeof rc->sortlist / sizeof rc->sortlist[0]))
				rc->sortlist[rc->sort_count++] = e;
		}
		*cp = separator;
		if (*cp == '\0')
			break;
	}
}

} // namespace

void parse_resolv_glibc(const text_file &f, bool new_options, const char *localdomain,
                        const char *res_options, const char *hostname, resolv_conf *rc)
{
	start_conf(rc, true);
	// fopen's error, which res_init ignores and leaves in errno.
	if (f.state != file_state::read)
		rc->errno_after = f.error;
	char buf[conf_line_size];
	bool haveenv = false;
	if (localdomain != nullptr) {
		haveenv = true;
		glibc_search_words(rc, localdomain);
		rc->search_origin = origin_at(0, "LOCALDOMAIN");
	}
	line_reader lines = lines_of(f);
	const char *line;
	size_t len;
	while (lines.next(&line, &len)) {
		as_string(line, len, buf, sizeof buf);
		if (memchr(line, '\0', len) != nullptr)
			note(rc, lines.number, "a NUL byte: glibc reads the line up to it alone");
		if (buf[0] == ';' || buf[0] == '#')
			continue;
		if (glibc_match(buf, "domain")) {
			if (haveenv)
				continue;
			char *cp = buf + 6;
			while (*cp == ' ' || *cp == '\t')
				cp++;
			if (*cp == '\0' || *cp == '\n')
				continue;
			rc->search_count = 0;
			rc->search_dropped = 0;
			add_domain(rc, cp, strcspn(cp, " \t\n"));
			rc->search_origin = origin_at(lines.number, nullptr);
			continue;
		}
		if (glibc_match(buf, "search")) {
			if (haveenv)
				continue;
			char *cp = buf + 6;
			while (*cp == ' ' || *cp == '\t')
				cp++;
			if (*cp == '\0' || *cp == '\n')
				continue;
			glibc_search_words(rc, cp);
			rc->search_origin = origin_at(lines.number, nullptr);
			continue;
		}
		if (glibc_match(buf, "nameserver")) {
			glibc_nameserver(rc, buf + 10, lines.number);
			continue;
		}
		if (glibc_match(buf, "sortlist")) {
			glibc_sortlist(rc, buf + 8, lines.number);
			continue;
		}
		if (glibc_match(buf, "options")) {
			glibc_options(rc, buf + 7, new_options, lines.number);
			continue;
		}
		const size_t shown = strcspn(buf, "\n");
		if (shown > 0 && !c_space(static_cast<unsigned char>(buf[0])))
			note(rc, lines.number, "\"%.*s\": no line that glibc reads, and it skips it",
			     static_cast<int>(shown < 60 ? shown : 60), buf);
	}
	if (rc->server_count == 0)
		set_default_server(rc);
	if (rc->search_count == 0 && hostname != nullptr) {
		const char *dot = strchr(hostname, '.');
		if (dot != nullptr) {
			add_domain(rc, dot + 1, strlen(dot + 1));
			rc->search_from_hostname = true;
			rc->search_origin = {};
			rc->search_origin.kind = value_from::hostname;
		}
	}
	if (res_options != nullptr)
		glibc_options(rc, res_options, new_options, 0);
	// res_state keeps ndots in four bits.
	rc->ndots &= 15;
}

} // namespace diagnosis
