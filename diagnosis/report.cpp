// SPDX-License-Identifier: MIT
// Reading a report of test_resolve_host back, line by line, in the order
// in which the program prints it; and matching it against causes.

#include "report.h"
#include "text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace diagnosis {

const case_spec cases[case_count] = {
	{"IPv4 localhost", true},  {"IPv6 localhost", true},  {"Any family localhost", true},
	{"Max results = 1", true}, {"Max results = 2", true}, {"Invalid hostname", false},
	{"Empty hostname", false}, {"google.com IPv4", true}, {"google.com IPv6", true},
	{"Numeric IPv4", true},    {"Numeric IPv6", true},
};

int case_index(const char *title)
{
	for (int i = 0; i < case_count; i++)
		if (strcmp(cases[i].title, title) == 0)
			return i;
	return -1;
}

namespace {

// The longest line a report holds: an address list of the whole buffer
// and the text around it.
constexpr size_t report_line_size = list_size + 64;

// The text of a report, a line at a time.
struct reader {
	const char *at;
	const char *end;
	int number;
	char line[report_line_size];
	parse_error *err;
};

bool fail(reader *rd, const char *format, ...)
{
	rd->err->line = rd->number;
	va_list ap;
	va_start(ap, format);
	vsnprintf(rd->err->what, sizeof rd->err->what, format, ap);
	va_end(ap);
	return false;
}

// Takes the next line into rd->line, without its line feed.
bool next_line(reader *rd, const char *what)
{
	rd->number++;
	if (rd->at == rd->end)
		return fail(rd, "the report ends where %s belongs: it is cut short", what);
	const char *nl = static_cast<const char *>(memchr(rd->at, '\n', rd->end - rd->at));
	if (nl == nullptr)
		return fail(rd, "the last line has no line feed: the report is cut short");
	const size_t len = nl - rd->at;
	if (len >= sizeof rd->line)
		return fail(rd, "a line longer than any that the program prints");
	memcpy(rd->line, rd->at, len);
	rd->line[len] = '\0';
	rd->at = nl + 1;
	return true;
}

bool expect_line(reader *rd, const char *want)
{
	if (!next_line(rd, want))
		return false;
	if (strcmp(rd->line, want) != 0)
		return fail(rd, "\"%s\" where \"%s\" belongs", rd->line, want);
	return true;
}

// One of two lines, a check's pass or its fail; a fail marks the case,
// and is a fault of resolve_host's.
bool expect_either(reader *rd, const char *pass, const char *failed, case_result *c)
{
	if (!next_line(rd, pass))
		return false;
	if (strcmp(rd->line, failed) == 0) {
		c->crossed = true;
		c->fault = true;
		return true;
	}
	if (strcmp(rd->line, pass) != 0)
		return fail(rd, "\"%s\" where \"%s\" or \"%s\" belongs", rd->line, pass, failed);
	return true;
}

// "Hostname: localhost, max_results: 10, family: AF_INET"; the name may
// hold anything, so the fields are found from the line's end.
bool read_parameters(reader *rd, case_result *c)
{
	static constexpr struct {
		const char *label;
		int family;
	} families[] = {{"AF_INET", AF_INET}, {"AF_INET6", AF_INET6}, {"AF_UNSPEC", AF_UNSPEC}};
	const char *head = "Hostname: ", *middle = ", max_results: ", *tail = ", family: ";
	char *max = nullptr, *family = nullptr;
	for (char *at = strstr(rd->line, middle); at != nullptr; at = strstr(at + 1, middle))
		max = at;
	if (!starts_with(rd->line, head) || max == nullptr || (family = strstr(max, tail)) == nullptr)
		return fail(rd, "no Hostname line");
	const size_t len = max - rd->line - strlen(head);
	if (len >= sizeof c->hostname)
		return fail(rd, "a host name longer than any that DNS allows");
	memcpy(c->hostname, rd->line + strlen(head), len);
	c->hostname[len] = '\0';
	c->max_results = static_cast<int>(decimal_long(max + strlen(middle), nullptr));
	for (const auto &f : families) {
		if (strcmp(family + strlen(tail), f.label) == 0) {
			c->family = f.family;
			return true;
		}
	}
	return fail(rd, "a family of no known name: \"%s\"", family + strlen(tail));
}

bool read_header(reader *rd, int i, case_result *c)
{
	if (!expect_line(rd, "") || !next_line(rd, "a case's title"))
		return false;
	const char *head = "--- Test: ", *tail = " ---";
	const size_t len = strlen(rd->line);
	if (!starts_with(rd->line, head) || len < strlen(head) + strlen(tail) ||
	    strcmp(rd->line + len - strlen(tail), tail) != 0)
		return fail(rd, "\"%s\" where the title of \"%s\" belongs", rd->line, cases[i].title);
	rd->line[len - strlen(tail)] = '\0';
	const char *title = rd->line + strlen(head);
	const int known = case_index(title);
	if (known < 0)
		return fail(rd, "a case \"%s\" that this diagnosis does not know: "
		                "a report from another version of the program?", title);
	if (known != i)
		return fail(rd, "the case \"%s\" where \"%s\" belongs: the cases are out of order",
		            title, cases[i].title);
	if (!next_line(rd, "a description") || !starts_with(rd->line, "Description: "))
		return fail(rd, "no Description line");
	return next_line(rd, "the parameters") && read_parameters(rd, c);
}

// "Result: FAILED (error code: -2, Name or service not known)"
bool read_failure(reader *rd, case_result *c)
{
	const char *head = "Result: FAILED (error code: ";
	char *end = nullptr;
	const long code = decimal_long(rd->line + strlen(head), &end);
	const size_t len = strlen(rd->line);
	if (end == rd->line + strlen(head) || !starts_with(end, ", ") || rd->line[len - 1] != ')')
		return fail(rd, "a failure line of no known form: \"%s\"", rd->line);
	rd->line[len - 1] = '\0';
	c->failed = true;
	c->code = static_cast<int>(code);
	snprintf(c->message, sizeof c->message, "%s", end + 2);
	return true;
}

bool read_checks(reader *rd, case_result *c)
{
	if (!expect_either(rd, "✓ No buffer overrun", "✗ Buffer overrun detected!", c) ||
	    !next_line(rd, "the number of addresses"))
		return false;
	if (!starts_with(rd->line, "  Number of IPs: "))
		return fail(rd, "\"%s\" where the number of addresses belongs", rd->line);
	return expect_either(rd, "✓ No double semicolons", "✗ Double semicolons found!", c) &&
	       expect_either(rd, "✓ Doesn't start/end with semicolon",
	                     "✗ Starts or ends with semicolon!", c);
}

bool read_case(reader *rd, int i, case_result *c)
{
	memset(c, 0, sizeof *c);
	if (!read_header(rd, i, c) || !next_line(rd, "the result"))
		return false;
	const bool expect = cases[i].expect_success;
	if (starts_with(rd->line, "Result: FAILED (error code: ")) {
		c->crossed = expect;
		return read_failure(rd, c) &&
		       expect_line(rd, expect ? "✗ Unexpected failure" : "✓ Expected failure");
	}
	if (strcmp(rd->line, "Result: SUCCESS") != 0)
		return fail(rd, "\"%s\" where the result belongs", rd->line);
	const char *head = "IP addresses: '";
	if (!next_line(rd, "the list"))
		return false;
	const size_t len = strlen(rd->line);
	if (!starts_with(rd->line, head) || len <= strlen(head) || rd->line[len - 1] != '\'')
		return fail(rd, "\"%s\" where the list belongs", rd->line);
	rd->line[len - 1] = '\0';
	snprintf(c->list, sizeof c->list, "%s", rd->line + strlen(head));
	if (!expect) {
		c->crossed = true;
		return expect_line(rd, "✗ Expected failure but got success");
	}
	return expect_line(rd, "✓ Expected success") && read_checks(rd, c);
}

bool read_summary(reader *rd)
{
	if (!expect_line(rd, "") || !expect_line(rd, "=== Test Suite Complete ==="))
		return false;
	char total[32];
	snprintf(total, sizeof total, "Total tests run: %d", case_count);
	if (!expect_line(rd, total) || !expect_line(rd, "") || !next_line(rd, "the note"))
		return false;
	if (!starts_with(rd->line, "Note: "))
		return fail(rd, "\"%s\" where the note belongs", rd->line);
	if (!expect_line(rd, last_line))
		return false;
	if (rd->at != rd->end) {
		rd->number++;
		return fail(rd, "more after the end of the report");
	}
	return true;
}

} // namespace

bool parse_report(const char *text, size_t size, report *r, parse_error *err)
{
	reader rd = {text, text + size, 0, "", err};
	if (const void *nul = memchr(text, '\0', size)) {
		for (const char *s = text; s != nul; s++)
			rd.number += *s == '\n';
		rd.number++;
		return fail(&rd, "a NUL byte: this is not a report, which is text");
	}
	if (!next_line(&rd, "the first line"))
		return false;
	if (strcmp(rd.line, banner) != 0)
		return fail(&rd, "not a report of test_resolve_host: it does not begin with its banner");
	for (int i = 0; i < case_count; i++)
		if (!read_case(&rd, i, &r->cases[i]))
			return false;
	return read_summary(&rd);
}

namespace {

// Whether the address text addr lies in the network "PREFIX/LEN".
bool in_network(const char *network, const char *addr)
{
	char prefix[INET6_ADDRSTRLEN];
	const char *slash = strchr(network, '/');
	if (slash == nullptr || static_cast<size_t>(slash - network) >= sizeof prefix)
		return false;
	memcpy(prefix, network, slash - network);
	prefix[slash - network] = '\0';
	const int bits = static_cast<int>(decimal_long(slash + 1, nullptr));
	unsigned char want[sizeof(in6_addr)], have[sizeof(in6_addr)];
	const int family = strchr(prefix, ':') != nullptr ? AF_INET6 : AF_INET;
	if ((family == AF_INET6) != (strchr(addr, ':') != nullptr) ||
	    inet_pton(family, prefix, want) != 1 || inet_pton(family, addr, have) != 1)
		return false;
	const int whole = bits / 8, rest = bits % 8;
	if (memcmp(want, have, whole) != 0)
		return false;
	const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
	return rest == 0 || (want[whole] & mask) == (have[whole] & mask);
}

// Whether one address of a list, len bytes at addr, fits one item of a
// pattern, len bytes at item.
bool fits(const char *item, size_t item_len, const char *addr, size_t addr_len)
{
	char a[INET6_ADDRSTRLEN], p[INET6_ADDRSTRLEN + 4];
	if (addr_len == 0 || addr_len >= sizeof a || item_len >= sizeof p)
		return false;
	memcpy(a, addr, addr_len);
	a[addr_len] = '\0';
	memcpy(p, item, item_len);
	p[item_len] = '\0';
	if (strcmp(p, "*") == 0)
		return true;
	if (strchr(p, '/') != nullptr)
		return in_network(p, a);
	return strcmp(p, a) == 0;
}

size_t span_of(const char *s)
{
	return strcspn(s, ";");
}

} // namespace

bool matches_list(const char *pattern, const char *list)
{
	const char *p = pattern, *l = list;
	for (;;) {
		size_t plen = span_of(p);
		const bool repeats = p[plen] == '\0' && plen > 0 && p[plen - 1] == '+';
		const size_t item_len = repeats ? plen - 1 : plen;
		const size_t llen = span_of(l);
		if (!fits(p, item_len, l, llen))
			return false;
		l += llen;
		if (repeats) {
			while (*l == ';') {
				l++;
				const size_t more = span_of(l);
				if (!fits(p, item_len, l, more))
					return false;
				l += more;
			}
			return true;
		}
		p += plen;
		if (*p == '\0' || *l == '\0')
			return *p == '\0' && *l == '\0';
		p++;
		l++;
	}
}

namespace {

bool code_among(int code, const char *codes)
{
	for (const char *s = codes; *s != '\0';) {
		char *end = nullptr;
		const long c = decimal_long(s, &end);
		if (end == s)
			return false;
		if (c == code)
			return true;
		s = end;
	}
	return false;
}

bool case_shows(const condition &cond, const case_result &c)
{
	switch (cond.kind) {
	case outcome::fails:
		return c.failed && code_among(c.code, cond.arg);
	case outcome::succeeds:
		return !c.failed;
	case outcome::lists:
		return !c.failed && matches_list(cond.arg, c.list);
	}
	return false;
}

} // namespace

bool shows(const cause &c, const report &r)
{
	for (const condition &cond : c.shows) {
		for (int k = 0; cond.cases[k] != nullptr; k++) {
			const int i = case_index(cond.cases[k]);
			if (i < 0 || !case_shows(cond, r.cases[i]))
				return false;
		}
	}
	return true;
}

bool narrows(const cause &narrow, const cause &broad)
{
	for (int i = 0; narrow.narrows[i] != nullptr; i++)
		if (strcmp(narrow.narrows[i], broad.name) == 0)
			return true;
	return false;
}

} // namespace diagnosis
