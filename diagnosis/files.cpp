// SPDX-License-Identifier: MIT
// The files of a lookup, read safely: never blocking, never past a bound,
// nothing but a regular file, with why where one cannot be read; what a
// file and a value of it are, in words; and addresses' texts as each C
// library's inet_aton and inet_pton take them.

#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conf_reading.h"
#include "text.h"

namespace diagnosis {

namespace {

const char *kind_of(mode_t mode)
{
	if (S_ISFIFO(mode))
		return "a FIFO";
	if (S_ISCHR(mode))
		return "a character device";
	if (S_ISBLK(mode))
		return "a block device";
	if (S_ISDIR(mode))
		return "a folder";
	if (S_ISSOCK(mode))
		return "a socket";
	return "no regular file";
}

// strtoul(text, end, 0) for digits, as both libraries' inet_aton call it:
// 0x hexadecimal, 0 octal, else decimal, saturating past 32 bits.
unsigned long long parse_number(const char *s, const char **end)
{
	int base = 10;
	const char *p = s;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
	    ((p[2] >= '0' && p[2] <= '9') || ((p[2] | 32) >= 'a' && (p[2] | 32) <= 'f'))) {
		base = 16;
		p += 2;
	} else if (p[0] == '0') {
		base = 8;
	}
	unsigned long long v = 0;
	for (;; p++) {
		int d;
		if (*p >= '0' && *p <= '9')
			d = *p - '0';
		else if (base == 16 && (*p | 32) >= 'a' && (*p | 32) <= 'f')
			d = (*p | 32) - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
		if (v > 0xffffffffffULL)
			v = 0xffffffffffULL;
	}
	*end = p;
	return v;
}

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	const int l = c | 32;
	return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

bool pton4_range(const char *src, const char *end, unsigned char *dst)
{
	int saw_digit = 0, octets = 0;
	unsigned char tmp[4], *tp = tmp;
	*tp = 0;
	while (src < end) {
		const char ch = *src++;
		if (ch >= '0' && ch <= '9') {
			const unsigned v = *tp * 10u + static_cast<unsigned>(ch - '0');
			if (saw_digit && *tp == 0)
				return false;
			if (v > 255)
				return false;
			*tp = static_cast<unsigned char>(v);
			if (!saw_digit) {
				if (++octets > 4)
					return false;
				saw_digit = 1;
			}
		} else if (ch == '.' && saw_digit) {
			if (octets == 4)
				return false;
			*++tp = 0;
			saw_digit = 0;
		} else {
			return false;
		}
	}
	if (octets < 4)
		return false;
	memcpy(dst, tmp, 4);
	return true;
}

} // namespace

void read_text_file(const char *path, char *buf, size_t size, text_file *f)
{
	memset(f, 0, sizeof *f);
	f->path = path;
	f->bytes = buf;
	buf[0] = '\0';
	struct stat st;
	if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && stat(path, &st) != 0 && errno == ENOENT) {
		const ssize_t n = readlink(path, f->target, sizeof f->target - 1);
		f->target[n > 0 ? n : 0] = '\0';
		f->state = file_state::dangling;
		f->error = ENOENT;
		return;
	}
	// O_NONBLOCK: a FIFO opens at once, where the libraries' fopen blocks.
	const fd_owner fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	if (fd.get() < 0) {
		f->error = errno;
		f->state = errno == ENOENT || errno == ENOTDIR ? file_state::missing
		           : errno == EACCES || errno == EPERM ? file_state::unreadable
		                                               : file_state::failed;
		// A socket opens for no one (ENXIO); what it is, for the words,
		// and who may read a file that this user may not.
		if (f->state != file_state::missing && stat(path, &st) == 0) {
			f->kind = f->error == ENXIO ? kind_of(st.st_mode) : nullptr;
			f->stat_known = true;
			f->mode = st.st_mode & 07777;
			f->uid = st.st_uid;
		}
		return;
	}
	if (fstat(fd.get(), &st) != 0) {
		f->error = errno;
		f->state = file_state::failed;
		return;
	}
	f->stat_known = true;
	f->mode = st.st_mode & 07777;
	f->uid = st.st_uid;
	if (!S_ISREG(st.st_mode)) {
		f->state = file_state::not_regular;
		f->kind = kind_of(st.st_mode);
		return;
	}
	size_t got = 0;
	while (got + 1 < size) {
		const ssize_t n = read(fd.get(), buf + got, size - 1 - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			f->error = errno;
			f->state = file_state::failed;
			buf[got] = '\0';
			return;
		}
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	char extra;
	f->cut = got + 1 >= size && read(fd.get(), &extra, 1) == 1;
	buf[got] = '\0';
	f->size = got;
	f->state = file_state::read;
}

bool opens(const text_file &f)
{
	return f.state == file_state::read || f.state == file_state::not_regular;
}

void shown_bytes(const char *bytes, size_t len, char *out, size_t size)
{
	size_t n = 0;
	for (size_t k = 0; k < len && n + 5 < size; k++) {
		const unsigned char c = static_cast<unsigned char>(bytes[k]);
		if (c >= 0x20 && c < 0x7f && c != '\\')
			out[n++] = static_cast<char>(c);
		else
			n += static_cast<size_t>(snprintf(out + n, size - n, "\\x%02X", c));
	}
	out[n] = '\0';
}

void origin_words(const value_origin &o, const char *path, char *out, size_t size)
{
	switch (o.kind) {
	case value_from::line:
		snprintf(out, size, "line %d of %s", o.line, path);
		return;
	case value_from::variable:
		snprintf(out, size, "%s", o.variable != nullptr ? o.variable : "a variable");
		return;
	case value_from::hostname:
		snprintf(out, size, "the machine's own name");
		return;
	case value_from::fallback:
		break;
	}
	snprintf(out, size, "the library's default");
}

void file_words(const text_file &f, char *out, size_t size)
{
	// A socket fails to open, and is named by what it is.
	if (f.kind != nullptr && f.state != file_state::read) {
		snprintf(out, size, "is %s", f.kind);
		return;
	}
	switch (f.state) {
	case file_state::read:
		snprintf(out, size, "is read");
		return;
	case file_state::missing:
		snprintf(out, size, "is not there");
		return;
	case file_state::dangling:
		snprintf(out, size, "links to %s, which is not there", f.target);
		return;
	case file_state::unreadable:
		if (f.stat_known) {
			snprintf(out, size, "cannot be read by this user (%s; mode %03o, owned by uid %u%s)", strerror(f.error),
			         f.mode, f.uid, f.uid == 0 ? ", root" : "");
			return;
		}
		[[fallthrough]];
	case file_state::not_regular:
	case file_state::failed:
		snprintf(out, size, "cannot be read (%s)", strerror(f.error));
		return;
	}
	snprintf(out, size, "cannot be read");
}

bool glibc_inet_aton_exact(const char *cp, in_addr *addr)
{
	static const unsigned long long max[4] = {0xffffffff, 0xffffff, 0xffff, 0xff};
	unsigned char bytes[4] = {0, 0, 0, 0};
	int parts = 0;
	unsigned long long val = 0;
	bool digit = false;
	for (;;) {
		if (!is_digit(*cp))
			return false;
		const char *end;
		val = parse_number(cp, &end);
		if (val > 0xffffffffULL)
			return false;
		digit = cp != end;
		cp = end;
		if (*cp != '.')
			break;
		if (parts > 2 || val > 0xff)
			return false;
		bytes[parts++] = static_cast<unsigned char>(val);
		cp++;
	}
	if (*cp != '\0' || !digit || val > max[parts])
		return false;
	const in_addr_t word = static_cast<in_addr_t>(bytes[0]) << 24 | static_cast<in_addr_t>(bytes[1]) << 16 |
	                       static_cast<in_addr_t>(bytes[2]) << 8 | static_cast<in_addr_t>(bytes[3]);
	addr->s_addr = htonl(word | static_cast<in_addr_t>(val));
	return true;
}

bool musl_inet_aton(const char *s, in_addr *dest)
{
	unsigned long long a[4] = {0, 0, 0, 0};
	int i;
	for (i = 0; i < 4; i++) {
		const char *z;
		if (!is_digit(*s))
			return false;
		a[i] = parse_number(s, &z);
		if (z == s || (*z != '\0' && *z != '.'))
			return false;
		if (*z == '\0')
			break;
		s = z + 1;
	}
	if (i == 4)
		return false;
	switch (i) {
	case 0:
		a[1] = a[0] & 0xffffff;
		a[0] >>= 24;
		[[fallthrough]];
	case 1:
		a[2] = a[1] & 0xffff;
		a[1] >>= 16;
		[[fallthrough]];
	case 2:
		a[3] = a[2] & 0xff;
		a[2] >>= 8;
	}
	unsigned char d[4];
	for (i = 0; i < 4; i++) {
		if (a[i] > 255)
			return false;
		d[i] = static_cast<unsigned char>(a[i]);
	}
	memcpy(&dest->s_addr, d, 4);
	return true;
}

int musl_ipv6_literal(const char *text, in6_addr *a, unsigned *scope)
{
	char tmp[64];
	const char *p = strchr(text, '%');
	const char *address = text;
	if (p != nullptr && p - text < 64) {
		memcpy(tmp, text, static_cast<size_t>(p - text));
		tmp[p - text] = '\0';
		address = tmp;
	}
	if (!pton6(address, a))
		return 0;
	unsigned long long id = 0;
	*scope = 0;
	if (p == nullptr)
		return 1;
	char *z = const_cast<char *>(p);
	if (is_digit(p[1]))
		id = decimal_ullong(p + 1, &z);
	if (*z != '\0') {
		const bool link_local = a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80;
		const bool mc_local = a->s6_addr[0] == 0xff && (a->s6_addr[1] & 0xf) == 2;
		id = link_local || mc_local ? if_nametoindex(p + 1) : 0;
		if (id == 0)
			return -1;
	}
	if (id > 0xffffffffULL)
		return -2;
	*scope = static_cast<unsigned>(id);
	return 1;
}

bool pton4(const char *text, in_addr *a)
{
	return pton4_range(text, text + strlen(text), reinterpret_cast<unsigned char *>(&a->s_addr));
}

bool pton6(const char *src, in6_addr *a)
{
	const char *const end = src + strlen(src);
	unsigned char tmp[16], *tp = tmp, *endp = tmp + 16, *colonp = nullptr;
	memset(tmp, 0, sizeof tmp);
	if (src == end)
		return false;
	if (*src == ':') {
		++src;
		if (src == end || *src != ':')
			return false;
	}
	const char *curtok = src;
	size_t xdigits = 0;
	unsigned val = 0;
	while (src < end) {
		const char ch = *src++;
		const int digit = hex_value(ch);
		if (digit >= 0) {
			if (xdigits == 4)
				return false;
			val = val << 4 | static_cast<unsigned>(digit);
			++xdigits;
			continue;
		}
		if (ch == ':') {
			curtok = src;
			if (xdigits == 0) {
				if (colonp != nullptr)
					return false;
				colonp = tp;
				continue;
			}
			if (src == end || tp + 2 > endp)
				return false;
			*tp++ = static_cast<unsigned char>(val >> 8);
			*tp++ = static_cast<unsigned char>(val);
			xdigits = 0;
			val = 0;
			continue;
		}
		if (ch == '.' && tp + 4 <= endp && pton4_range(curtok, end, tp)) {
			tp += 4;
			xdigits = 0;
			break;
		}
		return false;
	}
	if (xdigits > 0) {
		if (tp + 2 > endp)
			return false;
		*tp++ = static_cast<unsigned char>(val >> 8);
		*tp++ = static_cast<unsigned char>(val);
	}
	if (colonp != nullptr) {
		if (tp == endp)
			return false;
		const size_t n = static_cast<size_t>(tp - colonp);
		memmove(endp - n, colonp, n);
		memset(colonp, 0, static_cast<size_t>(endp - n - colonp));
		tp = endp;
	}
	if (tp != endp)
		return false;
	memcpy(a->s6_addr, tmp, 16);
	return true;
}

long server_share_s(const resolv_conf &rc, int ns)
{
	long seconds = rc.timeout_s > 0 ? static_cast<long>(rc.timeout_s) << ns : 0;
	if (ns > 0)
		seconds /= rc.server_count;
	return seconds > 0 ? seconds : 1;
}

long lookups_bound_ms(const resolv_conf &rc, int cases, bool through_resolve)
{
	const long names = rc.search_count + rc.search_dropped + 1;
	const int servers = rc.server_count > 0 ? rc.server_count : 1;
	const long attempts = rc.attempts > 0 ? rc.attempts : 1;
	long round_s = 0;
	for (int ns = 0; ns < servers; ns++)
		round_s += server_share_s(rc, ns);
	const long lookup_ms = names * attempts * round_s * 1000 * 2;
	return cases * (lookup_ms + (through_resolve ? resolved_query_ms : 0));
}

} // namespace diagnosis
