// SPDX-License-Identifier: MIT
// Tests of the reading of DNS replies (diagnosis/dns.cpp): a whole reply to
// the query sent is read, and a hostile or broken one is refused, never
// taken for an answer.

#include <arpa/nameser.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns.h"
#include "evidence.h"

namespace {

using bytes = std::vector<std::uint8_t>;

void put16(bytes *b, unsigned v)
{
	b->push_back(static_cast<std::uint8_t>(v >> 8));
	b->push_back(static_cast<std::uint8_t>(v));
}

// A name in labels, uncompressed.
void put_name(bytes *b, const std::string &name)
{
	for (std::size_t at = 0; at < name.size();) {
		const std::size_t dot = std::min(name.find('.', at), name.size());
		b->push_back(static_cast<std::uint8_t>(dot - at));
		b->insert(b->end(), name.begin() + static_cast<long>(at), name.begin() + static_cast<long>(dot));
		at = dot + 1;
	}
	b->push_back(0);
}

struct record {
	unsigned type;
	bytes data;
	unsigned owner = 0xc00c; // a pointer to the question's name
};

constexpr unsigned id = 0x1234;
// QR, RD and RA set; the low four bits the RCODE.
constexpr unsigned answer_flags = 0x8180;
constexpr unsigned truncated_flag = 0x0200;

// A reply: the header, the question, and the records, each named by its
// owner (a pointer); answers says what ANCOUNT claims.
bytes reply(unsigned flags, const std::string &name, unsigned type,
            const std::vector<record> &records, int answers = -1, unsigned reply_id = id)
{
	bytes b;
	put16(&b, reply_id);
	put16(&b, flags);
	put16(&b, 1);
	put16(&b, answers < 0 ? static_cast<unsigned>(records.size()) : static_cast<unsigned>(answers));
	put16(&b, 0);
	put16(&b, 0);
	put_name(&b, name);
	put16(&b, type);
	put16(&b, ns_c_in);
	for (const record &r : records) {
		put16(&b, r.owner);
		put16(&b, r.type);
		put16(&b, ns_c_in);
		put16(&b, 0);
		put16(&b, 300);
		put16(&b, static_cast<unsigned>(r.data.size()));
		b.insert(b.end(), r.data.begin(), r.data.end());
	}
	return b;
}

const record a1 = {ns_t_a, {192, 0, 2, 10}}, a2 = {ns_t_a, {198, 51, 100, 20}};
const record nat64 = {ns_t_aaaa, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 10}};
const record cname = {ns_t_cname, {3, 'c', 'd', 'n', 0xc0, 0x0c}};
// Records of the CNAME's target, cdn.google.com: the first record's data,
// after the header, the question (12 + 16 bytes) and its own 12 bytes.
const record cdn1 = {ns_t_a, {192, 0, 2, 10}, 0xc028}, cdn2 = {ns_t_a, {198, 51, 100, 20}, 0xc028};

TEST(DnsAnswers, ReadsWholeRepliesAndRefusesTheRest)
{
	using diagnosis::answer_kind;
	// The question's name a pointer to itself.
	bytes loop = reply(answer_flags, "google.com", ns_t_a, {});
	loop.resize(12);
	put16(&loop, 0xc00c);
	put16(&loop, ns_t_a);
	put16(&loop, ns_c_in);
	bytes past_end = reply(answer_flags, "google.com", ns_t_a, {a1});
	past_end[past_end.size() - 5] = 200; // RDLENGTH past the end
	bytes cut_truncated = reply(answer_flags | truncated_flag, "google.com", ns_t_a, {a1, a2});
	cut_truncated.resize(cut_truncated.size() - 6);
	struct row {
		const char *what;
		unsigned type;
		bytes msg;
		bool read;
		answer_kind kind = answer_kind::pending;
		int addresses = 0, nat64 = 0;
		const char *first = "";
	};
	const row table[] = {
	    {"addresses of a CNAME's target", ns_t_a, reply(answer_flags, "google.com", ns_t_a, {cname, cdn1, cdn2}),
	     true, answer_kind::addresses, 2, 0, "192.0.2.10"},
	    // glibc takes no record of a name that a CNAME left behind.
	    {"addresses of the name a CNAME leaves", ns_t_a,
	     reply(answer_flags, "google.com", ns_t_a, {cname, a1, a2}), true, answer_kind::empty, 0, 0, ""},
	    {"addresses of another name", ns_t_a, reply(answer_flags, "google.com", ns_t_a, {{ns_t_a, {192, 0, 2, 10}, 0xc013}}),
	     true, answer_kind::empty, 0, 0, ""},
	    {"the question in other case", ns_t_a, reply(answer_flags, "GOOGLE.com", ns_t_a, {a1}), true,
	     answer_kind::addresses, 1, 0, "192.0.2.10"},
	    {"DNS64", ns_t_aaaa, reply(answer_flags, "google.com", ns_t_aaaa, {nat64}), true,
	     answer_kind::addresses, 1, 1, "64:ff9b::c000:20a"},
	    {"records of another type alone", ns_t_aaaa, reply(answer_flags, "google.com", ns_t_aaaa, {a1}),
	     true, answer_kind::empty, 0, 0, ""},
	    {"NXDOMAIN", ns_t_a, reply(answer_flags | ns_r_nxdomain, "google.com", ns_t_a, {}), true,
	     answer_kind::nxdomain, 0, 0, ""},
	    {"SERVFAIL", ns_t_a, reply(answer_flags | ns_r_servfail, "google.com", ns_t_a, {}), true,
	     answer_kind::servfail, 0, 0, ""},
	    {"REFUSED", ns_t_a, reply(answer_flags | ns_r_refused, "google.com", ns_t_a, {}), true,
	     answer_kind::refused, 0, 0, ""},
	    {"truncated, nothing in it", ns_t_a,
	     reply(answer_flags | truncated_flag, "google.com", ns_t_a, {}), true, answer_kind::truncated,
	     0, 0, ""},
	    {"truncated within a record", ns_t_a, cut_truncated, true, answer_kind::addresses, 1, 0,
	     "192.0.2.10"},
	    {"another id", ns_t_a, reply(answer_flags, "google.com", ns_t_a, {a1}, -1, id + 1), false},
	    {"another name", ns_t_a, reply(answer_flags, "google.org", ns_t_a, {a1}), false},
	    {"another type", ns_t_a, reply(answer_flags, "google.com", ns_t_aaaa, {a1}), false},
	    // From the server, for this query, and not to be read: glibc gives
	    // up on it at once.
	    {"not a response", ns_t_a, reply(0x0100, "google.com", ns_t_a, {a1}), true, answer_kind::malformed},
	    {"a count that lies", ns_t_a, reply(answer_flags, "google.com", ns_t_a, {a1}, 5), true,
	     answer_kind::malformed},
	    {"a length past the end", ns_t_a, past_end, true, answer_kind::malformed},
	    {"a name that points at itself", ns_t_a, loop, true, answer_kind::malformed},
	    {"a header cut short", ns_t_a, bytes{0x12, 0x34, 0x81}, true, answer_kind::malformed},
	    {"nothing", ns_t_a, bytes{}, true, answer_kind::malformed},
	    {"REFUSED, no question", ns_t_a, bytes{0x12, 0x34, 0x81, 0x85, 0, 0, 0, 0, 0, 0, 0, 0}, true,
	     answer_kind::refused},
	};
	for (const row &r : table) {
		SCOPED_TRACE(r.what);
		std::uint8_t query[diagnosis::query_size];
		const int len = diagnosis::make_query("google.com", static_cast<int>(r.type), id, query, sizeof query);
		ASSERT_GT(len, 0);
		diagnosis::dns_answer a = {};
		a.addresses = -1;
		const bool read = diagnosis::read_answer(query, len, r.msg.data(), static_cast<int>(r.msg.size()), &a);
		ASSERT_EQ(read, r.read);
		if (!read) {
			EXPECT_EQ(a.addresses, -1) << "a refused reply changed the answer";
			continue;
		}
		EXPECT_EQ(a.kind, r.kind);
		EXPECT_EQ(a.addresses, r.addresses);
		EXPECT_EQ(a.nat64, r.nat64);
		EXPECT_STREQ(a.first, r.first);
	}
}

// glibc asks its servers one after the other, and waits out each that
// never answers; musl asks them all at once, and waits only where none
// answers: the replay's own steps, as the library made them.
TEST(Waits, GlibcWaitsOnEachSilentServerMuslOnlyWhereNoneAnswers)
{
	static diagnosis::replay rp;
	rp = {};
	rp.server_count = 2;
	const struct {
		int server;
		const char *qname;
		diagnosis::reply_kind reply;
		bool taken;
	} asked[] = {
	    {0, "google.com", diagnosis::reply_kind::timeout, false},
	    {1, "google.com", diagnosis::reply_kind::addresses, true},
	    {0, "google.com.lan", diagnosis::reply_kind::timeout, false},
	    {1, "google.com.lan", diagnosis::reply_kind::late, false},
	    {0, "google.com.corp.example", diagnosis::reply_kind::nxdomain, true},
	};
	for (const auto &a : asked) {
		diagnosis::replay_step &s = rp.steps[rp.step_count++];
		s.source = diagnosis::step_source::dns;
		s.server = a.server;
		s.type = ns_t_a;
		snprintf(s.name, sizeof s.name, "%s", a.qname);
		s.reply = a.reply;
		s.taken = a.taken;
	}
	const bool glibc_waits[] = {true, false, true, true, false};
	const bool musl_waits[] = {false, false, true, true, false};
	for (int i = 0; i < rp.step_count; i++) {
		SCOPED_TRACE(i);
		rp.lib.glibc = true;
		EXPECT_EQ(diagnosis::waits_on(rp, i), glibc_waits[i]);
		rp.lib.glibc = false;
		EXPECT_EQ(diagnosis::waits_on(rp, i), musl_waits[i]);
	}
}

} // namespace
