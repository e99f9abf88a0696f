// SPDX-License-Identifier: MIT
// test_resolve_host: run resolve_host() over a fixed table of cases and print
// a report of what the system resolver answered and whether each answer has
// the shape callers rely on.  The verdicts live in the report; the exit
// status is 0 whenever the report was written in full.
//
// Only the C library's headers are included, so that the one source builds
// against glibc and against musl, which has no C++ library beside it.

#include <sys/socket.h>
#include <netinet/in.h>

#include <errno.h>
#include <netdb.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace {

// The longest unscoped numeric address text, a full IPv4-mapped IPv6 address,
// and its terminator.  A scoped text may be longer and then fails to convert.
constexpr size_t addr_text_size = INET6_ADDRSTRLEN;

constexpr char separator = ';';

// Owns the resolver's answer from the lookup that gave it to the end of the
// scope, so that every way out of that scope releases it exactly once.
class answer_list {
public:
	explicit answer_list(addrinfo *head) : head_(head) {}
	~answer_list()
	{
		if (head_ != nullptr)
			freeaddrinfo(head_);
	}
	answer_list(const answer_list &) = delete;
	answer_list &operator=(const answer_list &) = delete;

	const addrinfo *head() const { return head_; }

private:
	addrinfo *head_;
};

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
	const answer_list result(head);

	size_t offset = 0;
	int i = 0;
	for (const addrinfo *ai = result.head(); ai != nullptr && i < max_results; ai = ai->ai_next) {
		char ipaddr[addr_text_size];
		// A text that did not fit is truncated or unterminated: listing it
		// would name a wrong address, so the entry is left out and the
		// next one takes its place under the cap.
		if (getnameinfo(ai->ai_addr, ai->ai_addrlen, ipaddr, sizeof ipaddr, nullptr, 0,
		                NI_NUMERICHOST) != 0)
			continue;
		if (offset != 0)
			ipaddr_list[offset++] = separator;
		const size_t len = strlen(ipaddr);
		memcpy(ipaddr_list + offset, ipaddr, len + 1);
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
constexpr size_t report_size = 470;
static_assert(report_size > addr_text_size * largest_cap, "the largest cap must fit");

using report_buffer = char[report_size];

constexpr unsigned char sentinel = 0xAA;

struct sentinel_block {
	unsigned char bytes[report_size];
};

constexpr sentinel_block sentinel_filled()
{
	sentinel_block block{};
	for (unsigned char &c : block.bytes)
		c = sentinel;
	return block;
}

// A report buffer as run_test hands it to resolve_host.
constexpr sentinel_block untouched = sentinel_filled();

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
bool overrun_after_list(const report_buffer &buf, size_t len)
{
	if (len == sizeof buf)
		return true;
	// memcmp, not a loop a byte at a time: as a loop, this scan took about
	// a quarter of the instructions the report adds to the lookups.
	const size_t after = len + 1;
	return memcmp(buf + after, untouched.bytes + after, sizeof buf - after) != 0;
}

int count_separators(const char *list, size_t len)
{
	int n = 0;
	for (size_t i = 0; i < len; i++)
		n += list[i] == separator;
	return n;
}

// Inspect a list that resolve_host reported as a success.
void check_list_shape(const report_buffer &ipaddr_list)
{
	const size_t len = strnlen(ipaddr_list, sizeof ipaddr_list);

	puts(overrun_after_list(ipaddr_list, len) ? "✗ Buffer overrun detected!"
	                                          : "✓ No buffer overrun");

	const int semicolons = count_separators(ipaddr_list, len);
	printf("  Number of IPs: %d (semicolons: %d)\n", semicolons + 1, semicolons);

	const char doubled[] = {separator, separator};
	puts(memmem(ipaddr_list, len, doubled, sizeof doubled) != nullptr
	         ? "✗ Double semicolons found!"
	         : "✓ No double semicolons");

	const bool separator_at_end =
	    len > 0 && (ipaddr_list[0] == separator || ipaddr_list[len - 1] == separator);
	puts(separator_at_end ? "✗ Starts or ends with semicolon!"
	                      : "✓ Doesn't start/end with semicolon");
}

void run_test(const test_case_t *tc)
{
	report_buffer ipaddr_list;
	memcpy(ipaddr_list, untouched.bytes, sizeof ipaddr_list);

	printf("\n--- Test: %s ---\n", tc->name);
	printf("Description: %s\n", tc->description);
	printf("Hostname: %s, max_results: %d, family: %s\n", tc->hostname, tc->max_results,
	       family_label(tc->ai_family));

	const int result = resolve_host(tc->hostname, ipaddr_list, tc->max_results, tc->ai_family);
	if (result != 0) {
		printf("Result: FAILED (error code: %d, %s)\n", result, gai_strerror(result));
		puts(tc->expect_success ? "✗ Unexpected failure" : "✓ Expected failure");
		return;
	}

	puts("Result: SUCCESS");
	printf("IP addresses: '%s'\n", ipaddr_list);
	if (!tc->expect_success) {
		puts("✗ Expected failure but got success");
		return;
	}
	puts("✓ Expected success");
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
	const bool failed_earlier = ferror(stdout) != 0;
	errno = 0;
	if (fclose(stdout) == 0 && !failed_earlier)
		return 0;
	// errno names the failure only when fclose's own write made it.
	fprintf(stderr, "test_resolve_host: cannot write the report: %s\n",
	        errno != 0 ? strerror(errno) : "write error");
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
	const int num_tests = static_cast<int>(sizeof tests / sizeof tests[0]);

	puts("=== resolve_host() Test Suite ===");
	for (int i = 0; i < num_tests; i++)
		run_test(&tests[i]);

	puts("\n=== Test Suite Complete ===");
	printf("Total tests run: %d\n", num_tests);
	puts("\nNote: Some tests (" PUBLIC_HOST ", IPv6) may fail depending on network availability.");
	puts("This is expected and not a bug in resolve_host().");
	return close_report();
}
#endif
