// SPDX-License-Identifier: MIT
// The hosts file as glibc 2.36 and 2.41 (nss/nss_files/files-hosts.c,
// nss/nss_readline.c) and musl 1.2.3 to 1.2.5 (src/network/lookup_name.c,
// name_from_hosts) read it for a name.

#include "hosts.h"

#include <string.h>
#include <strings.h>
#include <sys/socket.h>

namespace diagnosis {

void glibc_hosts_lines(const text_file &f, const char *name, int af, hosts_fn fn, void *context)
{
	char buf[hosts_line_max];
	const char *at = f.bytes, *end = f.bytes + (f.state == file_state::read ? f.size : 0);
	int number = 0;
	while (at < end) {
		const char *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
		const size_t len = nl != nullptr ? static_cast<size_t>(nl - at) + 1 : static_cast<size_t>(end - at);
		number++;
		hosts_line h = {};
		h.number = number;
		if (len >= sizeof buf) {
			h.address = "";
			h.skip = hosts_skip::too_long;
			at += len;
			if (!fn(context, h))
				return;
			continue;
		}
		memcpy(buf, at, len);
		buf[len] = '\0';
		at += len;
		// Leading blanks are moved out as glibc moves them: strlen bytes
		// alone, so that a line with no line feed keeps its tail twice.
		char *p = buf;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		if (*p == '\0' || *p == '#')
			continue;
		if (p != buf)
			memmove(buf, p, strlen(p));
		char *line = buf;
		line[strcspn(line, "#\n")] = '\0';
		char *addr = line;
		while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)))
			line++;
		if (*line != '\0') {
			*line++ = '\0';
			while (c_space(static_cast<unsigned char>(*line)))
				line++;
		}
		h.address = addr;
		h.family = af == AF_UNSPEC ? AF_INET : af;
		unsigned char *bytes = h.addr;
		if (h.family == AF_INET && pton4(addr, reinterpret_cast<in_addr *>(bytes))) {
		} else if (h.family == AF_INET6 && pton6(addr, reinterpret_cast<in6_addr *>(bytes))) {
		} else if (af == AF_INET && pton6(addr, reinterpret_cast<in6_addr *>(bytes))) {
			static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
			static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
			if (memcmp(bytes, mapped, 12) == 0) {
				memmove(bytes, bytes + 12, 4);
			} else if (memcmp(bytes, loop6, 16) == 0) {
				memset(bytes, 0, 16);
				bytes[0] = 127;
				bytes[3] = 1;
			} else {
				h.skip = hosts_skip::other_family;
			}
		} else if (af == AF_UNSPEC && pton6(addr, reinterpret_cast<in6_addr *>(bytes))) {
			h.family = AF_INET6;
		} else {
			in6_addr other;
			h.skip = af == AF_INET6 && pton4(addr, reinterpret_cast<in_addr *>(&other)) ? hosts_skip::other_family
			                                                                            : hosts_skip::not_an_address;
		}
		// The official name, then the aliases, split at blanks.
		for (char *word = line; *word != '\0';) {
			char *w_end = word;
			while (*w_end != '\0' && !c_space(static_cast<unsigned char>(*w_end)))
				w_end++;
			const char keep = *w_end;
			*w_end = '\0';
			h.matches |= strcasecmp(name, word) == 0;
			*w_end = keep;
			word = w_end;
			while (c_space(static_cast<unsigned char>(*word)))
				word++;
		}
		// A line of an address and no name has the empty name, which an
		// empty name matches.
		if (*line == '\0' && name[0] == '\0')
			h.matches = true;
		if (!fn(context, h))
			return;
	}
}

void musl_hosts_lines(const text_file &f, const char *name, hosts_fn fn, void *context)
{
	const size_t l = strlen(name);
	int number = 0;
	const char *at = f.bytes, *end = f.bytes + (f.state == file_state::read ? f.size : 0);
	bool continued = false;
	while (at < end) {
		// fgets into 512 bytes: a longer line is read as several.
		char line[512];
		const size_t left = static_cast<size_t>(end - at);
		const size_t room = left < sizeof line - 1 ? left : sizeof line - 1;
		const char *nl = static_cast<const char *>(memchr(at, '\n', room));
		const size_t len = nl != nullptr ? static_cast<size_t>(nl - at) + 1 : room;
		memcpy(line, at, len);
		line[len] = '\0';
		at += len;
		if (!continued)
			number++;
		continued = line[len - 1] != '\n';
		char *p = strchr(line, '#');
		if (p != nullptr) {
			*p++ = '\n';
			*p = '\0';
		}
		for (p = line + 1; (p = strstr(p, name)) != nullptr && (!c_space(static_cast<unsigned char>(p[-1])) ||
		                                                        !c_space(static_cast<unsigned char>(p[l])));
		     p++) {
		}
		if (p == nullptr)
			continue;
		for (p = line; *p != '\0' && !c_space(static_cast<unsigned char>(*p)); p++) {
		}
		*p = '\0';
		hosts_line h = {};
		h.number = number;
		h.address = line;
		h.matches = true;
		if (!fn(context, h))
			return;
	}
}

} // namespace diagnosis
