// SPDX-License-Identifier: MIT
// The files of a lookup, read safely and parsed as each C library parses
// them.  Every parser here follows its library's code, line by line, so
// that the lines the library takes and skips are the ones this takes and
// skips: read the library's sources before changing one.

#include "files.h"
#include "text.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

void note(resolv_conf *rc, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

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

// One line of a file as fgets or getline hands it over: its bytes up to
// and with its line feed, NULs among them.
struct line_reader {
	const char *at, *end;
	int number;

	// The next line (start, and length with its line feed); false at the
	// end.  At most max bytes, as fgets into a buffer of max + 1 bytes.
	bool next(const char **line, size_t *len, size_t max = static_cast<size_t>(-1))
	{
		if (at >= end)
			return false;
		const size_t left = static_cast<size_t>(end - at);
		const size_t room = left < max ? left : max;
		const char *nl = static_cast<const char *>(memchr(at, '\n', room));
		*len = nl != nullptr ? static_cast<size_t>(nl - at) + 1 : room;
		*line = at;
		at += *len;
		number++;
		return true;
	}
};

// A line as a C string: its bytes copied into buf, up to the first NUL,
// which string functions stop at.
void as_string(const char *line, size_t len, char *buf, size_t size)
{
	const size_t n = len < size - 1 ? len : size - 1;
	memcpy(buf, line, n);
	buf[n] = '\0';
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

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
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

// The origin of a value set on line (0: by the variable given).
value_origin origin_at(int line, const char *variable, const char *written = "", size_t written_len = 0)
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

void set_server(name_server *s, const sockaddr_storage &addr, socklen_t len, const char *text, int line)
{
	s->addr = addr;
	s->addr_len = len;
	snprintf(s->text, sizeof s->text, "%s", text);
	s->line = line;
}

// A server parsed: among the three that the library asks, else past them.
void keep_server(resolv_conf *rc, const sockaddr_storage &addr, socklen_t len, const char *text, int line)
{
	rc->servers_parsed++;
	if (rc->server_count < library_max_servers)
		set_server(&rc->servers[rc->server_count++], addr, len, text, line);
	else if (rc->beyond_count < max_parsed_servers)
		set_server(&rc->beyond[rc->beyond_count++], addr, len, text, line);
}

bool ipv4_server(const in_addr &a, sockaddr_storage *ss, socklen_t *len);
void ipv6_server(const in6_addr &a, unsigned scope, sockaddr_storage *ss, socklen_t *len);

// A nameserver line's text that the library could not read, kept where
// it holds an address once a trailing CR, a port (":53", "[...]:53") or a
// scope is dropped.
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

bool glibc_match(const char *line, const char *keyword)
{
	const size_t n = strlen(keyword);
	return strncmp(line, keyword, n) == 0 && (line[n] == ' ' || line[n] == '\t');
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

void start_conf(resolv_conf *rc, bool glibc)
{
	memset(rc, 0, sizeof *rc);
	rc->glibc = glibc;
	rc->ndots = 1;
	rc->timeout_s = 5;
	rc->attempts = 2;
	rc->options = res_option::recurse | res_option::defnames | res_option::dnsrch;
}

constexpr size_t conf_line_size = 64 * 1024;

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
	line_reader lines = {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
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

void parse_resolv_musl(const text_file &f, resolv_conf *rc)
{
	start_conf(rc, false);
	// fgets into 256 bytes: a line of 255 bytes or more is dropped whole.
	constexpr size_t line_max = 255;
	line_reader lines = {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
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
			char tmp[64];
			char *pct = strchr(p, '%');
			const char *name = p;
			if (pct != nullptr && pct - p < 64) {
				memcpy(tmp, p, static_cast<size_t>(pct - p));
				tmp[pct - p] = '\0';
				name = tmp;
			}
			in6_addr a6;
			if (!pton6(name, &a6)) {
				char seen[128];
				shown_bytes(shown, strlen(shown), seen, sizeof seen);
				note(rc, lines.number, "nameserver %s: no address musl reads, so it asks no server of this line",
				     seen);
				keep_unread(rc, shown, lines.number);
				continue;
			}
			unsigned long long scope = 0;
			if (pct != nullptr) {
				char *end = pct;
				if (is_digit(pct[1]))
					scope = decimal_ullong(pct + 1, &end);
				if (*end != '\0') {
					const bool link_local = a6.s6_addr[0] == 0xfe && (a6.s6_addr[1] & 0xc0) == 0x80;
					const bool mc_local = a6.s6_addr[0] == 0xff && (a6.s6_addr[1] & 0xf) == 2;
					scope = link_local || mc_local ? if_nametoindex(pct + 1) : 0;
					if (scope == 0) {
						note(rc, lines.number, "nameserver %s: a scope that musl cannot read", shown);
						continue;
					}
				}
				if (scope > 0xffffffffULL)
					continue;
			}
			ipv6_server(a6, static_cast<unsigned>(scope), &ss, &sl);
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

nss_action action_on(const nss_service &s, nss_status st)
{
	return s.on[static_cast<int>(st) + 2];
}

namespace {

void service_defaults(nss_service *s)
{
	for (nss_action &a : s->on)
		a = nss_action::cont;
	s->on[static_cast<int>(nss_status::success) + 2] = nss_action::ret;
}

void set_action(nss_service *s, nss_status st, nss_action a)
{
	s->on[static_cast<int>(st) + 2] = a;
}

bool ci_prefix(const char *p, size_t n, const char *word)
{
	return strlen(word) == n && strncasecmp(p, word, n) == 0;
}

// glibc's nss_action_parse: sources, each with actions in brackets; false
// where the line cannot be parsed.
bool parse_services(const char *line, nsswitch_conf *n)
{
	n->count = 0;
	for (;;) {
		while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
			line++;
		if (*line == '\0')
			return true;
		const char *name = line;
		while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '[')
			line++;
		if (name == line)
			return true;
		nss_service s;
		const size_t len = static_cast<size_t>(line - name);
		snprintf(s.name, sizeof s.name, "%.*s", static_cast<int>(len < sizeof s.name ? len : sizeof s.name - 1), name);
		service_defaults(&s);
		while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
			line++;
		if (*line == '[') {
			line++;
			while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
				line++;
			do {
				const bool negate = *line == '!';
				line += negate;
				const char *st = line;
				while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '=' && *line != ']')
					line++;
				const size_t sl = static_cast<size_t>(line - st);
				nss_status status;
				if (ci_prefix(st, sl, "SUCCESS"))
					status = nss_status::success;
				else if (ci_prefix(st, sl, "UNAVAIL"))
					status = nss_status::unavail;
				else if (ci_prefix(st, sl, "NOTFOUND"))
					status = nss_status::notfound;
				else if (ci_prefix(st, sl, "TRYAGAIN"))
					status = nss_status::tryagain;
				else
					return false;
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
				if (*line != '=')
					return false;
				line++;
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
				const char *ac = line;
				while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '=' && *line != ']')
					line++;
				const size_t al = static_cast<size_t>(line - ac);
				nss_action action;
				if (ci_prefix(ac, al, "RETURN"))
					action = nss_action::ret;
				else if (ci_prefix(ac, al, "CONTINUE"))
					action = nss_action::cont;
				else if (ci_prefix(ac, al, "MERGE"))
					action = nss_action::merge;
				else
					return false;
				if (negate) {
					const nss_action keep = action_on(s, status);
					for (nss_action &a : s.on)
						a = action;
					set_action(&s, status, keep);
				} else {
					set_action(&s, status, action);
				}
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
			} while (*line != ']' && *line != '\0');
			if (*line == '\0')
				return false;
			line++;
		}
		if (n->count < max_services)
			n->services[n->count++] = s;
		else
			n->dropped++;
	}
}

} // namespace

void parse_nsswitch(const text_file &f, nsswitch_conf *n)
{
	memset(n, 0, sizeof *n);
	const char *chosen = nullptr;
	char buf[conf_line_size];
	line_reader lines = {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
	const char *line;
	size_t len;
	while (lines.next(&line, &len)) {
		as_string(line, len, buf, sizeof buf);
		const char *p = buf;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		const char *name = p;
		while (*p != '\0' && !c_space(static_cast<unsigned char>(*p)) && *p != ':')
			p++;
		if (*p == '\0' || name == p || static_cast<size_t>(p - name) != 5 || strncmp(name, "hosts", 5) != 0)
			continue;
		while (*p != '\0' && (c_space(static_cast<unsigned char>(*p)) || *p == ':'))
			p++;
		chosen = line;
		n->line = lines.number;
		const size_t shown = strcspn(buf, "\n");
		snprintf(n->text, sizeof n->text, "%.*s", static_cast<int>(shown < sizeof n->text ? shown : sizeof n->text - 1), buf);
		n->failed = !parse_services(p, n);
		if (n->failed)
			return;
	}
	if (chosen != nullptr)
		return;
	n->from_default = true;
	parse_services("files dns", n);
}

nss_load glibc_nsswitch_load(const text_file &f)
{
	switch (f.state) {
	case file_state::read:
		return nss_load::lines;
	case file_state::missing:
	case file_state::dangling:
	case file_state::unreadable:
		return nss_load::defaults;
	case file_state::not_regular:
		// fopen takes a folder; its first read fails.
		return strcmp(f.kind, "a folder") == 0 ? nss_load::fails : nss_load::blocks;
	default:
		// nss_database_reload ignores these errors of fopen's alone.
		return f.error == ELOOP ? nss_load::defaults : nss_load::fails;
	}
}

void parse_host_conf_multi(const text_file &f, const char *env_multi, host_conf_multi *out)
{
	*out = {};
	// fgets into 256 bytes: a longer line is read as several.
	line_reader lines = {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
	const char *line;
	size_t len;
	char buf[256];
	int number = 0;
	while (lines.next(&line, &len, sizeof buf - 1)) {
		as_string(line, len, buf, sizeof buf);
		// A line cut short by fgets goes on in the next read.
		const bool whole = line[len - 1] == '\n';
		const int this_line = number + 1;
		number += whole || lines.at >= lines.end;
		buf[strcspn(buf, "\n")] = '\0';
		const char *p = buf;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		if (*p == '\0' || *p == '#')
			continue;
		const char *start = p;
		while (*p != '\0' && !c_space(static_cast<unsigned char>(*p)) && *p != '#' && *p != ',')
			p++;
		if (!ci_prefix(start, static_cast<size_t>(p - start), "multi"))
			continue;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		if (strncasecmp(p, "on", 2) == 0)
			*out = {true, this_line, false};
		else if (strncasecmp(p, "off", 3) == 0)
			*out = {false, this_line, false};
	}
	if (env_multi != nullptr) {
		if (strncasecmp(env_multi, "on", 2) == 0)
			*out = {true, 0, true};
		else if (strncasecmp(env_multi, "off", 3) == 0)
			*out = {false, 0, true};
	}
}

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
	line_reader lines = {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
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
