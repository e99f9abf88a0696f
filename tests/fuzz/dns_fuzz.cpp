// SPDX-License-Identifier: MIT
// A fuzz target for the reading of DNS replies: any bytes as the reply to
// the reader's queries for A and AAAA, with the reply's own id, so that
// the fuzzer reaches past the header.  What is read as an answer must be
// one: its kind as its records and status say, its first address an
// address.  The same bytes go through the replay's readers, glibc's and
// musl's of either version, whose addresses must lie within the bytes.
// The sanitizers, or the checks below, abort on anything else.

#include <arpa/inet.h>
#include <arpa/nameser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dns.h"
#include "wire.h"

namespace {

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "dns_fuzz: %s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 2)
		return 0;
	const unsigned id = static_cast<unsigned>(data[0]) << 8 | data[1];
	constexpr int types[] = {ns_t_a, ns_t_aaaa};
	for (int type : types) {
		std::uint8_t query[diagnosis::query_size];
		const int len = diagnosis::make_query("google.com", type, id, query, sizeof query);
		check(len > 0, "no query made");
		diagnosis::dns_answer a;
		if (!diagnosis::read_answer(query, len, data, static_cast<int>(size), &a))
			continue;
		check(a.addresses >= 0 && a.nat64 >= 0 && a.nat64 <= a.addresses, "counts");
		check(a.addresses <= static_cast<int>(size) / (type == ns_t_a ? 4 : 16), "more addresses than bytes");
		check((a.addresses > 0) == (a.kind == diagnosis::answer_kind::addresses), "the kind");
		std::uint8_t addr[16];
		check(a.addresses == 0 ||
		          inet_pton(type == ns_t_a ? AF_INET : AF_INET6, a.first, addr) == 1,
		      "the first address");
	}
	const int len = static_cast<int>(size);
	for (int type : types) {
		for (bool gaih : {false, true}) {
			diagnosis::wire::addresses w{};
			diagnosis::wire::glibc_answer(data, len, type, gaih, &w);
			check(w.count >= 0 && w.count <= 48 && w.count <= len / 4, "glibc's addresses");
		}
		for (bool v123 : {false, true}) {
			diagnosis::wire::addresses w{};
			diagnosis::wire::musl_answer(data, len, type, v123, &w);
			check(w.count >= 0 && w.count <= 48 && w.count <= len / 4, "musl's addresses");
		}
		std::uint8_t query[diagnosis::query_size];
		const int qlen = diagnosis::make_query("google.com", type, id, query, sizeof query);
		diagnosis::wire::glibc_queries_match(query, qlen, data, len);
		unsigned char name[256];
		if (len > 12)
			check(diagnosis::wire::name_unpack(data, len, data + 12, name, sizeof name) < len, "a name past the end");
	}
	return 0;
}
