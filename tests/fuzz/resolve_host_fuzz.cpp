// SPDX-License-Identifier: MIT
// A fuzz target for resolve_host: the fuzzer's bytes script the resolver's
// answer (its status, entries of any family and address, conversions that
// fail or do not fit) and the call's family and cap.  Every result, and the
// case report that run_test prints for the same call, is checked against a
// model written here without the module's code.  Any disagreement aborts
// with a message on stderr.
//
// Built with libFuzzer under Clang; under GCC, fuzz_replay.cpp gives it a
// main that replays a corpus and a fixed series of inputs.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scripted_resolver.h"

namespace {

// Reads the input front to back; past its end every read gives zeros, so
// that any input is a whole script.
class reader {
public:
	reader(const std::uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}

	std::uint8_t byte() { return at_ < end_ ? *at_++ : 0; }

	std::uint32_t word()
	{
		std::uint32_t w = 0;
		for (int i = 0; i < 4; i++)
			w = w << 8 | byte();
		return w;
	}

	void fill(void *to, std::size_t n)
	{
		auto *p = static_cast<std::uint8_t *>(to);
		for (std::size_t i = 0; i < n; i++)
			p[i] = byte();
	}

	std::string rest()
	{
		std::string s;
		while (at_ < end_ && *at_ != 0)
			s += static_cast<char>(*at_++);
		return s;
	}

private:
	const std::uint8_t *at_;
	const std::uint8_t *end_;
};

struct fuzz_call {
	scripted_answer answer;
	int family;
	int cap;
	int expect_success;
	std::string host;
};

constexpr std::size_t max_entries = 32;

// Entry kinds, in the low two bits of an entry's first byte.
enum : std::uint8_t { kind_inet, kind_inet6, kind_link_local, kind_other };
constexpr std::uint8_t short_length = 0x04; // an ai_addrlen one byte short
constexpr std::uint8_t failing = 0x08;      // the stand-in fails the conversion

scripted_entry entry_of(reader &in, std::uint8_t kind)
{
	scripted_entry e{};
	switch (kind & 3) {
	case kind_inet: {
		auto &sin = reinterpret_cast<sockaddr_in &>(e.addr);
		sin.sin_family = AF_INET;
		in.fill(&sin.sin_addr, sizeof sin.sin_addr);
		e.len = sizeof sin;
		break;
	}
	case kind_inet6:
	case kind_link_local: {
		auto &sin6 = reinterpret_cast<sockaddr_in6 &>(e.addr);
		sin6.sin6_family = AF_INET6;
		in.fill(&sin6.sin6_addr, sizeof sin6.sin6_addr);
		sin6.sin6_scope_id = in.word();
		// A scope is written after a link-local address alone: these
		// are the texts that may not fit.
		if ((kind & 3) == kind_link_local) {
			sin6.sin6_addr.s6_addr[0] = 0xfe;
			sin6.sin6_addr.s6_addr[1] = 0x80;
		}
		e.len = sizeof sin6;
		break;
	}
	default:
		e.addr.ss_family = static_cast<sa_family_t>(in.byte());
		e.len = sizeof e.addr;
		break;
	}
	if (kind & short_length)
		e.len--;
	return e;
}

int status_of(reader &in)
{
	if (in.byte() < 0xe0)
		return 0;
	const int status = static_cast<int>(in.word());
	return status != 0 ? status : EAI_NONAME;
}

int family_of(reader &in)
{
	switch (in.byte() & 3) {
	case 0:
		return AF_UNSPEC;
	case 1:
		return AF_INET;
	case 2:
		return AF_INET6;
	default:
		return static_cast<int>(in.word());
	}
}

// Mostly small caps around the list's length, sometimes any int at all.
int cap_of(reader &in)
{
	const std::uint8_t b = in.byte();
	if (b < 0xc0)
		return b % (max_entries + 4) - 2;
	return static_cast<int>(in.word());
}

fuzz_call decode(const std::uint8_t *data, std::size_t size)
{
	reader in(data, size);
	fuzz_call c;
	c.answer.status = status_of(in);
	c.family = family_of(in);
	c.cap = cap_of(in);
	c.expect_success = in.byte() & 1;
	const std::size_t entries = in.byte() % (max_entries + 1);
	for (std::size_t i = 0; i < entries; i++) {
		const std::uint8_t kind = in.byte();
		if (kind & failing)
			c.answer.failing_conversions.insert(i);
		c.answer.entries.push_back(entry_of(in, kind));
	}
	c.host = in.rest();
	return c;
}

[[noreturn]] void fail(const char *format, ...)
{
	std::va_list args;
	va_start(args, format);
	std::fputs("resolve_host_fuzz: ", stderr);
	std::vfprintf(stderr, format, args);
	std::fputc('\n', stderr);
	va_end(args);
	std::abort();
}

void check(bool ok, const char *what)
{
	if (!ok)
		fail("%s", what);
}

// What resolve_host must list: the texts that convert whole into a numeric
// host buffer, in the answer's order, the first cap of them.
std::vector<std::string> model_items(const fuzz_call &c)
{
	std::vector<std::string> items;
	const auto &entries = c.answer.entries;
	for (std::size_t i = 0; i < entries.size() && static_cast<long>(items.size()) < c.cap; i++) {
		if (c.answer.failing_conversions.count(i))
			continue;
		char text[NI_MAXHOST];
		if (getnameinfo(reinterpret_cast<const sockaddr *>(&entries[i].addr), entries[i].len,
		                text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
			continue;
		if (std::strlen(text) < INET6_ADDRSTRLEN)
			items.push_back(text);
	}
	return items;
}

std::string joined(const std::vector<std::string> &items)
{
	std::string list;
	for (const std::string &item : items)
		list += (list.empty() ? "" : ";") + item;
	return list;
}

// The bytes that the contract asks of the caller for cap.
std::size_t stated_capacity(int cap)
{
	return INET6_ADDRSTRLEN * static_cast<std::size_t>(std::max(cap, 1));
}

void check_calls(const fuzz_call &c)
{
	const resolver_calls &calls = fake.calls;
	check(calls.lookups == 1, "the lookup was not made exactly once");
	check(calls.node == c.host, "the host name was not passed unchanged");
	check(!calls.service_given, "a service was passed");
	check(calls.hints.ai_family == c.family, "the family was not passed unchanged");
	check(calls.hints.ai_socktype == SOCK_STREAM, "the hints do not ask for stream sockets");
	check(calls.hints.ai_flags == 0 && calls.hints.ai_protocol == 0, "the hints set flags or a protocol");
	check(calls.foreign_releases == 0, "something other than the answer was released");
	const bool listed = c.answer.status == 0 && !c.answer.entries.empty();
	check(calls.releases == (listed ? 1 : 0), "the answer was not released exactly once");
}

// The list's bytes, its terminator and the sentinel after it, for a buffer
// of size bytes that was all sentinel.
void check_buffer(const char *buf, std::size_t size, const std::string &expected, int cap)
{
	const std::size_t len = strnlen(buf, size);
	if (len == size)
		fail("no terminator in %zu bytes", size);
	const std::string list(buf, len);
	if (list != expected)
		fail("listed '%s', expected '%s'", list.c_str(), expected.c_str());
	check(len + 1 <= stated_capacity(cap), "the list does not fit the stated capacity");
	for (std::size_t i = len + 1; i < size; i++) {
		if (static_cast<unsigned char>(buf[i]) != sentinel)
			fail("byte %zu after the terminator at %zu was written", i, len);
	}
}

// Calls resolve_host on a buffer of exactly what the answer can fill, with
// a margin watched for writes; a sanitizer sees anything further.
void check_call(const fuzz_call &c, const std::string &expected)
{
	const std::size_t fill = std::min<std::size_t>(c.answer.entries.size(),
	                                               static_cast<std::size_t>(std::max(c.cap, 1)));
	const std::size_t size = INET6_ADDRSTRLEN * std::max<std::size_t>(fill, 1) + 16;
	const auto buf = std::make_unique<char[]>(size);
	std::memset(buf.get(), sentinel, size);

	const scripted guard(c.answer);
	const int status = resolve_host(c.host.c_str(), buf.get(), c.cap, c.family);

	if (status != c.answer.status)
		fail("status %d, expected %d", status, c.answer.status);
	check_buffer(buf.get(), size, expected, c.cap);
	check_calls(c);
}

// What run_test must print for the call as a case, given the list that
// resolve_host must give and its number of items.
std::string case_report(const fuzz_call &c, const std::string &list, std::size_t items)
{
	const char *label = c.family == AF_INET ? "AF_INET" : c.family == AF_INET6 ? "AF_INET6" : "AF_UNSPEC";
	std::string r = "\n--- Test: fuzz ---\nDescription: scripted\nHostname: " + c.host +
	                ", max_results: " + std::to_string(c.cap) + ", family: " + label + "\n";
	if (c.answer.status != 0) {
		r += "Result: FAILED (error code: " + std::to_string(c.answer.status) + ", " +
		     gai_strerror(c.answer.status) + ")\n";
		return r + (c.expect_success ? "✗ Unexpected failure\n" : "✓ Expected failure\n");
	}
	r += "Result: SUCCESS\nIP addresses: '" + list + "'\n";
	if (!c.expect_success)
		return r + "✗ Expected failure but got success\n";
	const std::size_t semicolons = items > 0 ? items - 1 : 0;
	return r + "✓ Expected success\n✓ No buffer overrun\n  Number of IPs: " +
	       std::to_string(semicolons + 1) + " (semicolons: " + std::to_string(semicolons) +
	       ")\n✓ No double semicolons\n✓ Doesn't start/end with semicolon\n";
}

// What run_test printed for the call as a case, captured in memory.
std::string run_case(const fuzz_call &c)
{
	const test_case_t tc{"fuzz", c.host.c_str(), c.cap, c.family, c.expect_success, "scripted"};
	char *text = nullptr;
	std::size_t size = 0;
	FILE *memory = open_memstream(&text, &size);
	if (memory == nullptr)
		fail("open_memstream: %s", std::strerror(errno));
	FILE *const saved = stdout;
	stdout = memory;
	{
		const scripted guard(c.answer);
		run_test(&tc);
		check_calls(c);
	}
	stdout = saved;
	if (std::fclose(memory) != 0)
		fail("fclose: %s", std::strerror(errno));
	const std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
	return std::string(text, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const fuzz_call c = decode(data, size);
	const std::vector<std::string> items =
	    c.answer.status == 0 ? model_items(c) : std::vector<std::string>{};
	const std::string list = joined(items);

	check_call(c, list);
	// The case runner's buffer holds what the table's caps can fill.
	if (stated_capacity(c.cap) <= report_size) {
		const std::string expected = case_report(c, list, items.size());
		if (run_case(c) != expected)
			fail("the case's report is not:\n%s", expected.c_str());
	}
	return 0;
}
