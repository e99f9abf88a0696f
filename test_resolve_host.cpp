// test_resolve_host: run resolve_host() over a fixed table of cases and print
// a report of what the system resolver answered and whether each answer has
// the shape callers rely on.  The verdicts live in the report; the exit
// status is 0 whenever the report was written in full.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

// The longest unscoped numeric address text, a full IPv4-mapped IPv6 address,
// and its terminator.  A scoped text may be longer and then fails to convert.
constexpr std::size_t addr_text_size = INET6_ADDRSTRLEN;

constexpr char separator = ';';

// Resolve hostname into its numeric addresses, at most max_results of them,
// joined by ';' into ipaddr_list, which must hold addr_text_size bytes per
// result (one byte when max_results < 1).  Only the list and its terminator
// are written.  Returns 0 or the getaddrinfo status; the lookup is made even
// when max_results < 1, so that an unknown name still reports its failure.
int resolve_host(const char *hostname, char *ipaddr_list, int max_results,
                 int req_ai_family)
{
	ipaddr_list[0] = '\0';

	addrinfo hints{};
	hints.ai_family = req_ai_family;
	// One entry per address, not one per socket type.
	hints.ai_socktype = SOCK_STREAM;

	addrinfo *head = nullptr;
	const int status = getaddrinfo(hostname, nullptr, &hints, &head);
	if (status != 0)
		return status;
	const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> result(head, &freeaddrinfo);

	std::size_t offset = 0;
	int i = 0;
	for (const addrinfo *ai = result.get(); ai != nullptr && i < max_results; ai = ai->ai_next) {
		std::array<char, addr_text_size> ipaddr;
		// A text that did not fit is truncated or unterminated: listing it
		// would name a wrong address, so the entry is left out and the
		// next one takes its place under the cap.
		if (getnameinfo(ai->ai_addr, ai->ai_addrlen, ipaddr.data(), ipaddr.size(),
		                nullptr, 0, NI_NUMERICHOST) != 0)
			continue;
		if (offset != 0)
			ipaddr_list[offset++] = separator;
		const std::size_t len = std::strlen(ipaddr.data());
		std::memcpy(ipaddr_list + offset, ipaddr.data(), len + 1);
		offset += len;
		i++;
	}
	return 0;
}

struct test_case_t {
	const char *name;
	const char *hostname;
	int max_results;
	int ai_family;
	int expect_success;
	const char *description;
};

constexpr int largest_cap = 10;

// Room for the longest list the largest cap can produce, with a margin the
// overrun scan can watch.
constexpr std::size_t report_size = 470;
static_assert(report_size > addr_text_size * largest_cap);

using report_buffer = std::array<char, report_size>;

constexpr unsigned char sentinel = 0xAA;

constexpr report_buffer sentinel_filled()
{
	report_buffer buf{};
	for (char &c : buf)
		c = static_cast<char>(sentinel);
	return buf;
}

// A report buffer as run_test hands it to resolve_host.
constexpr report_buffer untouched = sentinel_filled();

const char *family_label(int family)
{
	switch (family) {
	case AF_INET:
		return "AF_INET";
	case AF_INET6:
		return "AF_INET6";
	default:
		return "AF_UNSPEC";
	}
}

// True when a byte after the list's terminator lost its sentinel.  A buffer
// with no terminator at all has been overrun by definition.
bool overrun_after_list(const report_buffer &buf, std::size_t len)
{
	if (len == buf.size())
		return true;
	// memcmp, not a loop a byte at a time: as a loop, this scan took about
	// a quarter of the instructions the report adds to the lookups.
	const std::size_t after = len + 1;
	return std::memcmp(buf.data() + after, untouched.data() + after, buf.size() - after) != 0;
}

// Inspect a list that resolve_host reported as a success.
void check_list_shape(const report_buffer &ipaddr_list)
{
	const std::size_t len = strnlen(ipaddr_list.data(), ipaddr_list.size());
	const std::string_view list(ipaddr_list.data(), len);

	std::puts(overrun_after_list(ipaddr_list, len) ? "✗ Buffer overrun detected!"
	                                               : "✓ No buffer overrun");

	const int semicolons = static_cast<int>(std::count(list.begin(), list.end(), separator));
	std::printf("  Number of IPs: %d (semicolons: %d)\n", semicolons + 1, semicolons);

	std::puts(list.find(";;") != std::string_view::npos ? "✗ Double semicolons found!"
	                                                    : "✓ No double semicolons");

	const bool separator_at_end = !list.empty() &&
	                              (list.front() == separator || list.back() == separator);
	std::puts(separator_at_end ? "✗ Starts or ends with semicolon!"
	                           : "✓ Doesn't start/end with semicolon");
}

void run_test(const test_case_t *tc)
{
	report_buffer ipaddr_list = untouched;

	std::printf("\n--- Test: %s ---\n", tc->name);
	std::printf("Description: %s\n", tc->description);
	std::printf("Hostname: %s, max_results: %d, family: %s\n", tc->hostname,
	            tc->max_results, family_label(tc->ai_family));

	const int result = resolve_host(tc->hostname, ipaddr_list.data(), tc->max_results,
	                                 tc->ai_family);
	if (result != 0) {
		std::printf("Result: FAILED (error code: %d, %s)\n", result, gai_strerror(result));
		std::puts(tc->expect_success ? "✗ Unexpected failure" : "✓ Expected failure");
		return;
	}

	std::puts("Result: SUCCESS");
	std::printf("IP addresses: '%s'\n", ipaddr_list.data());
	if (!tc->expect_success) {
		std::puts("✗ Expected failure but got success");
		return;
	}
	std::puts("✓ Expected success");
	check_list_shape(ipaddr_list);
}

// Under the top-level name that is reserved never to resolve.
constexpr char unresolvable_host[] = "no-such-host.example.invalid";

// A public name with both IPv4 and IPv6 addresses.  A macro, so that its
// text joins the other literals of the table and the closing note.
#define PUBLIC_HOST "google.com"

} // namespace

#ifndef RESOLVE_HOST_NO_MAIN
namespace {

// A report lost to a full disk or a closed stdout must not pass for one
// that was written.  Returns the exit status.
int close_report()
{
	const bool failed_earlier = std::ferror(stdout) != 0;
	errno = 0;
	if (std::fclose(stdout) == 0 && !failed_earlier)
		return 0;
	// errno names the failure only when fclose's own write made it.
	std::fprintf(stderr, "test_resolve_host: cannot write the report: %s\n",
	             errno != 0 ? std::strerror(errno) : "write error");
	return 1;
}

} // namespace

int main()
{
	const test_case_t tests[] = {
		{"IPv4 localhost", "localhost", largest_cap, AF_INET, 1,
		 "Resolve localhost to IPv4 (should get 127.0.0.1)"},
		{"IPv6 localhost", "localhost", largest_cap, AF_INET6, 1,
		 "Resolve localhost to IPv6 (should get ::1)"},
		{"Any family localhost", "localhost", largest_cap, AF_UNSPEC, 1,
		 "Resolve localhost to any family (may get both IPv4 and IPv6)"},
		{"Max results = 1", "localhost", 1, AF_UNSPEC, 1,
		 "Limit to 1 result (should not have semicolons)"},
		{"Max results = 2", "localhost", 2, AF_UNSPEC, 1, "Limit to 2 results"},
		{"Invalid hostname", unresolvable_host, largest_cap, AF_INET, 0,
		 "Should fail with invalid hostname"},
		{"Empty hostname", "", largest_cap, AF_INET, 0, "Should fail with empty hostname"},
		{PUBLIC_HOST " IPv4", PUBLIC_HOST, largest_cap, AF_INET, 1,
		 "Resolve " PUBLIC_HOST " to IPv4 (may return multiple IPs)"},
		{PUBLIC_HOST " IPv6", PUBLIC_HOST, largest_cap, AF_INET6, 1,
		 "Resolve " PUBLIC_HOST " to IPv6 (may fail if no IPv6)"},
		{"Numeric IPv4", "127.0.0.1", largest_cap, AF_INET, 1,
		 "Numeric IPv4 address (should return itself)"},
		{"Numeric IPv6", "::1", largest_cap, AF_INET6, 1,
		 "Numeric IPv6 address (should return itself)"},
	};
	const int num_tests = static_cast<int>(std::size(tests));

	std::puts("=== resolve_host() Test Suite ===");
	for (int i = 0; i < num_tests; i++)
		run_test(&tests[i]);

	std::puts("\n=== Test Suite Complete ===");
	std::printf("Total tests run: %d\n", num_tests);
	std::puts("\nNote: Some tests (" PUBLIC_HOST
	          ", IPv6) may fail depending on network availability.");
	std::puts("This is expected and not a bug in resolve_host().");
	return close_report();
}
#endif
