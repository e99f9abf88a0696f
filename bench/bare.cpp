// SPDX-License-Identifier: MIT
// The baseline of bench/callgrind: the lookups and conversions that
// test_resolve_host makes for its eleven cases, in the same order and under
// the same caps, with no report.  What the program costs beyond this is
// the cost of its report and of its own loading.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace {

struct lookup {
	const char *host;
	int family;
	int cap;
};

// The program's case table, less what only the report uses.
constexpr lookup lookups[] = {
	{"localhost", AF_INET, 10},
	{"localhost", AF_INET6, 10},
	{"localhost", AF_UNSPEC, 10},
	{"localhost", AF_UNSPEC, 1},
	{"localhost", AF_UNSPEC, 2},
	{"no-such-host.example.invalid", AF_INET, 10},
	{"", AF_INET, 10},
	{"google.com", AF_INET, 10},
	{"google.com", AF_INET6, 10},
	{"127.0.0.1", AF_INET, 10},
	{"::1", AF_INET6, 10},
};

// Converts up to cap entries of the answer for l; returns how many converted.
int convert(const lookup &l)
{
	addrinfo hints{};
	hints.ai_family = l.family;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *head = nullptr;
	if (getaddrinfo(l.host, nullptr, &hints, &head) != 0)
		return 0;
	const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> result(head, &freeaddrinfo);

	int converted = 0;
	for (const addrinfo *ai = head; ai != nullptr && converted < l.cap; ai = ai->ai_next) {
		std::array<char, INET6_ADDRSTRLEN> text;
		if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text.data(), text.size(), nullptr, 0,
		                NI_NUMERICHOST) == 0)
			converted++;
	}
	return converted;
}

} // namespace

int main()
{
	int converted = 0;
	for (const lookup &l : lookups)
		converted += convert(l);
	// Something observable, so that no call can be left out.
	return converted > 0 ? 0 : 1;
}
