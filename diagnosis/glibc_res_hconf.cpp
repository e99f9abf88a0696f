// SPDX-License-Identifier: MIT
// host.conf as glibc reads it: resolv/res_hconf.c's multi, from the file
// that RESOLV_HOST_CONF names or /etc/host.conf, with RESOLV_MULTI over
// it.

#include "conf_reading.h"

#include <string.h>
#include <strings.h>

namespace diagnosis {

void parse_host_conf_multi(const text_file &f, const char *env_multi, host_conf_multi *out)
{
	*out = {};
	// fgets into 256 bytes: a longer line is read as several.
	line_reader lines = lines_of(f);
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

} // namespace diagnosis
