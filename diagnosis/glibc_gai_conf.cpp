// SPDX-License-Identifier: MIT
// gai.conf as glibc reads it: sysdeps/posix/getaddrinfo.c's gaiconf_init,
// in 2.36 and 2.41: the label and precedence tables (any line of a table
// replaces the whole of its defaults) and scopev4, and their lookup.

#include "conf_reading.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include "text.h"

namespace diagnosis {

namespace {

const prefix_entry default_labels[] = {
    {{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, 128, 0},
    {{{{0x20, 0x02}}}, 16, 2},
    {{{{0}}}, 96, 3},
    {{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}}}, 96, 4},
    {{{{0xfe, 0xc0}}}, 10, 5},
    {{{{0xfc}}}, 7, 6},
    {{{{0x20, 0x01}}}, 32, 7},
    {{{{0}}}, 0, 1},
};

const prefix_entry default_precedence[] = {
    {{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, 128, 50},
    {{{{0x20, 0x02}}}, 16, 30},
    {{{{0}}}, 96, 20},
    {{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}}}, 96, 10},
    {{{{0}}}, 0, 40},
};

bool valid_decimal(const char *s, unsigned long *v)
{
	char *end;
	errno = 0;
	const unsigned long x = decimal_ulong(s, &end);
	if (s == end || *end != '\0' || (x == static_cast<unsigned long>(-1) && errno == ERANGE))
		return false;
	*v = x;
	return true;
}

// Sorts entries by bits, most first, keeping the order of equals, as
// glibc's qsort (a merge sort) does.
void sort_prefixes(prefix_entry *e, int n)
{
	for (int i = 1; i < n; i++) {
		const prefix_entry x = e[i];
		int j = i;
		for (; j > 0 && e[j - 1].bits < x.bits; j--)
			e[j] = e[j - 1];
		e[j] = x;
	}
}

void add_prefix(prefix_entry *list, int *count, bool *nullbits, char *val1, const char *val2)
{
	unsigned long bits = 128, val;
	char *slash = strchr(val1, '/');
	if (slash != nullptr)
		*slash++ = '\0';
	in6_addr prefix;
	if (!pton6(val1, &prefix) || (slash != nullptr && !valid_decimal(slash, &bits)) || bits > 128 ||
	    !valid_decimal(val2, &val) || val > 0x7fffffff || *count >= max_prefixes - 1)
		return;
	list[*count].prefix = prefix;
	list[*count].bits = static_cast<unsigned>(bits);
	list[*count].val = static_cast<int>(val);
	(*count)++;
	*nullbits |= bits == 0;
}

} // namespace

void parse_gai_conf(const text_file &f, gai_conf *g)
{
	memset(g, 0, sizeof *g);
	bool label_null = false, prec_null = false, scope_null = false;
	char buf[conf_line_size];
	line_reader lines = lines_of(f);
	const char *line;
	size_t len;
	while (lines.next(&line, &len)) {
		as_string(line, len, buf, sizeof buf);
		char *hash = strchr(buf, '#');
		if (hash != nullptr)
			*hash = '\0';
		char *cp = buf;
		while (c_space(static_cast<unsigned char>(*cp)))
			cp++;
		char *cmd = cp;
		while (*cp != '\0' && !c_space(static_cast<unsigned char>(*cp)))
			cp++;
		const size_t cmdlen = static_cast<size_t>(cp - cmd);
		if (*cp != '\0')
			*cp++ = '\0';
		while (c_space(static_cast<unsigned char>(*cp)))
			cp++;
		char *val1 = cp;
		while (*cp != '\0' && !c_space(static_cast<unsigned char>(*cp)))
			cp++;
		if (cp == cmd)
			continue;
		if (*cp != '\0')
			*cp++ = '\0';
		while (c_space(static_cast<unsigned char>(*cp)))
			cp++;
		char *val2 = cp;
		while (*cp != '\0' && !c_space(static_cast<unsigned char>(*cp)))
			cp++;
		*cp = '\0';
		if (cmdlen == 5 && strcmp(cmd, "label") == 0) {
			add_prefix(g->labels, &g->label_count, &label_null, val1, val2);
		} else if (cmdlen == 10 && strcmp(cmd, "precedence") == 0) {
			add_prefix(g->precedence, &g->precedence_count, &prec_null, val1, val2);
		} else if (cmdlen == 7 && strcmp(cmd, "scopev4") == 0 && g->scope_count < max_prefixes - 1) {
			unsigned long bits = 32, val;
			char *slash = strchr(val1, '/');
			if (slash != nullptr)
				*slash++ = '\0';
			in6_addr p6;
			in_addr p4;
			unsigned long full = 0;
			in_addr_t low = 0;
			if (pton6(val1, &p6)) {
				bits = 128;
				const bool mapped = memcmp(p6.s6_addr, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
				if (!mapped || (slash != nullptr && !valid_decimal(slash, &bits)) || bits < 96 ||
				    bits > 128 || !valid_decimal(val2, &val) || val > 0x7fffffff)
					continue;
				full = bits;
				memcpy(&low, p6.s6_addr + 12, 4);
			} else if (pton4(val1, &p4) && (slash == nullptr || valid_decimal(slash, &bits)) &&
			           bits <= 32 && valid_decimal(val2, &val) && val <= 0x7fffffff) {
				full = bits + 96;
				low = p4.s_addr;
			} else {
				continue;
			}
			scope_entry &s = g->scopes[g->scope_count++];
			s.netmask = htonl(full != 96 ? 0xffffffffu << (128 - full) : 0);
			s.addr = low & s.netmask;
			s.scope = static_cast<int>(val);
			scope_null |= full == 96;
		}
	}
	g->own_labels = g->label_count > 0;
	g->own_precedence = g->precedence_count > 0;
	g->own_scopes = g->scope_count > 0;
	if (g->own_labels) {
		if (!label_null)
			g->labels[g->label_count++] = {in6_addr{}, 0, 1};
		sort_prefixes(g->labels, g->label_count);
	} else {
		memcpy(g->labels, default_labels, sizeof default_labels);
		g->label_count = static_cast<int>(sizeof default_labels / sizeof default_labels[0]);
	}
	if (g->own_precedence) {
		if (!prec_null)
			g->precedence[g->precedence_count++] = {in6_addr{}, 0, 40};
		sort_prefixes(g->precedence, g->precedence_count);
	} else {
		memcpy(g->precedence, default_precedence, sizeof default_precedence);
		g->precedence_count = static_cast<int>(sizeof default_precedence / sizeof default_precedence[0]);
	}
	if (g->own_scopes) {
		if (!scope_null)
			g->scopes[g->scope_count++] = {0, 0, 14};
		for (int i = 1; i < g->scope_count; i++) {
			const scope_entry x = g->scopes[i];
			int j = i;
			for (; j > 0 && ntohl(g->scopes[j - 1].netmask) < ntohl(x.netmask); j--)
				g->scopes[j] = g->scopes[j - 1];
			g->scopes[j] = x;
		}
	} else {
		g->scopes[0] = {htonl(0xa9fe0000u), htonl(0xffff0000u), 2};
		g->scopes[1] = {htonl(0x7f000000u), htonl(0xff000000u), 2};
		g->scopes[2] = {0, 0, 14};
		g->scope_count = 3;
	}
}

int gai_match(const prefix_entry *list, int count, const unsigned char *a6, int default_val)
{
	for (int i = 0; i < count; i++) {
		unsigned bits = list[i].bits;
		const unsigned char *mask = list[i].prefix.s6_addr, *val = a6;
		bool ok = true;
		while (bits >= 8) {
			if (*mask != *val) {
				ok = false;
				break;
			}
			mask++;
			val++;
			bits -= 8;
		}
		// A whole-byte prefix ends with its bytes, as at /128.
		if (ok && (bits == 0 || (*mask & (0xff00 >> bits)) == (*val & (0xff00 >> bits))))
			return list[i].val;
	}
	return default_val;
}

} // namespace diagnosis
