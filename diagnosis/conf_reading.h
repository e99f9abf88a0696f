// SPDX-License-Identifier: MIT
// What the readers of the configuration files share, inside the reader:
// conf_reading.cpp's lines and resolv.conf's common parts, and the
// helpers of files.cpp that the readers call.

#ifndef DIAGNOSIS_CONF_READING_H
#define DIAGNOSIS_CONF_READING_H

#include <stddef.h>
#include <string.h>

#include "files.h"

namespace diagnosis {

// A note of what the library made of line, for the words.
void note(resolv_conf *rc, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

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

// The lines of f, from its first: none where it was not read.
inline line_reader lines_of(const text_file &f)
{
	return {f.bytes, f.bytes + (f.state == file_state::read ? f.size : 0), 0};
}

// A line as a C string: its bytes copied into buf, up to the first NUL,
// which string functions stop at.
void as_string(const char *line, size_t len, char *buf, size_t size);

// An ASCII digit, whatever the locale.
bool is_digit(char c);

// The origin of a value set on line (0: by the variable given).
value_origin origin_at(int line, const char *variable, const char *written = "", size_t written_len = 0);

// Where the option of flag was last set, or cleared.
void set_option_origin(resolv_conf *rc, unsigned long flag, const char *name, bool cleared, const value_origin &at);

// A server parsed: among the three that the library asks, else past them.
void keep_server(resolv_conf *rc, const sockaddr_storage &addr, socklen_t len, const char *text, int line);

// A nameserver line's text that the library could not read, kept where
// it holds an address once a trailing CR, a port (":53", "[...]:53") or a
// scope is dropped.
void keep_unread(resolv_conf *rc, const char *text, int line);

// A server's address as the libraries keep it, port 53.
bool ipv4_server(const in_addr &a, sockaddr_storage *ss, socklen_t *len);
void ipv6_server(const in6_addr &a, unsigned scope, sockaddr_storage *ss, socklen_t *len);

// The library's default where the file names no server it can read:
// 127.0.0.1.
void set_default_server(resolv_conf *rc);

// A search domain, where the list has room for it.
void add_domain(resolv_conf *rc, const char *start, size_t len);

// A resolv_conf as the library starts it, before its file.
void start_conf(resolv_conf *rc, bool glibc);

// The longest line that the readers copy out whole.
constexpr size_t conf_line_size = 64 * 1024;

// Whether the n bytes at p are word, in any case.
bool ci_prefix(const char *p, size_t n, const char *word);

} // namespace diagnosis

#endif
