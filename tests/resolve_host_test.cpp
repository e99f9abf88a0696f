// SPDX-License-Identifier: MIT
// Unit tests of resolve_host, the result-shape checks and the case runner,
// built together with the program's module, whose resolver calls go through
// stand-ins that a test can script (scripted_resolver.h).
//
// The World* suites go through the real resolver and are meant to run inside
// the resolver world they are named after (see lab/world); elsewhere they
// skip rather than query the machine's own network.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_resolver.h"

namespace {

// An answer of the numeric address texts, in order; the entries numbered in
// failing (from 0) fail to convert.
scripted_answer answer_of(const std::vector<std::string> &texts, std::set<std::size_t> failing = {})
{
	scripted_answer answer;
	answer.failing_conversions = std::move(failing);
	for (const std::string &text : texts) {
		addrinfo numeric{};
		numeric.ai_flags = AI_NUMERICHOST;
		addrinfo *one = nullptr;
		if (getaddrinfo(text.c_str(), nullptr, &numeric, &one) != 0) {
			ADD_FAILURE() << "scripted address is not numeric: " << text;
			continue;
		}
		scripted_entry e{};
		std::memcpy(&e.addr, one->ai_addr, one->ai_addrlen);
		e.len = one->ai_addrlen;
		answer.entries.push_back(e);
		freeaddrinfo(one);
	}
	return answer;
}

struct call_result {
	int status;
	report_buffer buf;

	std::string list() const { return std::string(buf, strnlen(buf, sizeof buf)); }
};

call_result call(const char *host, int cap, int family)
{
	call_result r{};
	std::memset(r.buf, sentinel, sizeof r.buf);
	r.status = resolve_host(host, r.buf, cap, family);
	return r;
}

// The list is terminated within the capacity resolve_host promises for cap,
// and every byte after the terminator still holds the sentinel.
void expect_well_placed(const call_result &r, int cap)
{
	const std::size_t len = strnlen(r.buf, sizeof r.buf);
	ASSERT_LT(len, sizeof r.buf) << "no terminator";
	EXPECT_LE(len + 1, addr_text_size * static_cast<std::size_t>(cap < 1 ? 1 : cap));
	for (std::size_t pos = len + 1; pos < sizeof r.buf; pos++)
		ASSERT_EQ(static_cast<unsigned char>(r.buf[pos]), sentinel) << "byte " << pos;
}

template <typename Print>
std::string capture_stdout(Print print)
{
	testing::internal::CaptureStdout();
	print();
	std::fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

// Its text is 50 characters, more than a numeric host buffer holds.
constexpr char overlong_scoped[] = "fe80:1111:2222:3333:4444:5555:6666:7777%4294967295";

struct conversion_case {
	const char *label;
	std::vector<std::string> texts;
	std::set<std::size_t> failing;
	int cap;
	const char *expected;
};

class FailedConversion : public testing::TestWithParam<conversion_case> {};

TEST_P(FailedConversion, EntryIsLeftOutAndNotCounted)
{
	const conversion_case &c = GetParam();
	const scripted_answer answer = answer_of(c.texts, c.failing);
	const scripted guard(answer);

	const call_result r = call("scripted.example", c.cap, AF_UNSPEC);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.list(), c.expected);
	expect_well_placed(r, c.cap);
	EXPECT_EQ(fake.calls.lookups, 1);
	EXPECT_EQ(fake.calls.releases, 1);
	EXPECT_EQ(fake.calls.foreign_releases, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, FailedConversion,
    testing::Values(
        conversion_case{"EverySecond",
                        {"192.0.2.1", "2001:db8::2", "192.0.2.3", "2001:db8::4"}, {1, 3},
                        10, "192.0.2.1;192.0.2.3"},
        conversion_case{"FirstOnly", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {0}, 10,
                        "192.0.2.2;192.0.2.3"},
        conversion_case{"FailedEntryLeavesCapToNext", {"192.0.2.1", "192.0.2.2"}, {0}, 1,
                        "192.0.2.2"},
        conversion_case{"CapCountsListedEntries",
                        {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}, {1}, 2,
                        "192.0.2.1;192.0.2.3"},
        conversion_case{"All", {"192.0.2.1", "2001:db8::2"}, {0, 1}, 10, ""},
        // Through the system's own getnameinfo, which cannot fit this text.
        conversion_case{"RealOverflowAmongOthers",
                        {"192.0.2.1", overlong_scoped, "2001:db8::3"}, {}, 10,
                        "192.0.2.1;2001:db8::3"},
        conversion_case{"CapZeroStillLooksUp", {"192.0.2.1"}, {}, 0, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(RealConversion, OverlongScopedAddressGivesEmptyList)
{
	const call_result r = call(overlong_scoped, 10, AF_INET6);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.list(), "");
	expect_well_placed(r, 10);
}

struct shape_case {
	const char *label;
	std::string list;
	std::size_t changed_pos; // a byte to overwrite after placing the list, or 0
	std::array<const char *, 4> lines;
};

constexpr std::size_t last_byte = report_size - 1;

class ShapeCheck : public testing::TestWithParam<shape_case> {};

TEST_P(ShapeCheck, PrintsTheRightMarks)
{
	const shape_case &c = GetParam();
	report_buffer buf;
	std::memset(buf, sentinel, sizeof buf);
	std::memcpy(buf, c.list.data(), std::min(c.list.size(), sizeof buf));
	if (c.list.size() < sizeof buf)
		buf[c.list.size()] = '\0';
	if (c.changed_pos != 0)
		buf[c.changed_pos] = 'x';

	const std::string out = capture_stdout([&] { check_list_shape(buf); });

	std::string expected;
	for (const char *line : c.lines)
		expected += std::string(line) + "\n";
	EXPECT_EQ(out, expected);
}

const char *const ok_overrun = "✓ No buffer overrun";
const char *const ok_double = "✓ No double semicolons";
const char *const ok_ends = "✓ Doesn't start/end with semicolon";

INSTANTIATE_TEST_SUITE_P(
    Buffers, ShapeCheck,
    testing::Values(
        shape_case{"One", "127.0.0.1", 0,
                   {ok_overrun, "  Number of IPs: 1 (semicolons: 0)", ok_double, ok_ends}},
        shape_case{"Three", "::1;127.0.0.1;192.0.2.1", 0,
                   {ok_overrun, "  Number of IPs: 3 (semicolons: 2)", ok_double, ok_ends}},
        shape_case{"Empty", "", 0,
                   {ok_overrun, "  Number of IPs: 1 (semicolons: 0)", ok_double, ok_ends}},
        shape_case{"Doubled", "::1;;127.0.0.1", 0,
                   {ok_overrun, "  Number of IPs: 3 (semicolons: 2)",
                    "✗ Double semicolons found!", ok_ends}},
        shape_case{"Leading", ";::1", 0,
                   {ok_overrun, "  Number of IPs: 2 (semicolons: 1)", ok_double,
                    "✗ Starts or ends with semicolon!"}},
        shape_case{"Trailing", "::1;", 0,
                   {ok_overrun, "  Number of IPs: 2 (semicolons: 1)", ok_double,
                    "✗ Starts or ends with semicolon!"}},
        shape_case{"LastByteChanged", "::1", last_byte,
                   {"✗ Buffer overrun detected!", "  Number of IPs: 1 (semicolons: 0)",
                    ok_double, ok_ends}},
        shape_case{"ByteAfterTerminatorChanged", "::1", 4,
                   {"✗ Buffer overrun detected!", "  Number of IPs: 1 (semicolons: 0)",
                    ok_double, ok_ends}},
        shape_case{"EmptyThenChanged", "", 1,
                   {"✗ Buffer overrun detected!", "  Number of IPs: 1 (semicolons: 0)",
                    ok_double, ok_ends}},
        shape_case{"TerminatorAtLastByte", std::string(last_byte, '1'), 0,
                   {ok_overrun, "  Number of IPs: 1 (semicolons: 0)", ok_double, ok_ends}},
        shape_case{"NoTerminator", std::string(report_size, '1'), 0,
                   {"✗ Buffer overrun detected!", "  Number of IPs: 1 (semicolons: 0)",
                    ok_double, ok_ends}}),
    [](const auto &info) { return std::string(info.param.label); });

struct runner_case {
	const char *label;
	test_case_t tc;
	std::string expected_tail; // what follows the three header lines
};

class RunTest : public testing::TestWithParam<runner_case> {};

TEST_P(RunTest, PrintsHeaderOutcomeAndMark)
{
	const runner_case &c = GetParam();

	const std::string out = capture_stdout([&] { run_test(&c.tc); });

	const std::string header = "\n--- Test: T ---\nDescription: D\nHostname: " +
	                           std::string(c.tc.hostname) + ", max_results: " +
	                           std::to_string(c.tc.max_results) + ", family: ";
	ASSERT_EQ(out.compare(0, header.size(), header), 0) << out;
	EXPECT_EQ(out.substr(header.size()), c.expected_tail);
}

std::string failure_line(int status)
{
	return "Result: FAILED (error code: " + std::to_string(status) + ", " +
	       gai_strerror(status) + ")\n";
}

const std::string shape_ok_one = "✓ No buffer overrun\n  Number of IPs: 1 (semicolons: 0)\n"
                                 "✓ No double semicolons\n✓ Doesn't start/end with semicolon\n";

// AF_UNIX stands for any family the resolver does not support.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTest,
    testing::Values(
        runner_case{"ExpectedSuccess",
                    {"T", "::1", 10, AF_INET6, 1, "D"},
                    "AF_INET6\nResult: SUCCESS\nIP addresses: '::1'\n✓ Expected success\n" +
                        shape_ok_one},
        runner_case{"SuccessWhereFailureExpected",
                    {"T", "127.0.0.1", 10, AF_INET, 0, "D"},
                    "AF_INET\nResult: SUCCESS\nIP addresses: '127.0.0.1'\n"
                    "✗ Expected failure but got success\n"},
        runner_case{"EmptyListStillSuccess",
                    {"T", "127.0.0.1", 0, AF_INET, 1, "D"},
                    "AF_INET\nResult: SUCCESS\nIP addresses: ''\n✓ Expected success\n" +
                        shape_ok_one},
        runner_case{"OtherFamilyPassedThroughExpectedFailure",
                    {"T", "127.0.0.1", 10, AF_UNIX, 0, "D"},
                    "AF_UNSPEC\n" + failure_line(EAI_FAMILY) + "✓ Expected failure\n"},
        runner_case{"OtherFamilyPassedThroughUnexpectedFailure",
                    {"T", "127.0.0.1", 10, AF_UNIX, 1, "D"},
                    "AF_UNSPEC\n" + failure_line(EAI_FAMILY) + "✗ Unexpected failure\n"},
        runner_case{"UnspecLabel",
                    {"T", "127.0.0.1", 1, AF_UNSPEC, 1, "D"},
                    "AF_UNSPEC\nResult: SUCCESS\nIP addresses: '127.0.0.1'\n"
                    "✓ Expected success\n" +
                        shape_ok_one}),
    [](const auto &info) { return std::string(info.param.label); });

// Skips unless this process runs inside the named resolver world.
#define REQUIRE_WORLD(name)                                                             \
	do {                                                                            \
		const char *w = std::getenv("RESOLVER_WORLD");                          \
		if (w == nullptr || std::string_view(w) != (name))                      \
			GTEST_SKIP() << "needs the " name " resolver world (lab/world)"; \
	} while (0)

// Any non-zero status.
constexpr int fails = 1;

struct world_case {
	const char *label;
	const char *host;
	int family;
	int cap;
	int status;           // 0, fails, or an exact status
	const char *expected; // the exact list, or nullptr
	int items;            // the number of items, or 0 when not checked
};

class WorldDualstack : public testing::TestWithParam<world_case> {};

TEST_P(WorldDualstack, ResolvesAsExpected)
{
	REQUIRE_WORLD("dualstack");
	const world_case &c = GetParam();

	const call_result r = call(c.host, c.cap, c.family);

	if (c.status == fails) {
		EXPECT_NE(r.status, 0);
		EXPECT_EQ(r.buf[0], '\0');
	} else {
		EXPECT_EQ(r.status, c.status) << gai_strerror(r.status);
	}
	if (c.expected != nullptr) {
		EXPECT_EQ(r.list(), c.expected);
	}
	if (c.items != 0) {
		const std::string list = r.list();
		EXPECT_EQ(std::count(list.begin(), list.end(), ';') + 1, c.items) << list;
		EXPECT_FALSE(list.empty());
	}
	expect_well_placed(r, c.cap);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, WorldDualstack,
    testing::Values(world_case{"NumericIPv4", "127.0.0.1", AF_INET, 10, 0, "127.0.0.1", 0},
                    world_case{"NumericIPv6", "::1", AF_INET6, 10, 0, "::1", 0},
                    world_case{"LocalhostIPv6", "localhost", AF_INET6, 10, 0, "::1", 0},
                    world_case{"CapOne", "localhost", AF_UNSPEC, 1, 0, nullptr, 1},
                    world_case{"CapZero", "localhost", AF_UNSPEC, 0, 0, "", 0},
                    world_case{"CapNegative", "localhost", AF_UNSPEC, -3, 0, "", 0},
                    world_case{"Unresolvable", unresolvable_host, AF_INET, 10, fails, "", 0},
                    world_case{"UnresolvableCapZero", unresolvable_host, AF_INET, 0, fails,
                               "", 0},
                    world_case{"EmptyName", "", AF_INET, 10, fails, "", 0},
                    world_case{"UnsupportedFamily", "127.0.0.1", AF_UNIX, 10, EAI_FAMILY,
                               "", 0}),
    [](const auto &info) { return std::string(info.param.label); });

// Every numeric text the resolver returns for host, in its order.
std::vector<std::string> resolver_order(const char *host, int family)
{
	addrinfo hints{};
	hints.ai_family = family;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *head = nullptr;
	if (getaddrinfo(host, nullptr, &hints, &head) != 0)
		return {};
	const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(head, &freeaddrinfo);
	std::vector<std::string> texts;
	for (const addrinfo *ai = head; ai != nullptr; ai = ai->ai_next) {
		std::array<char, NI_MAXHOST> text;
		if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text.data(), text.size(), nullptr, 0,
		                NI_NUMERICHOST) == 0)
			texts.emplace_back(text.data());
	}
	return texts;
}

std::string joined_prefix(const std::vector<std::string> &texts, int count)
{
	std::string list;
	for (int i = 0; i < count && i < static_cast<int>(texts.size()); i++)
		list += (i == 0 ? "" : ";") + texts[i];
	return list;
}

struct crowded_case {
	const char *host;
	int family;
	int cap;
};

class WorldCrowded : public testing::TestWithParam<crowded_case> {};

TEST_P(WorldCrowded, CapKeepsTheResolversFirstEntries)
{
	REQUIRE_WORLD("crowded");
	const crowded_case &c = GetParam();
	const std::vector<std::string> all = resolver_order(c.host, c.family);
	ASSERT_GT(all.size(), 10u) << "the world must offer more entries than any cap";

	const call_result r = call(c.host, c.cap, c.family);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.list(), joined_prefix(all, c.cap));
	expect_well_placed(r, c.cap);
}

TEST_P(WorldCrowded, ListMayEndAtTheBuffersLastByte)
{
	REQUIRE_WORLD("crowded");
	const crowded_case &c = GetParam();
	const std::string list = call(c.host, c.cap, c.family).list();

	// Sized to the byte, so that a sanitizer sees any write past it.
	const auto exact = std::make_unique<char[]>(list.size() + 1);
	EXPECT_EQ(resolve_host(c.host, exact.get(), c.cap, c.family), 0);
	EXPECT_EQ(std::string(exact.get()), list);
}

INSTANTIATE_TEST_SUITE_P(
    Caps, WorldCrowded,
    testing::Values(crowded_case{"localhost", AF_UNSPEC, 1},
                    crowded_case{"localhost", AF_UNSPEC, 2},
                    crowded_case{"localhost", AF_UNSPEC, 10},
                    crowded_case{PUBLIC_HOST, AF_INET, 1}, crowded_case{PUBLIC_HOST, AF_INET, 2},
                    crowded_case{PUBLIC_HOST, AF_INET, 10},
                    crowded_case{PUBLIC_HOST, AF_INET6, 1},
                    crowded_case{PUBLIC_HOST, AF_INET6, 2},
                    crowded_case{PUBLIC_HOST, AF_INET6, 10}));

TEST(WorldCrowdedCapacity, LongestListComesCloseToTheCap)
{
	REQUIRE_WORLD("crowded");
	const call_result r = call(PUBLIC_HOST, 10, AF_INET6);

	ASSERT_EQ(r.status, 0);
	// Ten full-length IPv6 texts: 10 * 39 characters and 9 separators.
	EXPECT_EQ(r.list().size(), 399u);
	expect_well_placed(r, 10);
}

} // namespace
