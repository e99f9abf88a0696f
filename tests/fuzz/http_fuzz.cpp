// SPDX-License-Identifier: MIT
// A fuzz target for the reading of an HTTP request's head by the watch's
// server: any bytes, NULs among them, come to a known status or to "more
// needed", a decision that more bytes never change; only a GET of
// /metrics or /-/healthy in HTTP/1.x to 200; and a head of request_max
// bytes is always decided.  The sanitizers, or the checks below, abort on
// anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serve.h"

namespace {

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "http_fuzz: %s\n", what);
	std::abort();
}

bool same(const diagnosis::http_answer &a, const diagnosis::http_answer &b)
{
	return a.body == b.body && (a.status == b.status || (a.status != nullptr && b.status != nullptr &&
	                                                     std::strcmp(a.status, b.status) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	using diagnosis::http_body;
	size = size < diagnosis::request_max ? size : diagnosis::request_max;
	const char *head = reinterpret_cast<const char *>(data);
	const diagnosis::http_answer whole = diagnosis::answer_head(head, size);
	constexpr const char *known[] = {"200 OK", "400 Bad Request", "404 Not Found", "405 Method Not Allowed",
	                                 "431 Request Header Fields Too Large", "505 HTTP Version Not Supported"};
	bool is_known = whole.status == nullptr;
	for (const char *k : known)
		is_known |= whole.status != nullptr && std::strcmp(whole.status, k) == 0;
	check(is_known, "a status of no known kind");
	check(whole.status != nullptr || size < diagnosis::request_max, "a head of the most bytes left undecided");
	check((whole.body != http_body::none) == (whole.status != nullptr && std::strcmp(whole.status, "200 OK") == 0),
	      "a body with a status other than 200, or 200 with none");
	if (whole.body == http_body::metrics)
		check(std::strncmp(head, "GET /metrics", 12) == 0 && std::strchr(" ?", head[12]) != nullptr,
		      "the metrics for another request than GET /metrics");
	if (whole.body == http_body::health)
		check(std::strncmp(head, "GET /-/healthy", 14) == 0 && std::strchr(" ?", head[14]) != nullptr,
		      "health for another request than GET /-/healthy");
	// Every prefix of a short head, and some of a long one.
	for (std::size_t k = 0; k < size; k += size / 128 + 1) {
		const diagnosis::http_answer part = diagnosis::answer_head(head, k);
		check(part.status == nullptr || same(part, whole), "a decision that more bytes changed");
	}
	return 0;
}
