// SPDX-License-Identifier: MIT
// A fuzz target for the head of an HTTP request to the watch's listener:
// any bytes, up to their first NUL, come to one of its four statuses, and
// only a GET of /metrics to 200.  The sanitizers, or the checks below,
// abort on anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watch.h"

namespace {

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "http_fuzz: %s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static char head[4096 + 1];
	size = size < sizeof head - 1 ? size : sizeof head - 1;
	std::memcpy(head, data, size);
	head[size] = '\0';
	const char *status = diagnosis::http_status(head);
	const bool known = std::strcmp(status, diagnosis::http_ok) == 0 ||
	                   std::strcmp(status, "404 Not Found") == 0 ||
	                   std::strcmp(status, "405 Method Not Allowed") == 0 ||
	                   std::strcmp(status, "400 Bad Request") == 0;
	check(known, "a status of no known kind");
	if (std::strcmp(status, diagnosis::http_ok) == 0)
		check(std::strncmp(head, "GET /metrics", 12) == 0 && std::strchr(" ?\r\n", head[12]) != nullptr,
		      "200 for another path than /metrics");
	return 0;
}
