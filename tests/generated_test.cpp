// SPDX-License-Identifier: MIT
// The replay held against the C libraries themselves on setups that no
// world has: each generated from a seed, a resolv.conf, a hosts file, a
// hosts: line, host.conf, gai.conf, the machine's name, the resolver's
// variables and each DNS server's behaviour.  In a mount, UTS and network
// namespace of its own, with the tests' DNS server in this process, each
// program of the build runs, then the replay of its report at its C
// library's version; the replay must come to the report's outcome in
// every case, and ask the servers what the program asked, query for query.

#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_lab.h"
#include "evidence.h"
#include "mechanism.h"
#include "reader.h"
#include "replay.h"
#include "report.h"
#include "support.h"
#include "wire.h"

namespace {

// splitmix64: every setup from its own seed alone.
class rng {
public:
	explicit rng(std::uint64_t seed) : s_(seed) {}
	std::uint64_t next()
	{
		std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		return z ^ (z >> 31);
	}
	int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
	bool chance(int percent) { return below(100) < percent; }
	template <typename T>
	const T &pick(const std::vector<T> &v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }

private:
	std::uint64_t s_;
};

// One generated machine.
struct setup {
	std::uint64_t seed;
	std::string resolv, hosts, nsswitch, host_conf, gai; // the files' bytes
	std::string rules;                                  // the DNS server's
	std::string hostname;
	std::string res_options, localdomain; // the variables, where set
	bool has_res_options = false, has_localdomain = false;
	bool rotates = false; // glibc starts at a server of its own choosing
};

// What a server does for some of its queries.  Where a library waits,
// its time-out is a second: a setup's time is mostly its waits.
struct behaviour {
	const char *action; // a dns_lab action, or one of rules_of's; "" for the records
	bool waits;         // a library may wait out its time-out on it
};

const std::vector<behaviour> behaviours = {
    {"", false},           {"", false},           {"", false},
    {"nxdomain", false},   {"empty", false},      {"servfail", true},
    {"refused", true},     {"formerr", true},     {"notimp", true},
    {"bare", false},       {"truncate", true},    {"drop", true},
    {"slow", false},       {"late", true},
    {"malformed short", true},                    {"malformed noqr", true},
    {"malformed counts", true},                   {"malformed loop", true},
    {"malformed owner", true},                    {"malformed id", true},
    {"malformed question", true},                 {"malformed header", true},
    {"from", true},        {"cname", false},      {"cname-nowhere", false},
    {"tcp-only", true},    {"edns-drop", true},   {"edns-formerr", false},
};

// The servers' addresses: the same in every setup, so that failures read
// alike.  The seventh is IPv6's loopback.
constexpr int server_slots = 7;
std::string server_address(int i)
{
	return i == 6 ? "::1" : "127.53.0." + std::to_string(i + 1);
}

const std::vector<std::string> domains = {
    "corp.example", "svc.cluster.local", "cluster.local", "ec2.internal", "lan",
    "d1.example",   "Home.Example",      "example.net",   "a.b.c.d.e",    "x.invalid",
};

// One server of a setup: whether it listens, and what it does for the
// queries of name ("*", "*.DOMAIN" or "google.com") and type ("*", "A",
// "AAAA").
struct server_plan {
	int slot;
	bool listens;
	const behaviour *b;
	std::string name, type;
	bool read = true; // its line is one that both libraries read
};

// Rules of head that answer name's queries of type ("*": both) with
// addresses of their own, each after what comes first ("delay 40 ").
std::string answering(const std::string &head, const std::string &name, const std::string &type,
                      const std::string &first)
{
	std::string out;
	if (type != "AAAA")
		out += head + " " + name + " A " + first + "answer 192.0.2.200\n";
	if (type != "A")
		out += head + " " + name + " AAAA " + first + "answer 2001:db8::200\n";
	return out;
}

// The rules of a server's behaviour, each of its replies late by delay.
std::string rules_of(const server_plan &p, int timeout_s, const std::string &delay)
{
	const std::string at = "@" + server_address(p.slot), action = p.b->action;
	const std::string tail = " " + p.name + " " + p.type + " " + delay;
	if (action.empty())
		return "";
	if (action == "slow")
		return answering(at, p.name, p.type, delay + "delay 40 ");
	if (action == "late")
		return answering(at, p.name, p.type, delay + "delay " + std::to_string(timeout_s * 1000 + 600) + " ");
	if (action == "from")
		return answering(at, p.name, p.type, delay + "from " + server_address((p.slot + 1) % 6) + " ");
	if (action == "cname")
		return at + tail + "cname alias.example.net\n";
	if (action == "cname-nowhere")
		return at + " gone.example.net * " + delay + "nxdomain\n" + at + tail + "cname gone.example.net\n";
	if (action == "tcp-only")
		return at + " +udp" + tail + "drop\n";
	if (action == "edns-drop")
		return at + " +edns" + tail + "drop\n";
	if (action == "edns-formerr")
		return at + " +edns" + tail + "formerr\n";
	return at + tail + action + "\n";
}

// The records a server answers with: its own addresses, so that which
// server answered shows in the report's lists.
std::string records_of(int slot, int n, rng &r, const std::string &delay)
{
	const std::string at = "@" + server_address(slot) + " ", answer = delay + "answer ";
	const std::string four = "192.0.2." + std::to_string(10 + n), six = "2001:db8::" + std::to_string(10 + n);
	std::string out;
	// Several addresses for the public name, in an order that sorting
	// may change.
	if (r.chance(30))
		out += at + "google.com A " + answer + four + " 198.51.100." + std::to_string(n + 1) + " 10.0.0." +
		       std::to_string(n + 1) + "\n";
	if (r.chance(30))
		out += at + "google.com AAAA " + answer + six + " ::ffff:192.0.2.77 fe80::" + std::to_string(n + 1) + "\n";
	if (r.chance(85))
		out += at + "*.invalid * " + delay + "nxdomain\n";
	return out + at + "* A " + answer + four + "\n" + at + "* AAAA " + answer + six + "\n";
}

std::string make_options(rng &r, bool short_timeout, int *timeout_s, int *attempts)
{
	std::vector<std::string> options;
	*timeout_s = 5;
	*attempts = 2;
	if (short_timeout) {
		*timeout_s = 1;
		*attempts = r.chance(70) ? 1 : 2;
		options.push_back("timeout:1");
		options.push_back("attempts:" + std::to_string(*attempts));
	}
	const std::vector<std::string> more = {"ndots:0",  "ndots:2",        "ndots:5",     "ndots:15",
	                                       "edns0",    "single-request", "single-request-reopen",
	                                       "use-vc",   "no-aaaa",        "trust-ad",    "inet6",
	                                       "rotate",   "no-tld-query",   "attempts:0",  "timeout:0",
	                                       "ndots:x",  "debug",          "-edns0",      "no-reload"};
	for (int n = r.below(4); n > 0; n--)
		options.push_back(r.pick(more));
	if (options.empty())
		return "";
	std::string line = "options";
	for (const std::string &o : options)
		line += (r.chance(90) ? " " : "\t") + o;
	return line + "\n";
}

// The domains that any library may search: the search line's, the
// variables', the machine's own domain.
std::vector<std::string> make_resolv(rng &r, setup *s, std::vector<server_plan> *plan, bool short_timeout,
                                     int *timeout_s, int *attempts)
{
	std::string out;
	std::vector<std::string> searched;
	const bool bom = short_timeout && r.chance(5);
	if (bom)
		out += "\xef\xbb\xbf";
	if (r.chance(30))
		out += "# Generated by NetworkManager\n";
	const std::string options = make_options(r, short_timeout, timeout_s, attempts);
	s->rotates |= options.find("rotate") != std::string::npos;
	const bool options_first = r.chance(30);
	if (options_first)
		out += options;
	for (server_plan &p : *plan) {
		std::string addr = server_address(p.slot);
		// Lines that neither library reads, or reads its own way.
		p.read = !(bom && out.size() == 3);
		switch (short_timeout ? r.below(14) : 13) {
		case 0: addr += ":53"; p.read = false; break;
		case 1: addr += " # the router"; break;
		case 2: addr = "  " + addr + "  "; break;
		case 3: addr += "%lo"; p.read = false; break;
		default: break;
		}
		const bool cr = short_timeout && r.chance(5);
		p.read &= !cr;
		out += (r.chance(5) ? "nameserver\t" : "nameserver ") + addr + (cr ? "\r\n" : "\n");
	}
	const int count = r.below(11);
	if (count > 0) {
		std::string line = r.chance(15) ? "domain" : "search";
		for (int i = 0; i < count; i++) {
			const std::string &d = domains[static_cast<std::size_t>((i + r.below(3)) % domains.size())];
			line += " " + d;
			searched.push_back(d);
		}
		out += line + (r.chance(5) ? " \n" : "\n");
	}
	if (r.chance(5)) {
		out += std::string("search corp.example\0lan", 24) + "\n";
		searched.push_back("corp.example");
		searched.push_back("lan");
	}
	if (r.chance(5))
		out += "# " + std::string(static_cast<std::size_t>(r.chance(50) ? 300 : 70000), 'x') + "\n";
	if (r.chance(5))
		out += "sortlist 192.0.2.0/255.255.255.0\n";
	if (!options_first)
		out += options;
	s->resolv = out;
	return searched;
}

// Whether localhost can reach DNS: the hosts file lacks one of its usual
// lines, or the hosts line may ask DNS before the file.
bool make_hosts(rng &r, setup *s)
{
	const std::vector<std::string> lines = {
	    "127.0.0.1\tlocalhost",
	    "127.0.0.1 localhost",
	    "::1\tlocalhost ip6-localhost ip6-loopback",
	    "::1 ip6-localhost ip6-loopback",
	    "127.0.1.1\t" + s->hostname,
	    "10.0.0.9\tlocalhost",
	    "0.0.0.0 google.com",
	    "192.0.2.50 google.com www.google.com",
	    "2001:db8::50 google.com",
	    "127.0.0.1 localhost.localdomain localhost",
	    "127.1 localhost",
	    "::ffff:127.0.0.1 localhost",
	    "fe80::1%lo localhost",
	    "127.0.0.1 LOCALHOST",
	    "1.2.3.4.5 localhost",
	    "localhost",
	    "# a comment",
	    "",
	    "127.0.0.2 localhost # the other one",
	    "::1 localhost\r",
	    std::string("127.0.0.1 local\0host", 20),
	};
	std::string out;
	if (r.chance(5))
		out += "\xef\xbb\xbf";
	bool four = false, six = false;
	for (int n = r.below(7); n > 0; n--) {
		const std::string &line = r.pick(lines);
		four |= line == lines[0] || line == lines[1];
		six |= line == lines[2];
		out += line + "\n";
	}
	if (r.chance(10))
		out += "::1 localhost"; // no line feed at the end
	s->hosts = out;
	return !(four && six);
}

// Whether glibc may ask DNS before the hosts file.
bool make_nsswitch(rng &r, setup *s)
{
	const std::vector<std::string> sources = {"files", "dns", "myhostname", "resolve", "mdns4_minimal"};
	const std::vector<std::string> actions = {"[NOTFOUND=return]", "[!UNAVAIL=return]", "[SUCCESS=continue]",
	                                          "[TRYAGAIN=return]", "[UNAVAIL=continue]", "[notfound=RETURN]"};
	std::string line;
	if (r.chance(70))
		line = r.chance(40) ? "dns files" : r.chance(50) ? "files dns" : "files";
	for (int n = r.below(3); n > 0; n--) {
		line += (line.empty() ? "" : " ") + r.pick(sources);
		if (r.chance(30))
			line += " " + r.pick(actions);
	}
	std::string out = "passwd: files\n";
	const bool earlier = r.chance(5), last = r.chance(95), commented = r.chance(5);
	if (earlier)
		out += "hosts: dns\n"; // the last hosts line counts
	if (last)
		out += (r.chance(10) ? "hosts:" : "hosts:  ") + line + "\n";
	if (commented)
		out += "hosts: files # a comment\n";
	s->nsswitch = out;
	return !(commented || (last && line.rfind("files", 0) == 0));
}

void make_small_files(rng &r, setup *s)
{
	const std::vector<std::string> host_confs = {"multi on\n", "multi on\n", "multi off\n", "",
	                                             "order hosts,bind\nmulti on\n", "multi on\r\n"};
	s->host_conf = r.pick(host_confs);
	const std::vector<std::string> gais = {"", "", "", "precedence ::ffff:0:0/96 100\n",
	                                       "label ::1/128 5\nlabel ::/0 1\n",
	                                       "precedence ::1/128 10\nprecedence ::/0 40\n",
	                                       "reload yes\n", "scopev4 ::ffff:10.0.0.0/104 14\n"};
	s->gai = r.pick(gais);
	const std::vector<std::string> names = {"gen-host", "gen-host", "localhost", "node.corp.example", "a",
	                                        "google.com"};
	s->hostname = r.pick(names);
	if (r.chance(8)) {
		s->has_res_options = true;
		const std::vector<std::string> o = {"ndots:3", "attempts:1 timeout:1", "edns0", "no-aaaa", "rotate"};
		s->res_options = r.pick(o);
		s->rotates |= s->res_options == "rotate";
	}
	if (r.chance(8)) {
		s->has_localdomain = true;
		s->localdomain = r.chance(50) ? "corp.example lan" : "";
	}
}

bool scope_holds(const server_plan &p, const std::string &name, const std::string &type)
{
	if (p.type != "*" && p.type != type)
		return false;
	const auto lower = [](std::string t) {
		for (char &c : t)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		return t;
	};
	const std::string n = lower(name), pattern = lower(p.name);
	if (pattern == "*")
		return true;
	if (pattern.rfind("*.", 0) != 0)
		return n == pattern;
	const std::string domain = pattern.substr(2);
	return n == domain || (n.size() > domain.size() && n.compare(n.size() - domain.size() - 1, std::string::npos,
	                                                            "." + domain) == 0);
}

// The longest that the lookups of the report may wait, by a count that
// errs long: each query that a case may send, as often as the cases send
// it, times what it may wait: where no server answers it (musl waits once),
// or on each server that makes one wait in turn (glibc).
long worst_wait_ms(const std::vector<server_plan> &plan, const std::vector<std::string> &searched,
                   bool localhost_dns, int timeout_s, int attempts)
{
	struct asked {
		const char *name;
		int a, aaaa; // how many cases ask each type
	};
	std::vector<asked> bases = {{"no-such-host.example.invalid", 1, 0}, {"google.com", 1, 1}};
	if (localhost_dns)
		bases.push_back({"localhost", 4, 4});
	const long per_try = 1000L * timeout_s * std::max(attempts, 1);
	long total = 0;
	for (const asked &base : bases) {
		std::vector<std::string> names = {base.name};
		for (const std::string &d : searched)
			names.push_back(std::string(base.name) + "." + d);
		for (const std::string &name : names) {
			for (const auto &[type, times] : {std::pair<std::string, int>{"A", base.a}, {"AAAA", base.aaaa}}) {
				int answering = 0, waiting = 0;
				for (const server_plan &p : plan) {
					const bool waits = p.listens && p.b->waits && scope_holds(p, name, type);
					waiting += waits;
					answering += p.listens && p.read && !waits;
				}
				const int tries = answering == 0 ? std::max(waiting, 1) : waiting;
				total += times * tries * per_try;
			}
		}
	}
	return total;
}

// A setup from its seed alone; one that could wait past the budget is
// drawn again, from the same numbers on.
setup generate(std::uint64_t seed)
{
	rng r(seed);
	for (;;) {
		setup s;
		s.seed = seed;
		make_small_files(r, &s);
		const bool hosts_lack = make_hosts(r, &s), dns_first = make_nsswitch(r, &s);
		const bool localhost_dns = hosts_lack || dns_first;
		// A long time-out only where every server listens and none waits.
		const bool short_timeout = r.chance(85);
		std::vector<server_plan> plan;
		std::vector<int> slots;
		for (int n = r.below(6); n > 0; n--)
			slots.push_back(r.below(server_slots));
		if (!short_timeout && slots.empty())
			slots.push_back(0);
		for (int slot : slots) {
			const auto same = std::find_if(plan.begin(), plan.end(), [&](const server_plan &p) { return p.slot == slot; });
			if (same != plan.end()) {
				plan.push_back(*same);
				continue;
			}
			server_plan p{slot, !short_timeout || r.chance(90), &r.pick(behaviours), "*", "*"};
			if (!short_timeout)
				while (p.b->waits)
					p.b = &r.pick(behaviours);
			switch (r.below(6)) {
			case 0: p.type = "AAAA"; break;
			case 1: p.type = "A"; break;
			case 2: p.name = "*." + domains[static_cast<std::size_t>(r.below(4))]; break;
			case 3: p.name = "google.com"; break;
			default: break;
			}
			plan.push_back(p);
		}
		int timeout_s = 5, attempts = 2;
		std::vector<std::string> searched = make_resolv(r, &s, &plan, short_timeout, &timeout_s, &attempts);
		// Under rotate the server asked first is the library's choice:
		// every server behaves alike.
		for (server_plan &p : plan)
			if (s.rotates)
				p = {p.slot, plan[0].listens, plan[0].b, plan[0].name, plan[0].type, p.read};
		if (s.has_localdomain)
			searched.insert(searched.end(), {"corp.example", "lan"});
		if (s.hostname.find('.') != std::string::npos)
			searched.push_back(s.hostname.substr(s.hostname.find('.') + 1));
		if (worst_wait_ms(plan, searched, localhost_dns, timeout_s, attempts) > 1000)
			continue;
		// musl asks every server at once and takes the first reply: each
		// server after the first replies later than the one before, so
		// that the first that answers is the one first in the file.
		std::string listen = "listen", rules, records;
		std::vector<int> seen;
		for (const server_plan &p : plan) {
			if (has(seen, p.slot))
				continue;
			const std::string delay = seen.empty() ? "" : "delay " + std::to_string(20 * seen.size()) + " ";
			seen.push_back(p.slot);
			if (p.listens)
				listen += " " + server_address(p.slot);
			rules += rules_of(p, timeout_s, delay);
			rng alike(seed);
			records += records_of(p.slot, s.rotates ? 0 : p.slot, s.rotates ? alike : r, s.rotates ? "" : delay);
		}
		// A server must listen somewhere: where none of the setup's does,
		// at an address that no resolv.conf names.
		if (listen == "listen")
			listen += " 127.53.0.250";
		// The alias answers before any rule of a server can take it.
		s.rules = listen + (r.chance(80) ? "\ntcp all\n" : "\n") +
		          "alias.example.net A answer 192.0.2.99\nalias.example.net AAAA answer 2001:db8::99\n" + rules +
		          records;
		return s;
	}
}

// Bytes as a failure shows them: escapes for what a terminal hides.
std::string visible(const std::string &text)
{
	std::string out;
	for (const char ch : text) {
		const unsigned char c = static_cast<unsigned char>(ch);
		if (c == '\n' || (c >= ' ' && c < 0x7f && c != '\\')) {
			out += ch;
		} else {
			char b[8];
			std::snprintf(b, sizeof b, "\\x%02x", c);
			out += b;
		}
	}
	return out;
}

std::string describe(const setup &s)
{
	std::ostringstream out;
	const auto file = [&](const char *name, const std::string &bytes) {
		std::string text = visible(bytes.size() > 600 ? bytes.substr(0, 600) + "...(cut here)" : bytes);
		out << "--- " << name << " (" << bytes.size() << " bytes)\n" << text << (text.empty() || text.back() == '\n' ? "" : "\n");
	};
	file("/etc/resolv.conf", s.resolv);
	file("/etc/hosts", s.hosts);
	file("/etc/nsswitch.conf", s.nsswitch);
	file("/etc/host.conf", s.host_conf);
	file("/etc/gai.conf", s.gai);
	file("the DNS server's rules", s.rules);
	out << "--- hostname " << s.hostname << "\n";
	if (s.has_res_options)
		out << "--- RES_OPTIONS=" << s.res_options << "\n";
	if (s.has_localdomain)
		out << "--- LOCALDOMAIN=" << s.localdomain << "\n";
	return out.str();
}

// A program of the build at its C library's version.
struct version_run {
	program_run program;
	diagnosis::library_version lib;
	std::string library_path; // glibc's modules, for another glibc's loader
};

std::vector<version_run> versions_here()
{
	std::vector<version_run> out;
	for (const program_run &p : programs_of(PROGRAMS_LIST, "")) {
		if (!p.cannot.empty() || p.command.empty())
			continue;
		int major = 0, minor = 0, patch = 0;
		const bool glibc = p.lib == libc::glibc;
		if (std::sscanf(p.version.c_str(), "%d.%d.%d", &major, &minor, &patch) < 2)
			continue;
		version_run v{p, {glibc, major, minor, patch, true, diagnosis::learnt_by::library, false}, ""};
		if (p.command.size() >= 4 && p.command[1] == "--library-path")
			v.library_path = p.command[2];
		out.push_back(v);
	}
	return out;
}

bool write_whole(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
	return static_cast<bool>(out.flush());
}

// This namespace's loopback up: nothing else is there.
bool loopback_up()
{
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	ifreq ifr{};
	std::strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
	bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
	ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
	ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
	close(fd);
	return ok;
}

// The setup's files over the world's, in this process's own mount
// namespace, and a /run of its own, where no resolved of the machine's
// is reached.
std::string enter_setup(const setup &s, const std::string &dir)
{
	if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
		return std::string("unshare: ") + std::strerror(errno);
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return std::string("mount --make-rprivate /: ") + std::strerror(errno);
	const std::pair<const char *, const std::string *> files[] = {
	    {"resolv.conf", &s.resolv}, {"hosts", &s.hosts},   {"nsswitch.conf", &s.nsswitch},
	    {"host.conf", &s.host_conf}, {"gai.conf", &s.gai}};
	for (const auto &[name, bytes] : files) {
		const std::string from = dir + "/" + name, to = std::string("/etc/") + name;
		if (!write_whole(from, *bytes))
			return "cannot write " + from;
		if (access(to.c_str(), F_OK) != 0 && std::strcmp(name, "gai.conf") == 0)
			continue; // glibc's defaults, as an empty file gives them
		if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
			return "mount --bind " + from + " " + to + ": " + std::strerror(errno);
	}
	if (mount("generated-run", "/run", "tmpfs", 0, "mode=755") != 0)
		return std::string("mount /run: ") + std::strerror(errno);
	if (sethostname(s.hostname.data(), s.hostname.size()) != 0)
		return std::string("sethostname: ") + std::strerror(errno);
	return "";
}

void set_variables(const setup &s, const version_run &v)
{
	if (s.has_res_options)
		setenv("RES_OPTIONS", s.res_options.c_str(), 1);
	else
		unsetenv("RES_OPTIONS");
	if (s.has_localdomain)
		setenv("LOCALDOMAIN", s.localdomain.c_str(), 1);
	else
		unsetenv("LOCALDOMAIN");
	// The world's modules, or another glibc's where its loader runs.
	static const char *const inherited = std::getenv("LD_LIBRARY_PATH");
	static const std::string world_path = inherited != nullptr ? inherited : "";
	const std::string &path = v.library_path.empty() ? world_path : v.library_path;
	if (path.empty())
		unsetenv("LD_LIBRARY_PATH");
	else
		setenv("LD_LIBRARY_PATH", path.c_str(), 1);
}

long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// A query as the server logs it: "ADDRESS TRANSPORT EDNS TYPE NAME", the
// address "*" under rotate.
std::string query_key(const std::string &server, bool tcp, bool edns, const std::string &type,
                      const std::string &name, bool rotates)
{
	return (rotates ? std::string("*") : server) + " " + (tcp ? "tcp" : "udp") + " " + (edns ? "edns" : "-") + " " +
	       type + " " + name;
}

// The replay's queries in its first cases cases.
std::vector<std::string> replayed_queries(const diagnosis::replay &rp, int cases,
                                          const std::vector<std::string> &listening, bool rotates)
{
	using diagnosis::reply_kind;
	std::vector<std::string> out;
	const diagnosis::case_replay &last = rp.cases[cases - 1];
	for (int i = 0; i < last.first_step + last.step_count; i++) {
		const diagnosis::replay_step &st = rp.steps[i];
		if (st.source != diagnosis::step_source::dns || st.server < 0 || st.reply == reply_kind::not_sent ||
		    st.reply == reply_kind::refused_conn || st.reply == reply_kind::unreachable)
			continue;
		// The address it went to, whatever the line's text.
		char text[INET6_ADDRSTRLEN] = "";
		const sockaddr_storage &ss = rp.servers[st.server].addr;
		if (ss.ss_family == AF_INET)
			inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, text, sizeof text);
		else
			inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr, text, sizeof text);
		const std::string server = text;
		if (!has(listening, server))
			continue;
		char name[1100];
		diagnosis::wire::presentation(st.name, name, sizeof name);
		out.push_back(query_key(server, st.tcp, st.edns > 0, st.type == 28 ? "AAAA" : st.type == 1 ? "A" : "TYPE" + std::to_string(st.type), name, rotates));
	}
	std::sort(out.begin(), out.end());
	return out;
}

std::vector<std::string> logged_queries(const std::vector<lab::logged_query> &log, bool rotates)
{
	std::vector<std::string> out;
	for (const lab::logged_query &q : log)
		out.push_back(query_key(q.server, q.tcp, q.edns > 0, q.type, q.name, rotates));
	std::sort(out.begin(), out.end());
	return out;
}

// The two sorted lists' difference, a line each: "+" the replay's alone,
// "-" the library's alone.
std::string difference(const std::vector<std::string> &library, const std::vector<std::string> &replayed)
{
	std::vector<std::string> only_library, only_replay;
	std::set_difference(library.begin(), library.end(), replayed.begin(), replayed.end(),
	                    std::back_inserter(only_library));
	std::set_difference(replayed.begin(), replayed.end(), library.begin(), library.end(),
	                    std::back_inserter(only_replay));
	std::string out;
	for (const std::string &q : only_library)
		out += "    - " + q + "   (the library asked, the replay did not)\n";
	for (const std::string &q : only_replay)
		out += "    + " + q + "   (the replay asked, the library did not)\n";
	return out;
}

std::string steps_of(const diagnosis::replay &rp, int c)
{
	std::string out;
	const diagnosis::case_replay &cr = rp.cases[c];
	for (int k = 0; k < cr.step_count && k < 40; k++) {
		const diagnosis::replay_step &st = rp.steps[cr.first_step + k];
		char line[600];
		if (st.source == diagnosis::step_source::dns)
			std::snprintf(line, sizeof line, "      dns %s %s %s %s: %s in %d ms%s%s\n",
			              st.server >= 0 ? rp.servers[st.server].text : "?", st.tcp ? "tcp" : "udp",
			              st.type == 28 ? "AAAA" : "A", st.name, diagnosis::reply_words(st.reply), st.ms,
			              st.taken ? ", taken" : "", st.text[0] != '\0' ? (std::string("; ") + st.text).c_str() : "");
		else
			std::snprintf(line, sizeof line, "      step %d (line %d): %s\n", static_cast<int>(st.source), st.line,
			              st.text);
		out += line;
	}
	return out;
}

// The lines of a report's case, for a failure.
std::string case_block(const std::string &report, const char *title)
{
	const std::size_t at = report.find(std::string("--- Test: ") + title + " ---");
	if (at == std::string::npos)
		return "";
	const std::size_t end = report.find("\n\n", at);
	std::string out;
	for (const std::string &line : lines_of(report.substr(at, end == std::string::npos ? end : end - at)))
		out += "      | " + line + "\n";
	return out;
}

std::string outcome_text(bool failed, int code, const char *list)
{
	return failed ? "code " + std::to_string(code) : "[" + std::string(list) + "]";
}

// Runs v's program and then the replay of its report, in this process's
// namespaces where the server already serves; what disagrees, in words.
std::string check_version(const setup &s, const version_run &v, lab::dns_server &server,
                          const std::vector<std::string> &listening)
{
	set_variables(s, v);
	// The last replay's queries are logged before this program's start.
	server.settle();
	const std::size_t before = server.log_size();
	const long start = now_ms();
	const outcome printed = run(v.program.command);
	long took = now_ms() - start;
	server.settle();
	const std::vector<lab::logged_query> log = server.log_since(before);
	// A program that dies leaves no whole report, and most often none at
	// all, its output unwritten in its buffer: the replay must say that
	// the library may die, and have asked what it asked up to there.
	static diagnosis::report r;
	diagnosis::parse_error err;
	const bool died = printed.status > 128;
	bool whole = diagnosis::parse_report(printed.out.data(), printed.out.size(), &r, &err);
	if (!whole && died) {
		const std::string stand_in = read_file(GOLDEN_DIR "/dualstack/report.golden");
		whole = diagnosis::parse_report(stand_in.data(), stand_in.size(), &r, &err);
	}
	if (!whole)
		return v.program.name + " " + v.program.version + ":\n  the program printed no whole report (line " +
		       std::to_string(err.line) + ": " + err.what + "), status " + std::to_string(printed.status) + ":\n" +
		       printed.out + printed.err;
	static diagnosis::replay_machine machine;
	static diagnosis::replay rp;
	diagnosis::read_machine(v.lib, &machine);
	diagnosis::replay_report(r, v.lib, machine, &rp);
	int reached = diagnosis::case_count;
	for (int c = 0; died && c < diagnosis::case_count; c++)
		if (rp.cases[c].dies) {
			reached = c + 1;
			break;
		}
	std::string out;
	if (died && reached == diagnosis::case_count && !rp.cases[reached - 1].dies)
		out += "  the program died (status " + std::to_string(printed.status) +
		       "), where the replay says that the library never ends it\n";
	int waits = 0;
	for (int c = 0; c < reached; c++) {
		const diagnosis::case_replay &cr = rp.cases[c];
		waits += cr.wait_ms;
		if (died || (cr.replayed && cr.agrees))
			continue;
		const diagnosis::case_result &got = r.cases[c];
		out += std::string("  ") + diagnosis::cases[c].title + ": the library gave " +
		       outcome_text(got.failed, got.code, got.list) + ", the replay " +
		       (cr.replayed ? outcome_text(cr.code != 0, cr.code, cr.list) : std::string("nothing: ") + cr.why) +
		       "\n" + case_block(printed.out, diagnosis::cases[c].title) + steps_of(rp, c);
	}
	// No fact of the machine says otherwise than the replay.
	static diagnosis::evidence e;
	std::memset(&e, 0, sizeof e);
	diagnosis::machine_facts(r, machine, &e);
	for (const std::string &c : reader_tests::contradictions(reader_tests::view_of(e, rp), r))
		out += "  " + c + "\n";
	// Each case that the replay follows says what decided it.
	for (int c = 0; c < reached; c++) {
		static diagnosis::case_mechanism m;
		diagnosis::mechanism_of(r, rp, machine, c, &m);
		if (rp.cases[c].replayed && (m.step < 0 || m.decisive[0] == '\0'))
			out += std::string("  ") + diagnosis::cases[c].title + ": no step decides it\n";
	}
	const std::string diff =
	    difference(logged_queries(log, s.rotates), replayed_queries(rp, reached, listening, s.rotates));
	if (!diff.empty())
		out += "  the queries differ:\n" + diff;
	// Its waits are the program's time, give or take a loaded machine's:
	// a time-out missed or added is a second at least.  A program slower
	// than the replay runs once more: a wait of the library's comes again,
	// a loaded machine's seldom twice.
	if (took > waits + 900) {
		const long again = now_ms();
		run(v.program.command);
		took = std::min(took, now_ms() - again);
	}
	if (took + 900 < waits || took > waits + 900)
		out += "  the replay waits " + std::to_string(waits) + " ms; the program took " + std::to_string(took) +
		       " ms\n";
	// What GENERATED_SHOW asks for: each program's time, and the replay's.
	std::string shown = "~ " + v.program.name + " " + v.program.version + ": " + std::to_string(took) +
	                    " ms, the replay waits " + std::to_string(waits) + " ms\n";
	const char *show = std::getenv("GENERATED_SHOW");
	for (int c = 0; show != nullptr && std::strcmp(show, "steps") == 0 && c < diagnosis::case_count; c++)
		for (const std::string &line : lines_of(std::string("  ") + diagnosis::cases[c].title + "\n" + steps_of(rp, c)))
			shown += "~ " + line + "\n";
	return shown + (out.empty() ? "" : v.program.name + " " + v.program.version + ":\n" + out);
}

// Runs setup s in a child of its own; what disagrees comes back on fd.
void write_all(int fd, const std::string &text)
{
	const char *at = text.data();
	for (std::size_t left = text.size(); left > 0;) {
		const ssize_t n = write(fd, at, left);
		if (n <= 0)
			break;
		at += n;
		left -= static_cast<std::size_t>(n);
	}
}

// Runs setup s in a child of its own, with a network namespace and a
// server of its own, its versions one after the other: a namespace costs
// the kernel more to make and undo than the lookups of a version take.
// What disagrees comes back on fd.
[[noreturn]] void run_setup(const setup &s, const std::vector<version_run> &versions, const std::string &dir, int fd)
{
	std::string out = enter_setup(s, dir);
	// A fault in the library's own code is the library's: a sanitized
	// program leaves its signal to end it, as it would unsanitized.
	const char *asan = std::getenv("ASAN_OPTIONS");
	const std::string options = std::string(asan != nullptr ? asan : "") +
	                            ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
	setenv("ASAN_OPTIONS", options.c_str(), 1);
	if (out.empty() && unshare(CLONE_NEWNET) != 0)
		out = std::string("unshare: ") + std::strerror(errno);
	if (out.empty() && !loopback_up())
		out = std::string("lo up: ") + std::strerror(errno);
	lab::dns_server server;
	std::string error;
	std::vector<std::string> listening;
	if (out.empty() && !server.add_rules(s.rules, "generated", &error))
		out = "the rules: " + error;
	for (const std::string &line : lines_of(s.rules)) {
		std::istringstream words(line);
		std::string word;
		if (words >> word && word == "listen")
			while (words >> word)
				listening.push_back(word);
	}
	if (out.empty() && !server.bind_all(&error))
		out = "the server: " + error;
	if (out.empty()) {
		server.start();
		for (const version_run &v : versions) {
			std::string said = check_version(s, v, server, listening);
			// Again where it disagreed, twice at most: a loaded machine's
			// jitter can overturn a race of 20 ms between two servers'
			// replies once or twice, a gap in the replay every time.
			for (int tries = 1; tries < 3 && said.find("\n  ") != std::string::npos; tries++) {
				const std::string again = check_version(s, v, server, listening);
				said = again.find("\n  ") != std::string::npos ? again
				                                                 : again + "~ again: " + v.program.name + "\n";
			}
			out += said;
		}
		server.stop();
	}
	write_all(fd, out);
	_exit(0);
}

std::uint64_t number_from(const char *name, std::uint64_t otherwise)
{
	const char *text = std::getenv(name);
	return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : otherwise;
}

struct running {
	pid_t pid;
	int fd;
	std::uint64_t seed;
	std::string said;
	std::unique_ptr<temp_folder> dir;
};

// Starts body(folder, fd) in a child with a folder of its own named after
// name, where fd is the write end of a pipe whose read end *now holds.
template <typename Body>
void start_child(const char *name, std::uint64_t seed, std::vector<running> *now, Body body)
{
	auto dir = std::make_unique<temp_folder>(name);
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(fds[0]);
		body(dir->path, fds[1]);
		_exit(127);
	}
	close(fds[1]);
	now->push_back({pid, fds[0], seed, "", std::move(dir)});
}

// The command that runs the setup of seed again, alone.
std::string replay_command(std::uint64_t seed)
{
	char self[4096];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	self[n > 0 ? n : 0] = '\0';
	char hex[32];
	std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(seed));
	const char *world = std::getenv("RESOLVER_WORLD");
	return std::string("GENERATED_SEED=") + hex + " GENERATED_SETUPS=1 WORLD_DNS_SERVER=" WORLD_DNS_SERVER_PROGRAM
	       " " WORLD " " + (world != nullptr ? world : "offline") + " " + self + " --gtest_filter=Generated.*";
}

// --- planted faults ---

// A machine on which every case of every library passes: one server that
// answers the public name and says that no other name exists.
setup healthy(std::uint64_t seed, const std::string &preamble)
{
	setup s;
	s.seed = seed;
	s.resolv = preamble + "nameserver 127.53.0.1\noptions timeout:1 attempts:1\n";
	s.hosts = preamble + "127.0.0.1 localhost\n::1 localhost\n";
	s.nsswitch = "hosts: files dns\n";
	s.host_conf = "multi on\n";
	s.hostname = "gen-host";
	s.rules = "listen 127.53.0.1 127.53.0.2\ntcp all\ngoogle.com A answer 192.0.2.10\n"
	          "google.com AAAA answer 2001:db8::10\n";
	return s;
}

// One fault planted in the healthy machine: its kind, and what the
// explanation of every case that it breaks must name (the file and line,
// the variable, or the server and what its reply held).
struct planted {
	const char *kind;
	std::string what;
	std::string needle;
	setup s;
	libc only = libc::glibc; // where only_one: the library that it breaks
	bool only_one = false;
};

// The line that follows the preamble's, counted from 1.
std::string line_after(const std::string &preamble, int n)
{
	return std::to_string(static_cast<int>(std::count(preamble.begin(), preamble.end(), '\n')) + n);
}

std::vector<planted> planted_faults(std::uint64_t seed)
{
	rng r(seed);
	std::string preamble;
	for (int n = r.below(3); n > 0; n--)
		preamble += "# a line of the setup's own\n";
	const setup base = healthy(seed, preamble);
	const std::string nameserver = "nameserver 127.53.0.1\n", timeouts = "options timeout:1 attempts:1\n";
	std::vector<planted> all;
	const auto add = [&](const char *kind, const std::string &what, const std::string &needle) -> setup & {
		all.push_back({kind, what, needle, base});
		return all.back().s;
	};
	// What one library alone reads, or takes amiss.
	const auto only = [&](libc lib) {
		all.back().only = lib;
		all.back().only_one = true;
	};
	add("files", "no localhost line", "no line of /etc/hosts names localhost").hosts =
	    preamble + "::1 ip6-localhost ip6-loopback\n";
	add("files", "a hosts: line of files alone", "line 1 of /etc/nsswitch.conf").nsswitch = "hosts: files\n";
	only(libc::glibc);
	add("lines", "no-break spaces in the localhost lines", "line " + line_after(preamble, 1) + " of /etc/hosts").hosts =
	    preamble + "127.0.0.1\xc2\xa0localhost\n::1\xc2\xa0localhost\n";
	// The library's default server, 127.0.0.1, says that no name exists.
	const std::string local_server = "@127.0.0.1 * * nxdomain\n";
	{
		setup &s = add("lines", "a nameserver line with a port", "nameserver 127.53.0.1:53");
		s.resolv = preamble + "nameserver 127.53.0.1:53\n" + timeouts;
		s.rules = "listen 127.53.0.1 127.0.0.1\ntcp all\n" + local_server + "google.com A answer 192.0.2.10\n"
		          "google.com AAAA answer 2001:db8::10\n";
	}
	{
		setup &s = add("lines", "a nameserver line that ends in CR", "nameserver 127.53.0.1\\x0D");
		s.resolv = preamble + "nameserver 127.53.0.1\r\n" + timeouts;
		s.rules = "listen 127.53.0.1 127.0.0.1\ntcp all\n" + local_server + "google.com A answer 192.0.2.10\n"
		          "google.com AAAA answer 2001:db8::10\n";
		only(libc::glibc);
	}
	add("options", "options no-aaaa", "no-aaaa (line " + line_after(preamble, 3) + " of /etc/resolv.conf)").resolv =
	    preamble + nameserver + timeouts + "options no-aaaa\n";
	only(libc::glibc);
	{
		setup &s = add("options", "ndots above the public name's dots, and a search domain that fails",
		               "ndots:3 (line " + line_after(preamble, 4) + " of /etc/resolv.conf)");
		s.resolv = preamble + nameserver + timeouts + "search corp.example\noptions ndots:3\n";
		s.rules += "*.corp.example * servfail\n";
		only(libc::musl);
	}
	{
		setup &s = add("environment", "RES_OPTIONS=no-aaaa", "RES_OPTIONS");
		s.has_res_options = true;
		s.res_options = "no-aaaa";
		only(libc::glibc);
	}
	{
		setup &s = add("environment", "LOCALDOMAIN under a wildcard", "LOCALDOMAIN");
		s.has_localdomain = true;
		s.localdomain = "corp.example";
		s.rules += "*.corp.example A answer 10.0.0.9\n*.corp.example AAAA answer 2001:db8::9\n";
		only(libc::glibc);
	}
	const char *const replies[][3] = {{"AAAA", "servfail", "SERVFAIL"}, {"*", "nxdomain", "NXDOMAIN"},
	                                  {"A", "empty", "NOERROR, with no address"}, {"*", "refused", "REFUSED"}};
	for (const auto &reply : replies) {
		setup &s = add("replies", std::string("the server's ") + reply[1] + " for " + reply[0], reply[2]);
		s.rules = "listen 127.53.0.1\ntcp all\ngoogle.com " + std::string(reply[0]) + " " + reply[1] + "\n" +
		          "google.com A answer 192.0.2.10\ngoogle.com AAAA answer 2001:db8::10\n";
	}
	add("servers", "a server where nothing listens", "127.53.0.9").resolv =
	    preamble + "nameserver 127.53.0.9\n" + timeouts;
	{
		setup &s = add("servers", "a first server that knows no name", "127.53.0.2");
		s.resolv = preamble + "nameserver 127.53.0.2\nnameserver 127.53.0.1\n" + timeouts;
		s.rules = "listen 127.53.0.1 127.53.0.2\ntcp all\n@127.53.0.2 * * nxdomain\n"
		          "@127.53.0.1 google.com A delay 40 answer 192.0.2.10\n"
		          "@127.53.0.1 google.com AAAA delay 40 answer 2001:db8::10\n";
	}
	return all;
}

// Runs the version's program on the planted setup, then the replay of its
// report and the mechanism of each case: every case marked ✗ must say the
// needle, and the healthy machine may mark none.  What went wrong, in
// words, and how many cases it broke into *broken.
std::string check_planted(const planted &p, const version_run &v, lab::dns_server &server, int *broken)
{
	const std::string who = "  " + v.program.name + " " + v.program.version;
	set_variables(p.s, v);
	server.settle();
	const outcome printed = run(v.program.command);
	static diagnosis::report r;
	diagnosis::parse_error err;
	if (!diagnosis::parse_report(printed.out.data(), printed.out.size(), &r, &err))
		return who + " printed no whole report\n";
	static diagnosis::replay_machine machine;
	static diagnosis::replay rp;
	diagnosis::read_machine(v.lib, &machine);
	diagnosis::replay_report(r, v.lib, machine, &rp);
	std::string out;
	for (int c = 0; c < diagnosis::case_count; c++) {
		if (!r.cases[c].crossed)
			continue;
		++*broken;
		const std::string title = diagnosis::cases[c].title;
		if (p.needle.empty()) {
			out += who + ", " + title + ": marked ✗ on the healthy machine\n" + case_block(printed.out, title.c_str());
			continue;
		}
		static diagnosis::case_mechanism m;
		diagnosis::mechanism_of(r, rp, machine, c, &m);
		std::string told = m.decisive;
		for (int k = 0; k < m.because_count; k++)
			told += std::string("\n      - ") + m.because[k].text;
		if (told.find(p.needle) == std::string::npos || !rp.cases[c].agrees)
			out += who + ", " + title + (rp.cases[c].agrees ? "" : " (its replay disagrees)") + ": says no \"" +
			       p.needle + "\":\n      " + told + "\n";
	}
	return out;
}

// One version on the planted setup, in namespaces of its own: what went
// wrong, then a last line of how many cases it broke.
[[noreturn]] void run_planted(const planted &p, const version_run &v, const std::string &dir, int fd)
{
	std::string out = enter_setup(p.s, dir);
	if (out.empty() && unshare(CLONE_NEWNET) != 0)
		out = std::string("unshare: ") + std::strerror(errno);
	if (out.empty() && !loopback_up())
		out = std::string("lo up: ") + std::strerror(errno);
	lab::dns_server server;
	std::string error;
	if (out.empty() && !server.add_rules(p.s.rules, "planted", &error))
		out = "the rules: " + error;
	if (out.empty() && !server.bind_all(&error))
		out = "the server: " + error;
	int broken = 0;
	if (out.empty()) {
		server.start();
		out = check_planted(p, v, server, &broken);
		server.stop();
	}
	write_all(fd, out + "broken " + std::to_string(broken) + "\n");
	_exit(0);
}

// A fault planted in a machine where every case passes, of each kind that
// the explanation must trace (files, lines, options, variables, replies,
// servers): every case that it breaks, in every library, says the planted
// input first among what decided it; and the healthy machine breaks none.
TEST(Generated, ExplanationNamesThePlantedFault)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::vector<version_run> versions = versions_here();
	ASSERT_FALSE(versions.empty()) << "no program runs here: " PROGRAMS_LIST;
	const std::uint64_t seed = number_from("GENERATED_SEED", 0x5eed0000);
	std::vector<planted> faults = planted_faults(seed);
	faults.push_back({"none", "the healthy machine", "", healthy(seed, "")});
	// Each fault under each version at once, in namespaces of its own: most
	// of their time is musl's time-outs.
	std::vector<running> now;
	std::map<std::string, int> kinds;
	for (const planted &p : faults) {
		kinds[p.kind]++;
		for (const version_run &v : versions) {
			start_child("planted", seed, &now, [&](const std::string &dir, int fd) { run_planted(p, v, dir, fd); });
			ASSERT_FALSE(HasFatalFailure());
		}
	}
	for (std::size_t f = 0; f < faults.size(); f++) {
		std::string said;
		int broken = 0;
		for (std::size_t k = 0; k < versions.size(); k++) {
			running &child = now[f * versions.size() + k];
			char buf[4096];
			for (ssize_t n; (n = read(child.fd, buf, sizeof buf)) > 0;)
				child.said.append(buf, static_cast<std::size_t>(n));
			close(child.fd);
			int status = 0;
			waitpid(child.pid, &status, 0);
			const std::size_t last = child.said.rfind("broken ");
			if (last == std::string::npos) {
				said += "  " + versions[k].program.name + " " + versions[k].program.version + ": no word\n";
				continue;
			}
			if (!faults[f].only_one || versions[k].program.lib == faults[f].only)
				broken += std::atoi(child.said.c_str() + last + 7);
			said += child.said.substr(0, last);
		}
		bool target_ran = false;
		for (const version_run &v : versions)
			target_ran |= !faults[f].only_one || v.program.lib == faults[f].only;
		if (broken == 0 && !faults[f].needle.empty() && target_ran)
			said += "  it breaks no case of any library that it should\n";
		EXPECT_EQ(said, "") << faults[f].kind << ": " << faults[f].what << ":\n" << describe(faults[f].s);
	}
	std::string counts;
	for (const auto &[kind, n] : kinds)
		counts += " " + kind + " " + std::to_string(n);
	std::printf("planted faults of each kind:%s\n", counts.c_str());
}

// Setups from GENERATED_SEED on (a fixed one by default), GENERATED_SETUPS
// of them, side by side: most of their time is their time-outs'.
TEST(Generated, ReplayAgreesWithEachCLibraryOnEverySetup)
{
	if (std::getenv("RESOLVER_WORLD") == nullptr)
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";
	const std::vector<version_run> versions = versions_here();
	ASSERT_FALSE(versions.empty()) << "no program runs here: " PROGRAMS_LIST;
	const std::uint64_t first = number_from("GENERATED_SEED", 0x5eed0000);
	const std::uint64_t count = number_from("GENERATED_SETUPS", 300);
	// Most of a setup's time is its waits: many side by side, but not so
	// many that a machine of two cores starves their servers.
	const std::size_t side_by_side = number_from("GENERATED_SIDE_BY_SIDE", 64);
	std::vector<running> now;
	std::uint64_t next = 0, disagreed = 0, again = 0;
	const bool show = std::getenv("GENERATED_SHOW") != nullptr;
	const auto finish = [&](running &r) {
		int status = 0;
		waitpid(r.pid, &status, 0);
		close(r.fd);
		std::string shown, said;
		for (const std::string &line : lines_of(r.said)) {
			(line.rfind("~ ", 0) == 0 ? shown : said) += line + "\n";
			again += line.rfind("~ again: ", 0) == 0;
		}
		if (show)
			std::printf("setup %#llx:\n%s%s", static_cast<unsigned long long>(r.seed), shown.c_str(),
			            describe(generate(r.seed)).c_str());
		r.said = said;
		if (r.said.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
			return;
		disagreed++;
		ADD_FAILURE() << "setup " << std::hex << std::showbase << r.seed << std::dec << ":\n"
		              << r.said << "the setup:\n" << describe(generate(r.seed))
		              << "again: " << replay_command(r.seed);
	};
	while (next < count || !now.empty()) {
		while (next < count && now.size() < side_by_side) {
			const std::uint64_t seed = first + next++;
			const setup s = generate(seed);
			start_child("generated", seed, &now,
			            [&](const std::string &dir, int fd) { run_setup(s, versions, dir, fd); });
			ASSERT_FALSE(HasFatalFailure());
		}
		std::vector<pollfd> fds;
		for (const running &r : now)
			fds.push_back({r.fd, POLLIN, 0});
		ASSERT_GE(poll(fds.data(), fds.size(), -1), 0);
		for (std::size_t i = fds.size(); i-- > 0;) {
			if (fds[i].revents == 0)
				continue;
			char buf[4096];
			const ssize_t n = read(now[i].fd, buf, sizeof buf);
			if (n > 0) {
				now[i].said.append(buf, static_cast<std::size_t>(n));
				continue;
			}
			finish(now[i]);
			now.erase(now.begin() + static_cast<long>(i));
		}
	}
	std::printf("generated: %llu setups from seed %#llx, %llu disagreed, %llu versions agreed when run again\n",
	            static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
	            static_cast<unsigned long long>(disagreed), static_cast<unsigned long long>(again));
}

} // namespace
