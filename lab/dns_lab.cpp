// SPDX-License-Identifier: MIT
#include "dns_lab.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lab {

namespace {

// Record type numbers as they stand in a DNS message. The rules give A and AAAA as query types;
// CNAME and OPT records are only written into replies, and OPT is also looked for in queries.
constexpr int type_a = 1, type_cname = 5, type_aaaa = 28, type_opt = 41;
// The question starts right after these twelve bytes, which is why build() can name it with a
// pointer to offset 12.
constexpr int header_size = 12;
// The largest UDP reply to a query without EDNS, and also the floor for the size a client
// announces: read_query() raises an announced 100 to 512.
constexpr std::size_t plain_udp_limit = 512;
// Bounds the following of CNAMEs in decide_name() and decide_records(), so aliases that point at
// each other end with a long answer and not in endless recursion.
constexpr int max_chain = 16;
// What the server says its EDNS buffer is, as dnsmasq does.
constexpr int own_edns_size = 1232;
// A TCP connection that says nothing for this long is closed.
constexpr long tcp_idle_ms = 10000;

// What a rule does with a query. decide_name() turns most of these into an rcode or a flag of the
// reply; malformed is kept in the reply's action, since build() has to break the finished bytes.
enum class kind {
	answer, empty, nxdomain, servfail, refused, formerr, notimp, truncate, bare, drop, cname,
	malformed
};

// The outcome of one rule line, filled by parse_action(). Addresses are held in network byte
// order, 4 or 16 bytes each, so they go into a record's data unchanged.
struct action {
	kind k = kind::empty;
	long delay_ms = 0;
	std::string from;                   // the reply's source address, or ""
	std::vector<std::string> addresses; // packed
	std::string target;                 // of a CNAME, lower case
	std::string how;                    // of a malformed reply
	std::string words;                  // as the log gives it
};

enum class transport { any, udp, tcp };
enum class edns_need { any, with, without };

// One line of the rules. Rules are tried in the order they were added and the first that fits
// decides, so a narrow rule has to stand before a broad one.
struct rule {
	// Compared as text with the listener's address, so it must be spelled just as on the listen
	// line; empty means every server address.
	std::string at;
	transport over = transport::any;
	edns_need edns = edns_need::any;
	std::string name; // lower case
	int type = 0;     // 0: any
	action act;
};

// One line of records or patterns. The length of the address, 4 or 16, is what tells the family
// later on; no type is stored.
struct record_line {
	std::string address; // packed
	std::vector<std::string> names;
};

// One server address with its sockets. A descriptor of -1 means not open, which the polling and
// the destructor both test for.
struct listener {
	std::string address;
	sockaddr_storage sa{};
	socklen_t sa_len = 0;
	int udp = -1, tcp = -1;
	bool want_tcp = false;
	bool serves = true; // false: a source of replies "from" it alone
};

// One accepted TCP client. Bytes gather in `in` until a whole framed message is there, and replies
// wait in `out` until the socket can be written.
struct connection {
	int fd;
	std::string local;
	std::string in, out;
	// Time of the last read, or of the accept, in now_ms() terms. Sending does not renew it.
	long last;
	std::string tag; // of the client that connected
};

// A reply that is already built, with where to send it. The UDP peer's address is kept by value
// because the datagram it came from is gone when a delayed reply falls due.
struct later {
	long due;
	int fd;         // UDP socket to send from, or -1 for a TCP connection
	int conn_fd;    // the TCP connection's, for a TCP reply
	sockaddr_storage peer;
	socklen_t peer_len;
	std::string message;
};

// The steady clock, so a change of the system's time neither hurries nor holds back delayed
// replies and idle timeouts.
long now_ms()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Microseconds for the race window alone: with whole milliseconds, a window of 1 ms could not be
// told from one of nearly 2.
long now_us()
{
	using namespace std::chrono;
	return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s)
{
	// The cast matters: tolower() is undefined for a negative char, and names from the network may
	// hold bytes above 127.
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

std::vector<std::string> words_of(const std::string &line)
{
	// Everything from the first # is cut before splitting. Without a #, find() gives npos and
	// substr() keeps the whole line; a line of comment alone gives no words.
	std::istringstream in(line.substr(0, line.find('#')));
	std::vector<std::string> words;
	for (std::string w; in >> w;)
		words.push_back(w);
	return words;
}

// Reads a numeric IPv4 or IPv6 address into a socket address with port 53. IPv4 is tried first,
// and the family is set only on success.
bool parse_address(const std::string &text, sockaddr_storage *sa, socklen_t *len)
{
	std::memset(sa, 0, sizeof *sa);
	auto *v4 = reinterpret_cast<sockaddr_in *>(sa);
	auto *v6 = reinterpret_cast<sockaddr_in6 *>(sa);
	if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
		v4->sin_family = AF_INET;
		v4->sin_port = htons(53);
		*len = sizeof *v4;
		return true;
	}
	if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons(53);
		*len = sizeof *v6;
		return true;
	}
	return false;
}

// Packs the text into 4 bytes for an A record and 16 for any other type, so callers must pass only
// A or AAAA. The output is untouched on failure, which lets add_records() try one family and then
// the other.
bool packed_address(int type, const std::string &text, std::string *out)
{
	unsigned char b[16];
	const int family = type == type_a ? AF_INET : AF_INET6;
	if (inet_pton(family, text.c_str(), b) != 1)
		return false;
	out->assign(reinterpret_cast<char *>(b), family == AF_INET ? 4 : 16);
	return true;
}

// Accepts "*", "*.b.test" and plain names. Empty labels are refused because wire_name() would
// write each as a zero byte, which ends a name early.
bool valid_rule_name(const std::string &name)
{
	if (name == "*")
		return true;
	std::string rest = name.rfind("*.", 0) == 0 ? name.substr(2) : name;
	if (rest.empty() || rest.front() == '.' || rest.back() == '.' ||
	    rest.find("..") != std::string::npos)
		return false;
	// An asterisk is not in this set, so a wildcard can stand only at the front, where it was
	// taken off above.
	return std::all_of(rest.begin(), rest.end(), [](char c) {
		return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
	});
}

// Tells whether a rule or pattern covers a name; both must already be lower case. "*.b.test"
// covers b.test itself as well as a.b.test, but not ab.test.
bool matches(const std::string &pattern, const std::string &name)
{
	if (pattern == "*" || pattern == name)
		return true;
	if (pattern.rfind("*.", 0) != 0)
		return false;
	const std::string domain = pattern.substr(2);
	// The dot is part of the comparison, so only whole labels match: for a.b.test and b.test, the
	// last 8 - 6 - 1 = 1 onwards is ".b.test". The size test first keeps that subtraction from
	// wrapping.
	return name == domain || (name.size() > domain.size() &&
	                          name.compare(name.size() - domain.size() - 1, std::string::npos,
	                                       "." + domain) == 0);
}

std::string type_name(int type)
{
	return type == type_a ? "A" : type == type_aaaa ? "AAAA" : "TYPE" + std::to_string(type);
}

// Appends in network byte order, high byte first.
void put16(std::string *m, unsigned v)
{
	m->push_back(static_cast<char>(v >> 8));
	m->push_back(static_cast<char>(v));
}

// No bounds check here: the caller must know that at + 1 lies within m.
unsigned get16(const std::string &m, std::size_t at)
{
	return static_cast<unsigned char>(m[at]) << 8 | static_cast<unsigned char>(m[at + 1]);
}

void set16(std::string *m, std::size_t at, unsigned v)
{
	(*m)[at] = static_cast<char>(v >> 8);
	(*m)[at + 1] = static_cast<char>(v);
}

// A name of lower-case presentation form in wire format.
std::string wire_name(const std::string &name)
{
	// Each label goes out behind its length, and a zero byte ends the name: a.test becomes 1 a 4 t
	// e s t 0, eight bytes. An empty name gives the zero byte alone, the root. Escapes are not
	// undone, and label lengths are taken to fit a length byte.
	std::string out;
	std::size_t at = 0;
	while (at < name.size()) {
		std::size_t dot = name.find('.', at);
		if (dot == std::string::npos)
			dot = name.size();
		out.push_back(static_cast<char>(dot - at));
		out += name.substr(at, dot - at);
		at = dot + 1;
	}
	out.push_back('\0');
	return out;
}

// A query, read.
struct query {
	unsigned id = 0, flags = 0;
	std::vector<std::string> labels;
	std::string name; // presentation form, lower case for the rules
	std::string shown; // presentation form, as it came
	unsigned type = 0, klass = 0;
	std::string question; // its bytes
	// The UDP size the client announced in its OPT record, at least 512, or 0 for a query without
	// EDNS. Rules with +edns and +plain test it against 0.
	int edns = 0;
};

// Reads a label sequence at *at of m, pointers followed within bounds.
bool read_labels(const std::string &m, std::size_t *at, std::vector<std::string> *labels)
{
	// p walks the name and may jump about, while *at is moved once: past the first pointer, or
	// past the final zero if there was none. The caller then goes on reading right after the name
	// as it stands in the message.
	std::size_t p = *at;
	bool jumped = false;
	// Each label and each pointer costs a turn, so a pointer that leads to itself runs out of
	// turns and the name is refused.
	for (int hops = 0; hops < 32; hops++) {
		if (p >= m.size())
			return false;
		const unsigned len = static_cast<unsigned char>(m[p]);
		if (len == 0) {
			if (!jumped)
				*at = p + 1;
			return true;
		}
		if ((len & 0xc0) == 0xc0) {
			if (p + 1 >= m.size())
				return false;
			if (!jumped)
				*at = p + 2;
			jumped = true;
			// The low 14 bits are the offset. It is checked against the message's size at the top
			// of the next turn.
			p = get16(m, p) & 0x3fff;
			continue;
		}
		// Lengths from 64 to 191 are neither a label nor a pointer. The second test keeps the
		// label's bytes inside the message.
		if (len > 63 || p + 1 + len > m.size())
			return false;
		labels->push_back(m.substr(p + 1, len));
		p += 1 + len;
	}
	return false;
}

// Reads a query and returns false for what handle() should ignore: a message shorter than a
// header, one with the response bit set, one without exactly one question, or one whose question
// is cut short.
bool read_query(const std::string &m, query *q)
{
	if (m.size() < header_size)
		return false;
	q->id = get16(m, 0);
	q->flags = get16(m, 2);
	if ((q->flags & 0x8000) != 0 || get16(m, 4) != 1)
		return false;
	std::size_t at = header_size;
	if (!read_labels(m, &at, &q->labels) || at + 4 > m.size())
		return false;
	q->type = get16(m, at);
	q->klass = get16(m, at + 2);
	at += 4;
	// The bytes are kept as they came, so the reply echoes the question with the client's own
	// mixture of upper and lower case.
	q->question = m.substr(header_size, at - header_size);
	q->shown = presentation_name(q->labels);
	// The root, shown as ".", becomes an empty name for the rules, so among them only "*" covers
	// it.
	q->name = lower(q->shown == "." ? std::string() : q->shown);
	// The additional section, for an OPT record at the root.
	const unsigned skipped = get16(m, 6) + get16(m, 8);
	const unsigned additional = get16(m, 10);
	// Answer and authority records must be stepped over to reach the additional ones, as their
	// lengths vary. If a record is cut short the walk ends, but the query still counts as read,
	// with whatever EDNS size was found so far.
	for (unsigned i = 0; i < skipped + additional; i++) {
		std::vector<std::string> owner;
		if (!read_labels(m, &at, &owner) || at + 10 > m.size())
			break;
		const unsigned type = get16(m, at), klass = get16(m, at + 2), rdlen = get16(m, at + 8);
		// An OPT record uses its class field for the sender's UDP size. Only one in the additional
		// section with the root as its owner counts.
		if (i >= skipped && type == type_opt && owner.empty())
			q->edns = static_cast<int>(klass < plain_udp_limit ? plain_udp_limit : klass);
		// This may point past the end if the record's length lies; read_labels() then fails on the
		// next turn and ends the walk.
		at += 10 + rdlen;
	}
	return true;
}

// One answer record before encoding. An empty owner lets build() write a two-byte pointer to the
// question instead of the name.
struct record {
	std::string owner; // wire format, or "" for the question's name
	unsigned type;
	std::string rdata;
};

// The decision on a query, gathered by decide() and not yet bytes. Status, answers and flags are
// kept apart from the action, since a chain of CNAMEs adds to them from several rules.
struct reply {
	action act; // the action that decided, for its status and breakage
	std::vector<record> answers;
	unsigned rcode = 0;
	bool tc = false, aa = false, ra = true;
	bool drop = false;
	long delay_ms = 0;
	std::string from;
};

} // namespace

// The state behind dns_server. The serving thread reads the rules, records and listeners without
// the lock, so they must be complete before start(). The lock is for what other threads look at
// meanwhile: the log and the count of idle passes.
struct dns_server::impl {
	std::vector<rule> rules;
	std::vector<record_line> records, patterns;
	std::map<std::string, std::string> cnames; // alias -> target, lower case
	bool authoritative = false;
	std::vector<listener> listeners;
	bool tcp_everywhere = false;
	long race_ms = 0; // a UDP reply this soon after another to the same socket is lost
	// Holds only replies that were let through; a reply lost to the race does not start a new
	// window.
	std::map<std::string, long> last_reply_us; // by the peer's address and port, in bytes
	std::vector<connection> conns;
	// In the order queued, not by due time, so serve() looks through the whole list on each pass.
	std::vector<later> pending;
	mutable std::mutex lock;
	std::condition_variable settled;
	std::vector<logged_query> log;
	long start = now_ms();
	// A pipe: a byte written to wake[1] ends the poll() of serve() early. Both stay -1 until
	// bind_all().
	int wake[2] = {-1, -1};

	// The result points into the vector and is good only until the next add_listener().
	listener *find(const std::string &address)
	{
		for (listener &l : listeners)
			if (l.address == address)
				return &l;
		return nullptr;
	}

	void add_listener(const std::string &address, bool serves)
	{
		listener *l = find(address);
		if (l != nullptr) {
			// An address first seen as a reply source starts to serve once a listen or tcp line
			// names it, and a later "from" does not undo that.
			l->serves |= serves;
			return;
		}
		listener n;
		n.address = address;
		n.serves = serves;
		listeners.push_back(n);
	}

	bool parse_action(int type, std::vector<std::string> w, action *a, std::string *why);
	reply decide(const std::string &local, const query &q, bool tcp) const;
	void decide_name(const std::string &local, const std::string &name, unsigned type, int edns,
	                 bool tcp, reply *r, int depth) const;
	bool decide_records(const std::string &name, unsigned type, reply *r) const;
	std::string build(const query &q, const reply &r, bool tcp) const;
	void handle(const std::string &local, int fd, const sockaddr_storage &peer, socklen_t peer_len,
	            const std::string &msg, int conn_fd, int log_fd, const std::string &tag);
	void send_now(const later &l);
};

// Turns the words after NAME and TYPE into an action: first any number of "delay MS" and "from
// ADDRESS" prefixes, then the action's name, then its arguments. On false, *why says what was
// wrong and *a may be half filled, so the caller must discard it.
bool dns_server::impl::parse_action(int type, std::vector<std::string> w, action *a,
                                    std::string *why)
{
	std::vector<std::string> words = w;
	while (!w.empty() && (w[0] == "delay" || w[0] == "from")) {
		// A prefix needs its value and at least one word after it, so "delay 50" alone is refused.
		if (w.size() < 3) {
			*why = w[0] == "delay" ? "delay takes milliseconds" : "from takes an address";
			return false;
		}
		if (w[0] == "delay") {
			if (w[1].find_first_not_of("0123456789") != std::string::npos || w[1].empty()) {
				*why = "delay takes milliseconds";
				return false;
			}
			// Repeated delays add up: "delay 20 delay 30 answer" waits 50 ms.
			a->delay_ms += std::stol(w[1]);
		} else {
			sockaddr_storage sa;
			socklen_t len;
			if (!parse_address(w[1], &sa, &len)) {
				*why = "not an address: " + w[1];
				return false;
			}
			a->from = w[1];
			// The reply can leave from this address only through a socket bound to it, so it gets
			// a listener entry that bind_all() opens and serve() does not read.
			add_listener(w[1], false);
		}
		w.erase(w.begin(), w.begin() + 2);
	}
	if (w.empty()) {
		*why = "no such action";
		return false;
	}
	static const std::map<std::string, kind> kinds = {
	    {"answer", kind::answer},     {"empty", kind::empty},       {"nxdomain", kind::nxdomain},
	    {"servfail", kind::servfail}, {"refused", kind::refused},   {"formerr", kind::formerr},
	    {"notimp", kind::notimp},     {"truncate", kind::truncate}, {"bare", kind::bare},
	    {"drop", kind::drop},         {"cname", kind::cname},       {"malformed", kind::malformed}};
	const auto k = kinds.find(w[0]);
	if (k == kinds.end()) {
		*why = "no such action";
		return false;
	}
	a->k = k->second;
	std::vector<std::string> args(w.begin() + 1, w.end());
	if (a->k == kind::cname) {
		// "*" passes valid_rule_name(), hence the separate test: a CNAME must point to one
		// definite name.
		if (args.size() != 1 || !valid_rule_name(lower(args[0])) || args[0].find('*') != std::string::npos) {
			*why = "cname takes one name";
			return false;
		}
		a->target = lower(args[0]);
		args.clear();
	} else if (a->k == kind::malformed) {
		static const char *const hows[] = {"short", "noqr", "counts", "loop", "owner", "id",
		                                   "question", "header"};
		if (args.empty() || std::find(std::begin(hows), std::end(hows), args[0]) == std::end(hows)) {
			*why = "malformed takes short, noqr, counts, loop, owner, id, question or header";
			return false;
		}
		// The word after "malformed" is the way to break the reply; what is left are optional
		// addresses, handled like those of answer.
		a->how = args[0];
		args.erase(args.begin());
	}
	if (!args.empty() && a->k != kind::answer && a->k != kind::malformed) {
		*why = "only answer takes addresses";
		return false;
	}
	// With type * there is no telling which family the addresses should be, so answer is refused
	// there.
	if (a->k == kind::answer && (type == 0 || args.empty())) {
		*why = "answer needs a type and addresses";
		return false;
	}
	for (const std::string &text : args) {
		std::string packed;
		if (type == 0 || !packed_address(type, text, &packed)) {
			*why = "not an address of " + type_name(type) + ": " + text;
			return false;
		}
		a->addresses.push_back(packed);
	}
	// The log names what was done, not the data: "delay 50 answer".
	std::string shown;
	std::string previous;
	for (const std::string &word : words) {
		sockaddr_storage sa;
		socklen_t len;
		if (parse_address(word, &sa, &len) && previous != "from")
			continue;
		shown += (shown.empty() ? "" : " ") + word;
		previous = word;
	}
	a->words = shown;
	return true;
}

// Reads the rule text line by line: settings (race, listen, tcp) or [@ADDRESS] [+QUALIFIER...]
// NAME TYPE ACTION. It stops at the first bad line with origin:line in *error; what earlier lines
// set stays, so a caller should not serve after a failure.
bool dns_server::add_rules(const std::string &text, const std::string &origin, std::string *error)
{
	std::istringstream in(text);
	int number = 0;
	for (std::string line; std::getline(in, line);) {
		number++;
		std::vector<std::string> w = words_of(line);
		const auto fail = [&](const std::string &why) {
			*error = origin + ":" + std::to_string(number) + ": " + why;
			return false;
		};
		if (w.empty())
			continue;
		if (w[0] == "race") {
			if (w.size() != 2 || w[1].empty() || w[1].find_first_not_of("0123456789") != std::string::npos)
				return fail("race takes milliseconds");
			p_->race_ms = std::stol(w[1]);
			continue;
		}
		if (w[0] == "listen" || w[0] == "tcp") {
			if (w.size() < 2)
				return fail(w[0] + " needs addresses");
			for (std::size_t i = 1; i < w.size(); i++) {
				if (w[0] == "tcp" && w[i] == "all") {
					p_->tcp_everywhere = true;
					continue;
				}
				sockaddr_storage sa;
				socklen_t len;
				if (!parse_address(w[i], &sa, &len))
					return fail("not an address: " + w[i]);
				// A tcp line makes the address serve UDP too, since bind_all() opens a UDP socket
				// for each listener. The entry is looked up again afterwards because adding may
				// have moved the vector's elements.
				p_->add_listener(w[i], true);
				if (w[0] == "tcp")
					p_->find(w[i])->want_tcp = true;
			}
			continue;
		}
		rule r;
		if (w[0][0] == '@') {
			r.at = w[0].substr(1);
			w.erase(w.begin());
		}
		// Qualifiers come after the @ADDRESS and may be combined, such as "+udp +edns". Of two of
		// the same sort the later one holds.
		while (!w.empty() && w[0][0] == '+') {
			const std::string q = w[0].substr(1);
			if (q == "udp" || q == "tcp")
				r.over = q == "udp" ? transport::udp : transport::tcp;
			else if (q == "edns" || q == "plain")
				r.edns = q == "edns" ? edns_need::with : edns_need::without;
			else
				return fail("no such qualifier: " + w[0]);
			w.erase(w.begin());
		}
		if (w.size() < 3 || (w[1] != "A" && w[1] != "AAAA" && w[1] != "*"))
			return fail("not NAME TYPE ACTION");
		r.name = lower(w[0]);
		if (!valid_rule_name(r.name))
			return fail("not a name: " + r.name);
		// Type 0 stands for * and fits every query type, not just A and AAAA.
		r.type = w[1] == "A" ? type_a : w[1] == "AAAA" ? type_aaaa : 0;
		std::string why;
		if (!p_->parse_action(r.type, std::vector<std::string>(w.begin() + 2, w.end()), &r.act, &why))
			return fail(why);
		p_->rules.push_back(r);
	}
	// The default address is added only while there is no listener at all, so calling this again
	// does not add it twice.
	if (p_->listeners.empty())
		p_->add_listener("127.0.0.1", true);
	return true;
}

// Loads plain tables in place of rules: "ADDRESS NAME...", "ADDRESS PATTERN" and "ALIAS TARGET".
// These also make the replies authoritative and open TCP on every serving address. decide()
// consults them only when there are no rules.
bool dns_server::add_records(const std::string &records, const std::string &patterns,
                             const std::string &cnames, std::string *error)
{
	const auto lines = [](const std::string &text) {
		std::vector<std::vector<std::string>> out;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);) {
			std::vector<std::string> w = words_of(line);
			if (!w.empty())
				out.push_back(w);
		}
		return out;
	};
	for (const auto &w : lines(records)) {
		record_line r;
		std::string packed;
		// The text itself tells the family: an IPv4 address fails to parse as IPv6 and the other
		// way round, so at most one of the two attempts succeeds.
		if (!packed_address(type_a, w[0], &packed) && !packed_address(type_aaaa, w[0], &packed)) {
			*error = "records: not an address: " + w[0];
			return false;
		}
		r.address = packed;
		for (std::size_t i = 1; i < w.size(); i++)
			r.names.push_back(lower(w[i]));
		p_->records.push_back(r);
	}
	for (const auto &w : lines(patterns)) {
		record_line r;
		if (w.size() != 2 || (w[1] != "*" && w[1].rfind("*.", 0) != 0) ||
		    (!packed_address(type_a, w[0], &r.address) && !packed_address(type_aaaa, w[0], &r.address))) {
			*error = "patterns: not \"ADDRESS *\" or \"ADDRESS *.DOMAIN\": " + w[0];
			return false;
		}
		r.names.push_back(lower(w[1]));
		p_->patterns.push_back(r);
	}
	for (const auto &w : lines(cnames)) {
		if (w.size() != 2) {
			*error = "cnames: not \"ALIAS TARGET\": " + w[0];
			return false;
		}
		// A later line for the same alias replaces the earlier one.
		p_->cnames[lower(w[0])] = lower(w[1]);
	}
	p_->authoritative = true;
	p_->tcp_everywhere = true;
	if (p_->listeners.empty())
		p_->add_listener("127.0.0.1", true);
	return true;
}

// Answers from the tables: follows the aliases first, then takes every record of the final name,
// and turns to the patterns only if no record has that name.
bool dns_server::impl::decide_records(const std::string &name, unsigned type, reply *r) const
{
	std::string n = name;
	for (int hops = 0; hops < max_chain; hops++) {
		const auto alias = cnames.find(n);
		if (alias == cnames.end())
			break;
		// The first alias is the question's own name, so its owner stays empty; later ones are
		// written out. For a to b to c this gives "a CNAME b" and "b CNAME c", and n ends as c.
		r->answers.push_back({hops == 0 ? "" : wire_name(n), type_cname, wire_name(alias->second)});
		n = alias->second;
	}
	// The address length stands in for the type. For other types it is 0, which no stored address
	// has, so a name with records gets an empty answer.
	const std::size_t size = type == type_a ? 4 : type == type_aaaa ? 16 : 0;
	bool known = false;
	for (const record_line &line : records)
		for (const std::string &owner : line.names)
			if (owner == n) {
				// Set before the family is compared: a name with only an IPv4 address exists, and
				// its AAAA query gets an empty answer, not NXDOMAIN.
				known = true;
				if (line.address.size() == size)
					r->answers.push_back({n == name ? "" : wire_name(n), type, line.address});
			}
	// A pattern answers its family alone: for the other, as dnsmasq's
	// --address does under --local, the name does not exist.
	for (std::size_t i = 0; !known && i < patterns.size(); i++)
		if (matches(patterns[i].names[0], n) && patterns[i].address.size() == size) {
			const std::string owner = n == name ? "" : wire_name(n);
			r->answers.push_back({owner, type, patterns[i].address});
			// The loop starts at i + 1 since the first match is already in; setting known then
			// ends the outer loop, so no address is given twice.
			for (std::size_t k = i + 1; k < patterns.size(); k++)
				if (matches(patterns[k].names[0], n) && patterns[k].address.size() == size)
					r->answers.push_back({owner, type, patterns[k].address});
			known = true;
		}
	// If an alias was followed, the reply already holds a CNAME, and a target unknown here leaves
	// the status at success.
	if (!known && n == name)
		r->rcode = 3;
	return true;
}

// Finds the first rule that fits the server address, name, transport, EDNS and type, and applies
// it to *r. For a CNAME it calls itself with the target, so *r gathers the records, delays and
// status of the whole chain.
void dns_server::impl::decide_name(const std::string &local, const std::string &name,
                                   unsigned type, int edns, bool tcp, reply *r, int depth) const
{
	bool named = false;
	// A CNAME's target is logged after the CNAME: "cname b.test answer".
	const std::string before = depth > 0 ? r->act.words + " " : "";
	for (const rule &ru : rules) {
		if ((!ru.at.empty() && ru.at != local) || !matches(ru.name, name) ||
		    (ru.over == transport::udp && tcp) || (ru.over == transport::tcp && !tcp) ||
		    (ru.edns == edns_need::with && edns == 0) || (ru.edns == edns_need::without && edns != 0))
			continue;
		// Noted before the type is compared. With only "a.test A answer ..." an AAAA query finds
		// no rule, but the name is known to exist, so it ends as empty and not as NXDOMAIN. Only
		// answer and cname rules count as proof of this.
		named |= ru.act.k == kind::answer || ru.act.k == kind::cname;
		if (ru.type != 0 && static_cast<unsigned>(ru.type) != type)
			continue;
		const action &a = ru.act;
		// The last rule of a chain replaces the action, so a malformed rule on the CNAME's target
		// breaks the whole reply. Delays add up instead: 50 ms on the alias and 20 on the target
		// make 70.
		r->act = a;
		r->act.words = before + a.words;
		r->delay_ms += a.delay_ms;
		if (!a.from.empty())
			r->from = a.from;
		switch (a.k) {
		case kind::answer:
		case kind::malformed:
			// Addresses were parsed for the rule's type, and a rule with type * cannot carry any,
			// so the query's type is right for them.
			for (const std::string &packed : a.addresses)
				r->answers.push_back({depth == 0 ? "" : wire_name(name), type, packed});
			break;
		case kind::empty:
			break;
		case kind::nxdomain:
			r->rcode = 3;
			break;
		case kind::servfail:
			r->rcode = 2;
			break;
		case kind::refused:
			r->rcode = 5;
			break;
		case kind::formerr:
			r->rcode = 1;
			break;
		case kind::notimp:
			r->rcode = 4;
			break;
		case kind::truncate:
			r->tc = true;
			break;
		case kind::bare:
			r->ra = false;
			break;
		case kind::drop:
			r->drop = true;
			break;
		case kind::cname:
			r->answers.push_back({depth == 0 ? "" : wire_name(name), type_cname, wire_name(a.target)});
			// At the limit the CNAME record is still given, but its target is no longer looked up.
			if (depth < max_chain)
				decide_name(local, a.target, type, edns, tcp, r, depth + 1);
			break;
		}
		return;
	}
	// No rule fits. The action is reset so that nothing of a CNAME's rule reaches build(), while
	// the records already gathered stay in the reply.
	r->act = action{};
	r->act.words = before + (named ? "empty" : "nxdomain");
	if (!named)
		r->rcode = 3;
}

// Picks the source of the answer: rules if there are any, else the tables, else NXDOMAIN for
// everything. It changes no state, so the log, the race and the sending are left to handle().
reply dns_server::impl::decide(const std::string &local, const query &q, bool tcp) const
{
	reply r;
	r.aa = authoritative;
	if (!rules.empty())
		decide_name(local, q.name, q.type, q.edns, tcp, &r, 0);
	else if (!records.empty() || !patterns.empty() || !cnames.empty())
		decide_records(q.name, q.type, &r);
	else {
		r.rcode = 3;
		r.act.words = "nxdomain";
	}
	// The tables have no action words of their own, so the log's wording is derived from the
	// result.
	if (rules.empty())
		r.act.words = r.rcode == 3 ? "nxdomain" : r.answers.empty() ? "empty" : "answer";
	return r;
}

// Encodes the reply in wire format: header, question, as many whole answers as fit, then OPT. A
// malformed reply is first built properly and broken at the end, except for "question" and
// "owner", which are swapped in while encoding.
std::string dns_server::impl::build(const query &q, const reply &r, bool tcp) const
{
	std::string m;
	put16(&m, q.id);
	// The mask keeps the query's opcode and its recursion-desired bit. A plain query with flags
	// 0x0100 that ends in NXDOMAIN gives 0x8000 | 0x0100 | 3, and with recursion available 0x8183.
	unsigned flags = 0x8000 | (q.flags & 0x7900) | r.rcode;
	flags |= r.ra ? 0x0080 : 0;
	// A bare reply clears ra and so loses both bits, even where the server is authoritative.
	flags |= r.aa && r.ra ? 0x0400 : 0;
	flags |= r.tc ? 0x0200 : 0;
	put16(&m, flags);
	put16(&m, 1);
	// The answer and additional counts are filled in below, once it is known what fits.
	put16(&m, 0);
	put16(&m, 0);
	put16(&m, 0);
	std::string question = q.question;
	// Only the name is swapped; the last four bytes, type and class, stay as asked.
	if (r.act.k == kind::malformed && r.act.how == "question")
		question = wire_name("other.example") + question.substr(question.size() - 4);
	m += question;
	// A compression pointer to offset 12, where the question's name starts.
	const std::string name_wire = std::string("\xc0\x0c", 2);
	const std::size_t header_and_question = m.size();
	std::vector<std::string> encoded;
	for (std::size_t i = 0; i < r.answers.size(); i++) {
		const record &rec = r.answers[i];
		std::string e;
		e += rec.owner.empty() ? name_wire : rec.owner;
		if (r.act.k == kind::malformed && r.act.how == "owner")
			e = wire_name("other.example");
		put16(&e, rec.type);
		put16(&e, 1);
		// The TTL, 60 seconds. The length is given explicitly because the literal holds zero
		// bytes.
		e += std::string("\0\0\0\x3c", 4);
		put16(&e, static_cast<unsigned>(rec.rdata.size()));
		e += rec.rdata;
		encoded.push_back(e);
	}
	std::string opt;
	// EDNS is answered only when asked for. The record takes 11 bytes: root name, type, our size
	// in the class field, four zero bytes and an empty data length.
	if (q.edns > 0) {
		opt.push_back('\0');
		put16(&opt, type_opt);
		put16(&opt, own_edns_size);
		opt += std::string(4, '\0');
		put16(&opt, 0);
	}
	const std::size_t limit = tcp ? 65535 : q.edns > 0 ? static_cast<std::size_t>(q.edns) : plain_udp_limit;
	// The OPT record is counted from the start, so it still fits when answers are cut.
	std::size_t count = encoded.size(), total = header_and_question + opt.size();
	for (std::size_t i = 0; i < encoded.size(); i++) {
		// Answers are dropped whole, from the first that does not fit, and TC is set. For a.test
		// without EDNS, header and question take 24 bytes and each A record 16: 30 records make
		// 504 bytes, and a 31st would make 520, over 512.
		if (total + encoded[i].size() > limit) {
			count = i;
			set16(&m, 2, get16(m, 2) | 0x0200);
			break;
		}
		total += encoded[i].size();
	}
	for (std::size_t i = 0; i < count; i++)
		m += encoded[i];
	set16(&m, 6, static_cast<unsigned>(count));
	if (!opt.empty()) {
		m += opt;
		set16(&m, 10, 1);
	}
	if (r.act.k != kind::malformed)
		return m;
	const std::string &how = r.act.how;
	if (how == "short")
		return m.substr(0, 3);
	// Each of these changes a finished message in one respect, so a client can be seen to reject
	// it for that alone. "counts" promises one answer more than there is, and "id" sends the next
	// number, wrapping at 65535.
	if (how == "noqr")
		set16(&m, 2, get16(m, 2) & 0x7fff);
	else if (how == "counts")
		set16(&m, 6, get16(m, 6) + 1);
	else if (how == "id")
		set16(&m, 0, (q.id + 1) & 0xffff);
	else if (how == "header") {
		// Twelve bytes and no question: the status becomes 5, refused, and the counts are zeroed
		// to agree with the missing sections.
		m = m.substr(0, header_size);
		set16(&m, 2, (get16(m, 2) & 0xfff0) | 5);
		set16(&m, 4, 0);
		set16(&m, 6, 0);
		set16(&m, 10, 0);
	} else if (how == "loop") {
		// An answer whose name is a pointer to itself.
		const std::size_t at = m.size();
		m += std::string("\xc0", 1);
		m.push_back(static_cast<char>(at & 0xff));
		// The pointer holds its own offset: at offset 40 the bytes are c0 28, and following them
		// leads back to 40 for ever.
		set16(&m, at, 0xc000 | static_cast<unsigned>(at));
		put16(&m, q.type);
		put16(&m, 1);
		m += std::string("\0\0\0\x3c", 4);
		put16(&m, q.type == type_a ? 4 : 16);
		m += std::string(q.type == type_a ? 4 : 16, '\x01');
		set16(&m, 6, get16(m, 6) + 1);
	}
	return m;
}

// Sends a UDP reply at once, but only queues a TCP one; serve() writes it when the socket is
// ready. If the connection has been closed meanwhile, nothing matches and the reply is lost, as it
// would be for a real client that hung up.
void dns_server::impl::send_now(const later &l)
{
	if (l.fd >= 0) {
		sendto(l.fd, l.message.data(), l.message.size(), MSG_NOSIGNAL,
		       reinterpret_cast<const sockaddr *>(&l.peer), l.peer_len);
		return;
	}
	for (connection &c : conns)
		if (c.fd == l.conn_fd) {
			std::string framed;
			// DNS over TCP puts a two-byte length before each message.
			put16(&framed, static_cast<unsigned>(l.message.size()));
			c.out += framed + l.message;
		}
}

// Takes one query from reading to reply, for both transports; conn_fd is -1 for UDP. A message
// that is not a proper query gets neither a reply nor a line in the log.
void dns_server::impl::handle(const std::string &local, int fd, const sockaddr_storage &peer,
                              socklen_t peer_len, const std::string &msg, int conn_fd, int log_fd,
                              const std::string &tag)
{
	query q;
	if (!read_query(msg, &q))
		return;
	const bool tcp = conn_fd >= 0;
	reply r = decide(local, q, tcp);
	// As conntrack's race loses it: the second of two replies that leave
	// within race_ms for one socket, the first having made the entry that
	// the second's insertion clashes with.
	const std::string peer_key(reinterpret_cast<const char *>(&peer), peer_len);
	// Only undelayed UDP replies take part. With race 2, a reply 1.5 ms after the last one sent to
	// the same address and port is dropped and logged as "race answer"; one after 2 ms goes out.
	if (!tcp && race_ms > 0 && !r.drop && r.delay_ms == 0) {
		const auto last = last_reply_us.find(peer_key);
		if (last != last_reply_us.end() && now_us() - last->second < race_ms * 1000) {
			r.drop = true;
			r.act.words = "race " + r.act.words;
		} else {
			last_reply_us[peer_key] = now_us();
		}
	}
	// Logged before the reply is sent, and also when it is dropped, so a client that has its
	// answer will find its query in the log.
	logged_query entry{now_ms() - start, local, tcp, q.edns, type_name(q.type), q.shown, r.act.words, tag};
	{
		std::lock_guard<std::mutex> guard(lock);
		log.push_back(entry);
	}
	if (log_fd >= 0) {
		const std::string line = entry.line() + "\n";
		if (write(log_fd, line.data(), line.size()) < 0) {
		}
	}
	if (r.drop)
		return;
	// now_ms() is cut to the millisecond: one more, and no reply comes
	// sooner than its delay.
	later l{now_ms() + r.delay_ms + (r.delay_ms > 0), tcp ? -1 : fd, conn_fd, peer, peer_len, build(q, r, tcp)};
	if (!tcp && !r.from.empty()) {
		// Only UDP can answer from another address; a TCP reply stays on its connection. If no
		// open socket has the address, the socket that was asked is kept.
		for (const listener &other : listeners)
			if (other.address == r.from && other.udp >= 0)
				l.fd = other.udp;
	}
	if (r.delay_ms > 0)
		pending.push_back(l);
	else
		send_now(l);
}

namespace {

// A socket's address as /proc/net/udp and its kin print it: the address's
// 32-bit words in the machine's order, then the port, in hex.
std::string proc_net_address(const unsigned char *address, std::size_t size, unsigned port)
{
	// Room for the longest form: 32 hex digits, a colon, four digits of port and the final zero.
	char out[64];
	std::size_t at = 0;
	for (std::size_t w = 0; w < size; w += 4) {
		std::uint32_t word;
		std::memcpy(&word, address + w, 4);
		at += static_cast<std::size_t>(std::snprintf(out + at, sizeof out - at, "%08X", word));
	}
	std::snprintf(out + at, sizeof out - at, ":%04X", port);
	return out;
}

// The local addresses that the socket which sent from peer may be bound
// to, by table: the address itself, or any, and for IPv4 a v4-mapped or
// any address of an IPv6 socket (as musl sends from).
std::vector<std::pair<const char *, std::string>> sender_addresses(const sockaddr_storage &peer, bool tcp)
{
	static const unsigned char zeros[16] = {};
	std::vector<std::pair<const char *, std::string>> out;
	if (peer.ss_family == AF_INET) {
		const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(peer);
		const unsigned port = ntohs(in.sin_port);
		// The v4-mapped form ::ffff:a.b.c.d, with the four address bytes filled in next.
		unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
		std::memcpy(mapped + 12, &in.sin_addr, 4);
		// The order counts: tag_all() takes the first address it finds, so an exact binding goes
		// before a wildcard one.
		out.push_back({tcp ? "tcp" : "udp", proc_net_address(reinterpret_cast<const unsigned char *>(&in.sin_addr), 4, port)});
		out.push_back({tcp ? "tcp" : "udp", proc_net_address(zeros, 4, port)});
		out.push_back({tcp ? "tcp6" : "udp6", proc_net_address(mapped, 16, port)});
		out.push_back({tcp ? "tcp6" : "udp6", proc_net_address(zeros, 16, port)});
	} else {
		const sockaddr_in6 &in = reinterpret_cast<const sockaddr_in6 &>(peer);
		const unsigned port = ntohs(in.sin6_port);
		out.push_back({tcp ? "tcp6" : "udp6", proc_net_address(in.sin6_addr.s6_addr, 16, port)});
		out.push_back({tcp ? "tcp6" : "udp6", proc_net_address(zeros, 16, port)});
	}
	return out;
}

// A file of /proc, in as few reads as it fits: the kernel walks its
// tables of sockets afresh at each read, and a walk that is cut in two
// may pass over a socket while others come and go.
std::string slurp_file(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string text;
	// Static because a megabyte is much for a stack. It is shared by all calls, so this function
	// is for one thread at a time, here the one that serves.
	static char buf[1 << 20];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, static_cast<std::size_t>(n));
	close(fd);
	return text;
}

// This network namespace's sockets of a table ("udp", "tcp6"): each
// one's inode by its local address.
std::map<std::string, std::string> socket_table(const char *table)
{
	std::map<std::string, std::string> inodes;
	std::istringstream lines(slurp_file(std::string("/proc/self/net/") + table));
	std::string line;
	// The first line holds the column headings.
	std::getline(lines, line);
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
		// Only the local address and the inode, the tenth column, are used; the others are named
		// to step over them. If two sockets share a local address, emplace() keeps the first.
		if (f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)
			inodes.emplace(local, inode);
	}
	return inodes;
}

// The value of variable in the environment of each process that holds a
// socket of inodes, by inode: one walk of /proc for them all.
std::map<std::string, std::string> tags_of_inodes(const std::set<std::string> &inodes, const std::string &variable)
{
	std::map<std::string, std::string> tags;
	DIR *procs = opendir("/proc");
	if (procs == nullptr)
		return tags;
	while (dirent *p = readdir(procs)) {
		// Process directories begin with a digit. Once every inode has a tag, the remaining
		// entries are passed over without opening them.
		if (!std::isdigit(static_cast<unsigned char>(p->d_name[0])) || tags.size() == inodes.size())
			continue;
		const std::string dir = std::string("/proc/") + p->d_name + "/fd";
		DIR *fds = opendir(dir.c_str());
		// The process may have ended, or its descriptors may not be ours to read; either way it is
		// skipped and its sockets stay untagged.
		if (fds == nullptr)
			continue;
		std::vector<std::string> held;
		while (dirent *f = readdir(fds)) {
			char link[64];
			const ssize_t n = readlinkat(dirfd(fds), f->d_name, link, sizeof link - 1);
			const std::string text(link, n > 0 ? static_cast<std::size_t>(n) : 0);
			// The link reads like "socket:[12345]": 8 characters before the number and one after,
			// so its length 14 less 9 gives the 5 digits.
			if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) > 0)
				held.push_back(text.substr(8, text.size() - 9));
		}
		closedir(fds);
		if (held.empty())
			continue;
		const std::string env = slurp_file(std::string("/proc/") + p->d_name + "/environ");
		const std::string key = variable + "=";
		std::string tag = "-";
		// The entries are separated by zero bytes. min() covers a last entry without one, where
		// find() gives npos. An unset or empty variable leaves "-".
		for (std::size_t at = 0; at < env.size();) {
			const std::size_t end = std::min(env.find('\0', at), env.size());
			if (env.compare(at, key.size(), key) == 0 && end > at + key.size())
				tag = env.substr(at + key.size(), end - at - key.size());
			at = end + 1;
		}
		// A process may hold several of the sockets, and all get its tag. A socket shared by
		// several processes takes the tag of the last one visited.
		for (const std::string &inode : held)
			tags[inode] = tag;
	}
	closedir(procs);
	return tags;
}

} // namespace

// Gives each sender in *sent a tag, in the same order, or "-" if unknown. The path is from peer
// address to inode by the kernel's socket tables, then from inode to process and its environment.
// The tables are read once for the whole batch.
void dns_server::tag_all(std::vector<std::pair<sockaddr_storage, std::string>> *sent, bool tcp,
                         std::vector<std::string> *out)
{
	out->assign(sent->size(), "-");
	if (tag_variable_.empty() || sent->empty())
		return;
	const std::map<std::string, std::string> tables[] = {socket_table(tcp ? "tcp" : "udp"),
	                                                     socket_table(tcp ? "tcp6" : "udp6")};
	std::vector<std::string> inode(sent->size());
	std::set<std::string> unknown;
	for (std::size_t k = 0; k < sent->size(); k++) {
		for (const auto &[table, address] : sender_addresses((*sent)[k].first, tcp)) {
			// Index 0 is the IPv4 table and 1 the IPv6 one, told by the 6 in the table's name.
			const std::map<std::string, std::string> &t = tables[std::strchr(table, '6') != nullptr];
			const auto found = t.find(address);
			if (inode[k].empty() && found != t.end())
				inode[k] = found->second;
		}
		// Walking /proc is the slow part, so it is done only for inodes without a remembered tag.
		// One that no process was found to hold is not remembered and will be looked for again.
		if (!inode[k].empty() && tags_.count(inode[k]) == 0)
			unknown.insert(inode[k]);
	}
	if (!unknown.empty())
		for (const auto &[i, tag] : tags_of_inodes(unknown, tag_variable_))
			tags_[i] = tag;
	for (std::size_t k = 0; k < sent->size(); k++) {
		const std::string &msg = (*sent)[k].second;
		const auto known = inode[k].empty() ? tags_.end() : tags_.find(inode[k]);
		std::string tag = known != tags_.end() ? known->second : "-";
		// A sender that has had its answer from one server and ended leaves
		// its query to another unread: the same message, id and all, that
		// it sent the first.
		if (tag == "-" && !msg.empty() && sent_by_.count(msg) > 0)
			tag = sent_by_[msg];
		else if (tag != "-" && !msg.empty())
			sent_by_[msg] = tag;
		(*out)[k] = tag;
	}
}

dns_server::dns_server() : p_(new impl) {}

// The thread must be gone before the descriptors are closed and the state deleted, as it uses
// both. This also cleans up after a bind_all() that failed halfway.
dns_server::~dns_server()
{
	stop();
	for (listener &l : p_->listeners) {
		if (l.udp >= 0)
			close(l.udp);
		if (l.tcp >= 0)
			close(l.tcp);
	}
	for (connection &c : p_->conns)
		close(c.fd);
	for (int fd : p_->wake)
		if (fd >= 0)
			close(fd);
	delete p_;
}

// Opens the wake pipe and the sockets of all listeners. It has to come after the rules and
// records, since a listener added later would have no socket, and before start().
bool dns_server::bind_all(std::string *error)
{
	// Non-blocking at both ends: serve() can drain it until nothing is left, and a writer is not
	// held up by a full pipe, which will wake the loop anyway.
	if (pipe2(p_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
		*error = std::string("pipe: ") + std::strerror(errno);
		return false;
	}
	for (listener &l : p_->listeners) {
		if (!parse_address(l.address, &l.sa, &l.sa_len)) {
			*error = "not an address: " + l.address;
			return false;
		}
		const int family = l.sa.ss_family;
		const int one = 1;
		l.udp = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (l.udp < 0) {
			*error = "socket: " + std::string(std::strerror(errno));
			return false;
		}
		setsockopt(l.udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		if (family == AF_INET6)
			setsockopt(l.udp, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
		// An address of a local route, not of an interface, may be served.
		setsockopt(l.udp, family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
		           family == AF_INET ? IP_FREEBIND : IPV6_FREEBIND, &one, sizeof one);
		if (bind(l.udp, reinterpret_cast<sockaddr *>(&l.sa), l.sa_len) != 0) {
			*error = "bind " + l.address + ": " + std::strerror(errno);
			return false;
		}
		// A mere source of replies needs its UDP socket and no more; TCP is opened where a tcp
		// line or the records asked for it.
		if (!l.serves || !(l.want_tcp || p_->tcp_everywhere))
			continue;
		l.tcp = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		setsockopt(l.tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		if (family == AF_INET6)
			setsockopt(l.tcp, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
		setsockopt(l.tcp, family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
		           family == AF_INET ? IP_FREEBIND : IPV6_FREEBIND, &one, sizeof one);
		if (l.tcp < 0 || bind(l.tcp, reinterpret_cast<sockaddr *>(&l.sa), l.sa_len) != 0 ||
		    listen(l.tcp, 64) != 0) {
			*error = "tcp " + l.address + ": " + std::strerror(errno);
			return false;
		}
	}
	return true;
}

// The loop of the serving thread. Each pass polls, sends what is due, reads and answers all
// datagrams, then attends to the TCP sockets and closes finished connections. Apart from the log
// and the idle count, its state is used by this thread alone.
void dns_server::serve()
{
	impl &s = *p_;
	std::vector<pollfd> fds;
	// What each pollfd is: a listener's UDP (0) or TCP (1) socket, a
	// connection (2), or the wake pipe (3), and its index.
	std::vector<std::pair<int, std::size_t>> what;
	while (!stopping_) {
		fds.clear();
		what.clear();
		// The wake pipe must stay first: the idle check below starts at the second entry so that a
		// byte in the pipe does not count as something to read.
		fds.push_back({s.wake[0], POLLIN, 0});
		what.push_back({3, 0});
		for (std::size_t i = 0; i < s.listeners.size(); i++) {
			if (s.listeners[i].serves && s.listeners[i].udp >= 0) {
				fds.push_back({s.listeners[i].udp, POLLIN, 0});
				what.push_back({0, i});
			}
			if (s.listeners[i].tcp >= 0) {
				fds.push_back({s.listeners[i].tcp, POLLIN, 0});
				what.push_back({1, i});
			}
		}
		for (std::size_t i = 0; i < s.conns.size(); i++) {
			// Writing is asked for only when there is something to write; otherwise a writable
			// socket would make every poll() return at once.
			fds.push_back({s.conns[i].fd, static_cast<short>(POLLIN | (s.conns[i].out.empty() ? 0 : POLLOUT)), 0});
			what.push_back({2, i});
		}
		{
			// A pass that finds nothing to read, counted under the lock
			// that settle() reads the count under.
			std::lock_guard<std::mutex> guard(s.lock);
			if (poll(fds.data() + 1, fds.size() - 1, 0) == 0) {
				idle_passes_++;
				s.settled.notify_all();
			}
		}
		// At most a second, so idle connections are noticed without traffic; less if a delayed
		// reply is due sooner, and 0 if one is overdue.
		long wait = 1000;
		const long now = now_ms();
		for (const later &l : s.pending)
			wait = std::min(wait, std::max(0L, l.due - now));
		if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR)
			break;
		// Taken again because poll() may have slept for up to the whole wait.
		const long after = now_ms();
		for (std::size_t i = 0; i < s.pending.size();) {
			if (s.pending[i].due <= after) {
				// A copy, because erase() would leave a reference pointing at the next element.
				const later l = s.pending[i];
				s.pending.erase(s.pending.begin() + static_cast<long>(i));
				s.send_now(l);
			} else {
				i++;
			}
		}
		// Connections are only noted here and closed at the end of the pass; erasing one at once
		// would shift the indexes that `what` holds for the rest.
		std::vector<int> closed;
		// Every datagram that has come, each with its sender's tag, before
		// any is answered: a client that has its answer may end, and take
		// the socket that tells whose the others were.
		struct datagram {
			std::size_t listener;
			sockaddr_storage peer;
			socklen_t len;
			std::string msg, tag;
		};
		std::vector<datagram> came;
		const auto read_all = [&] {
			// A second call tags only what it has added itself; earlier datagrams keep their tags.
			const std::size_t before = came.size();
			for (std::size_t i = 0; i < s.listeners.size(); i++) {
				listener &l = s.listeners[i];
				if (!l.serves || l.udp < 0)
					continue;
				// Read until the socket has no more, whatever poll() said of it. An empty datagram
				// gives 0, not an error, so it does not end the loop.
				for (;;) {
					char buf[65536];
					datagram d{i, {}, sizeof(sockaddr_storage), "", ""};
					const ssize_t n = recvfrom(l.udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&d.peer), &d.len);
					if (n < 0)
						break;
					d.msg.assign(buf, static_cast<std::size_t>(n));
					came.push_back(d);
				}
			}
			std::vector<std::pair<sockaddr_storage, std::string>> sent;
			for (std::size_t k = before; k < came.size(); k++)
				sent.push_back({came[k].peer, came[k].msg});
			std::vector<std::string> tags;
			tag_all(&sent, false, &tags);
			for (std::size_t k = before; k < came.size(); k++)
				came[k].tag = tags[k - before];
			return came.size() > before;
		};
		// Looking up tags takes time, in which more queries may have come; a second round takes
		// them in before any reply lets a client end.
		if (read_all() && !tag_variable_.empty())
			read_all();
		for (const datagram &d : came)
			s.handle(s.listeners[d.listener].address, s.listeners[d.listener].udp, d.peer, d.len, d.msg, -1, log_fd_,
			         d.tag);
		for (std::size_t k = 0; k < fds.size(); k++) {
			if (fds[k].revents == 0)
				continue;
			const auto [kind_of, i] = what[k];
			if (kind_of == 3) {
				char b[64];
				while (read(s.wake[0], b, sizeof b) > 0) {
				}
				continue;
			}
			if (kind_of == 0)
				continue; // read above
			if (kind_of == 1) {
				sockaddr_storage peer{};
				socklen_t len = sizeof peer;
				// One connection is accepted per pass; if more are waiting, the next poll()
				// reports the socket again. The tag is looked up now, while the client's end is
				// surely recent, and serves for all queries on the connection.
				const int c = accept4(s.listeners[i].tcp, reinterpret_cast<sockaddr *>(&peer), &len,
				                      SOCK_NONBLOCK | SOCK_CLOEXEC);
				std::vector<std::pair<sockaddr_storage, std::string>> sent = {{peer, ""}};
				std::vector<std::string> tags;
				if (c >= 0)
					tag_all(&sent, true, &tags);
				if (c >= 0)
					s.conns.push_back({c, s.listeners[i].address, "", "", after, tags[0]});
			} else {
				connection &c = s.conns[i];
				// The socket may take only part of the bytes; the rest stays in `out` for the next
				// pass.
				if (fds[k].revents & POLLOUT) {
					const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
					if (n > 0)
						c.out.erase(0, static_cast<std::size_t>(n));
				}
				if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
					char buf[65536];
					const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
					if (n <= 0) {
						closed.push_back(c.fd);
						continue;
					}
					c.in.append(buf, static_cast<std::size_t>(n));
					c.last = after;
					// A read may bring part of a message or several at once. With 00 1d in front,
					// 31 bytes must be there before the 29 of the message are taken; the loop then
					// tries what follows. The first test protects get16().
					while (c.in.size() >= 2 && c.in.size() >= 2 + get16(c.in, 0)) {
						const std::string msg = c.in.substr(2, get16(c.in, 0));
						c.in.erase(0, 2 + msg.size());
						// No peer address is needed, since the reply goes back by the connection's
						// descriptor.
						sockaddr_storage none{};
						s.handle(c.local, -1, none, 0, msg, c.fd, log_fd_, c.tag);
					}
				}
			}
		}
		for (connection &c : s.conns)
			if (after - c.last > tcp_idle_ms && c.out.empty())
				closed.push_back(c.fd);
		// A descriptor may be listed twice, for a failed read and for idleness. The second time no
		// connection has it any more, so it is closed once.
		for (int fd : closed) {
			for (std::size_t i = 0; i < s.conns.size(); i++)
				if (s.conns[i].fd == fd) {
					close(fd);
					s.conns.erase(s.conns.begin() + static_cast<long>(i));
					break;
				}
		}
	}
}

void dns_server::start()
{
	thread_ = std::thread([this] { serve(); });
}

// Ends the thread and waits for it. Calling it again, or without start(), does nothing, which lets
// the destructor call it every time.
void dns_server::stop()
{
	if (!thread_.joinable())
		return;
	// Set before the byte is written, so the loop, once woken, finds it when it tests its
	// condition.
	stopping_ = true;
	if (write(p_->wake[1], "x", 1) < 0) {
	}
	thread_.join();
}

// Waits until the server has caught up: true once a pass begun after this call has found no socket
// ready, false after five seconds. Replies still waiting out a delay are not counted as work.
bool dns_server::settle()
{
	std::unique_lock<std::mutex> guard(p_->lock);
	// Read under the lock that serve() holds while it polls and counts, so a higher count can only
	// come from a check made after this point. wait_for() gives up the lock while waiting, which
	// lets the loop go on.
	const unsigned long seen = idle_passes_;
	if (write(p_->wake[1], "x", 1) < 0) {
	}
	return p_->settled.wait_for(guard, std::chrono::seconds(5), [&] { return idle_passes_ > seen; });
}

// Copies the entries from an index on, so the caller can read them while the server adds more.
// Entries are only appended, so a log_size() taken before a test marks where its queries begin.
std::vector<logged_query> dns_server::log_since(std::size_t from) const
{
	std::lock_guard<std::mutex> guard(p_->lock);
	if (from >= p_->log.size())
		return {};
	return std::vector<logged_query>(p_->log.begin() + static_cast<long>(from), p_->log.end());
}

std::size_t dns_server::log_size() const
{
	std::lock_guard<std::mutex> guard(p_->lock);
	return p_->log.size();
}

std::string logged_query::line() const
{
	return std::to_string(ms) + " " + server + " " + (tcp ? "tcp" : "udp") + " " +
	       (edns > 0 ? std::to_string(edns) : "-") + " " + type + " " + name + " " + (tag.empty() ? "-" : tag) +
	       " " + action;
}

// The reverse of line(). A missing EDNS size comes back as 0, but a tag of "-" stays "-". On
// false, *q may be partly filled.
bool parse_logged(const std::string &line, logged_query *q)
{
	std::istringstream in(line);
	std::string transport, edns;
	if (!(in >> q->ms >> q->server >> transport >> edns >> q->type >> q->name >> q->tag))
		return false;
	q->tcp = transport == "tcp";
	q->edns = edns == "-" ? 0 : std::atoi(edns.c_str());
	// The rest of the line is the action, spaces and all, less the one space that separated it
	// from the tag.
	std::getline(in, q->action);
	if (!q->action.empty() && q->action[0] == ' ')
		q->action.erase(0, 1);
	return transport == "tcp" || transport == "udp";
}

// Joins labels with dots and escapes what could be misread: a dot inside a label becomes \. and a
// space \032. The result therefore holds no spaces, and the log can be split into words again.
std::string presentation_name(const std::vector<std::string> &labels)
{
	if (labels.empty())
		return ".";
	std::string out;
	for (std::size_t i = 0; i < labels.size(); i++) {
		if (i > 0)
			out += '.';
		for (const char ch : labels[i]) {
			const unsigned char c = static_cast<unsigned char>(ch);
			if (c == '.' || c == '\\') {
				out += '\\';
				out += ch;
			} else if (c > ' ' && c < 0x7f) {
				out += ch;
			} else {
				char b[8];
				std::snprintf(b, sizeof b, "\\%03u", c);
				out += b;
			}
		}
	}
	return out;
}

} // namespace lab
