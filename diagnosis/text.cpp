// SPDX-License-Identifier: MIT
#include "text.h"

#include <errno.h>
#include <limits.h>

namespace diagnosis {

int utf8_length(const unsigned char *p)
{
	const int n = p[0] < 0x80 ? 1 : p[0] >= 0xc2 && p[0] <= 0xdf ? 2
	                             : p[0] >= 0xe0 && p[0] <= 0xef ? 3
	                             : p[0] >= 0xf0 && p[0] <= 0xf4 ? 4
	                                                            : 0;
	for (int k = 1; k < n; k++)
		if ((p[k] & 0xc0) != 0x80)
			return 0;
	return n;
}

void json_escaped(FILE *out, const char *text)
{
	fputc('"', out);
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
		const int n = utf8_length(p);
		if (n == 0)
			fputs("\\ufffd", out);
		else if (*p == '"' || *p == '\\')
			fprintf(out, "\\%c", *p);
		else if (*p < 0x20)
			fprintf(out, "\\u%04x", *p);
		else
			fwrite(p, 1, n, out);
		p += n == 0 ? 1 : n;
	}
	fputc('"', out);
}

namespace {

struct digits {
	unsigned long long magnitude; // up to limit, where it stops
	bool negative, over;
};

// The digits at s and past its blanks and sign, up to limit; end past the
// last digit, or at s where there is none.
digits read_digits(const char *s, char **end, unsigned long long limit)
{
	digits d = {0, false, false};
	const char *p = s;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		p++;
	if (*p == '+' || *p == '-')
		d.negative = *p++ == '-';
	const char *first = p;
	for (; *p >= '0' && *p <= '9'; p++) {
		const unsigned k = static_cast<unsigned>(*p - '0');
		if (d.over || d.magnitude > (limit - k) / 10)
			d.over = true;
		else
			d.magnitude = d.magnitude * 10 + k;
	}
	if (end != nullptr)
		*end = const_cast<char *>(p == first ? s : p);
	if (d.over)
		errno = ERANGE;
	return d;
}

} // namespace

long decimal_long(const char *s, char **end)
{
	// The magnitude of LONG_MIN is one more than LONG_MAX's.
	const unsigned long long most = static_cast<unsigned long long>(LONG_MAX) + 1;
	digits d = read_digits(s, end, most);
	if (!d.negative && d.magnitude == most) {
		d.over = true;
		errno = ERANGE;
	}
	if (d.over)
		return d.negative ? LONG_MIN : LONG_MAX;
	return d.negative ? static_cast<long>(0 - d.magnitude) : static_cast<long>(d.magnitude);
}

unsigned long decimal_ulong(const char *s, char **end)
{
	const digits d = read_digits(s, end, ULONG_MAX);
	if (d.over)
		return ULONG_MAX;
	const unsigned long m = static_cast<unsigned long>(d.magnitude);
	return d.negative ? 0 - m : m;
}

unsigned long long decimal_ullong(const char *s, char **end)
{
	const digits d = read_digits(s, end, ULLONG_MAX);
	if (d.over)
		return ULLONG_MAX;
	return d.negative ? 0 - d.magnitude : d.magnitude;
}

} // namespace diagnosis
