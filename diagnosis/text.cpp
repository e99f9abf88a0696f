// SPDX-License-Identifier: MIT
#include "text.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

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
	// No overlong form, no surrogate, nothing past U+10FFFF: what a
	// parser of JSON or of Prometheus' text refuses.
	const unsigned char lead = p[0], second = n > 1 ? p[1] : 0;
	const bool refused = (lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
	                     (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f);
	return refused ? 0 : n;
}

namespace {

// A sequence of UTF-8 as it comes, a byte at a time.
struct escaper {
	FILE *out;
	unsigned char seq[4];
	int have, need;
	bool used;
};

void escape_bytes(escaper *x, const unsigned char *p, int n)
{
	for (int i = 0; i < n; i++)
		fprintf(x->out, "\\x%02x", p[i]);
}

// Whether b may follow the sequence's bytes so far: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool continues(const escaper &x, unsigned char b)
{
	if ((b & 0xc0) != 0x80)
		return false;
	if (x.have != 1)
		return true;
	const unsigned char lead = x.seq[0];
	return lead == 0xe0 ? b >= 0xa0 : lead == 0xed ? b <= 0x9f : lead == 0xf0 ? b >= 0x90 : lead == 0xf4 ? b <= 0x8f : true;
}

void take(escaper *x, unsigned char b)
{
	if (x->have > 0 && !continues(*x, b)) {
		escape_bytes(x, x->seq, x->have);
		x->have = 0;
	}
	if (x->have == 0) {
		const int need = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 1;
		if (need == 1) {
			if ((b >= 0x20 && b < 0x7f) || b == '\n' || b == '\t')
				fputc(b, x->out);
			else
				escape_bytes(x, &b, 1);
			return;
		}
		x->need = need;
	}
	x->seq[x->have++] = b;
	if (x->have < x->need)
		return;
	// U+0080 to U+009F: C1 controls, which some terminals obey.
	if (x->seq[0] == 0xc2 && x->seq[1] <= 0x9f)
		escape_bytes(x, x->seq, x->have);
	else
		fwrite(x->seq, 1, static_cast<size_t>(x->have), x->out);
	x->have = 0;
}

ssize_t escaper_write(void *cookie, const char *buf, size_t size)
{
	escaper *x = static_cast<escaper *>(cookie);
	for (size_t i = 0; i < size; i++)
		take(x, static_cast<unsigned char>(buf[i]));
	return ferror(x->out) ? -1 : static_cast<ssize_t>(size);
}

int escaper_close(void *cookie)
{
	escaper *x = static_cast<escaper *>(cookie);
	escape_bytes(x, x->seq, x->have);
	x->have = 0;
	x->used = false;
	return fflush(x->out) == 0 ? 0 : EOF;
}

} // namespace

FILE *escaping(FILE *out)
{
	// Standard output's and standard error's, and room beside them.
	static escaper pool[4];
	escaper *x = pool;
	while (x < pool + sizeof pool / sizeof pool[0] && x->used)
		x++;
	if (x == pool + sizeof pool / sizeof pool[0])
		return out;
	*x = {out, {}, 0, 0, true};
	cookie_io_functions_t io = {nullptr, escaper_write, nullptr, escaper_close};
	FILE *f = fopencookie(x, "w", io);
	if (f == nullptr)
		x->used = false;
	return f != nullptr ? f : out;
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
		else if (*p < 0x20 || *p == 0x7f)
			fprintf(out, "\\u%04x", *p);
		else if (n == 2 && p[0] == 0xc2 && p[1] <= 0x9f) // a C1 control
			fprintf(out, "\\u%04x", p[1]);
		else
			fwrite(p, 1, n, out);
		p += n == 0 ? 1 : n;
	}
	fputc('"', out);
}

void json_words(FILE *out, const char *list)
{
	fputc('[', out);
	for (const char *at = list; *at != '\0';) {
		const size_t len = strcspn(at, " ");
		char word[word_max + 1];
		snprintf(word, sizeof word, "%.*s", static_cast<int>(len), at);
		fputs(at == list ? "" : ", ", out);
		json_escaped(out, word);
		at += len + (at[len] == ' ');
	}
	fputc(']', out);
}

bool starts_with(const char *s, const char *prefix)
{
	return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool starts_with(const char *at, const char *end, const char *prefix)
{
	const size_t len = strlen(prefix);
	return static_cast<size_t>(end - at) >= len && memcmp(at, prefix, len) == 0;
}

int dots_of(const char *name)
{
	int n = 0;
	for (; *name != '\0'; name++)
		n += *name == '.';
	return n;
}

const char *shown(const char *text, char *buf, size_t size)
{
	size_t n = 0;
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0' && n + 5 < size;
	     c++)
		n += static_cast<size_t>(*c >= 0x20 && *c < 0x7f ? snprintf(buf + n, size - n, "%c", *c)
		                                                 : snprintf(buf + n, size - n, "\\x%02x", *c));
	if (size > 0)
		buf[n] = '\0';
	return buf;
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
