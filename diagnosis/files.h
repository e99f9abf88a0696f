// SPDX-License-Identifier: MIT
// The files that the C libraries read for a lookup, read safely (bounded
// in bytes, never blocking: a FIFO, a device, a folder is named and not
// read), and parsed as glibc and as musl parse them, byte for byte: the
// same lines taken and skipped, for the same reasons.  The C library's
// headers alone.

#ifndef DIAGNOSIS_FILES_H
#define DIAGNOSIS_FILES_H

#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>
#include <unistd.h>

namespace diagnosis {

// How a file was found.
enum class file_state : unsigned char {
	read,        // its bytes are in bytes (all of them, unless cut)
	missing,     // not there
	dangling,    // a link to a file that is not there (target)
	unreadable,  // there, and this user may not read it (error)
	not_regular, // a FIFO, a device, a folder, a socket (kind)
	failed,      // another error (error)
};

constexpr size_t link_target_size = 256;

// A descriptor, closed whatever the path out.
class fd_owner {
public:
	explicit fd_owner(int fd) : fd_(fd) {}
	~fd_owner()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	fd_owner(const fd_owner &) = delete;
	fd_owner &operator=(const fd_owner &) = delete;
	int get() const { return fd_; }

private:
	int fd_;
};

struct text_file {
	const char *path;
	file_state state;
	int error;          // errno, where one decided
	const char *kind;   // of a file that is not regular: "a FIFO"
	char target[link_target_size];
	const char *bytes;  // read: size bytes, then a NUL
	size_t size;
	bool cut;           // there is more than the reader reads
	bool stat_known;    // mode and owner, where the file could be stat'd
	unsigned mode;      // its permission bits
	unsigned uid;
};

// Reads the file at path into buf, at most size - 1 bytes; never blocks
// and never reads what is not a regular file.
void read_text_file(const char *path, char *buf, size_t size, text_file *f);

// Whether the file could be opened by the C library, which opens it
// with fopen and reads on: read or cut, or a file it would block on.
bool opens(const text_file &f);

// Bytes of a file as a person can read them: each that is no printable
// ASCII as \xNN (a byte order mark, a no-break space, a CR), cut at room.
void shown_bytes(const char *bytes, size_t len, char *out, size_t size);

// How the file was found, in words that follow its path: "is not there",
// "links to X, which is not there", "cannot be read (Permission denied)",
// "is a FIFO", "is read".
void file_words(const text_file &f, char *out, size_t size);

// A name server as a library read it.
struct name_server {
	sockaddr_storage addr;
	socklen_t addr_len;
	char text[64]; // as the line gave it, up to its end
	int line;      // of resolv.conf, or 0 for the default
};

// What a line of a file did, for the explanation: its number, and what.
constexpr size_t note_size = 200;
struct line_note {
	int line;
	char what[note_size];
};

// The most servers either library reads, and those it parses past them.
constexpr int library_max_servers = 3;
constexpr int max_parsed_servers = 8;
// glibc searches every domain of its list; the reader keeps this many,
// and says so past them.
constexpr int max_search = 64;
constexpr size_t domain_size = 1025;
constexpr int max_notes = 24;

// glibc's resolver options, as resolv.h numbers them.
namespace res_option {
constexpr unsigned long rotate = 0x00004000, use_vc = 0x00000008, use_edns0 = 0x00100000,
                       single_request = 0x00200000, single_request_reopen = 0x00400000,
                       no_tld_query = 0x01000000, trust_ad = 0x04000000, no_aaaa = 0x08000000,
                       strict_error = 0x10000000, recurse = 0x00000040, defnames = 0x00000080,
                       dnsrch = 0x00000200;
} // namespace res_option

struct sort_entry {
	in_addr addr;
	in_addr_t mask;
};

// Where a value that the library holds came from: a line of its file, a
// variable, the machine's own name, or the library's default.
enum class value_from : unsigned char { fallback, line, variable, hostname };
constexpr size_t written_size = 24;

struct value_origin {
	value_from kind;
	int line;                   // where kind is line
	const char *variable;       // where kind is variable: "RES_OPTIONS"
	char written[written_size]; // the words as written ("ndots:20"), "" for none
};

// An option as the library holds it, and what set it last.
struct option_origin {
	unsigned long flag;
	const char *name;
	bool cleared; // "-name": glibc 2.40's negation
	value_origin at;
};
constexpr int max_option_origins = 16;

// Where a value of a file at path came from, in words: "line 3 of
// /etc/resolv.conf", "RES_OPTIONS", "the machine's own name", "the
// library's default".
void origin_words(const value_origin &o, const char *path, char *out, size_t size);

// resolv.conf as a library reads it.
struct resolv_conf {
	bool glibc;
	name_server servers[library_max_servers];
	int server_count;     // those the library asks: at most three
	int servers_parsed;   // nameserver lines it could read, past three too
	name_server beyond[max_parsed_servers];
	int beyond_count;     // those past the three, that the library never asks
	// Lines whose address the library cannot read, but that hold one with
	// a CR, a port or a scope dropped (what the line meant): never asked
	// by the library, asked by the survey.
	name_server unread[max_parsed_servers];
	int unread_count;
	bool default_server;  // none read: the library asks 127.0.0.1
	char search[max_search][domain_size];
	size_t search_len[max_search];
	int search_count;
	int search_dropped;   // domains past the reader's max_search
	bool search_from_hostname;
	unsigned ndots;       // as the library uses it (glibc: four bits)
	int timeout_s;        // glibc's retrans, musl's timeout
	int attempts;         // glibc's retry, musl's attempts
	unsigned long options; // glibc's
	// Where each came from: the line or variable that set it last, with
	// its words where the library holds another value than they say.
	value_origin search_origin, ndots_origin, timeout_origin, attempts_origin;
	option_origin option_origins[max_option_origins];
	int option_origin_count;
	sort_entry sortlist[10];
	int sort_count;
	// A sortlist line on which glibc's res_init loops for ever, and with
	// it every lookup of a name: else 0.
	int init_loops_line;
	line_note notes[max_notes];
	int note_count;
	// glibc's res_init leaves errno so where a nameserver's scope is no
	// interface it finds nor a number (EINVAL), else 0: what a lookup
	// that sets no errno of its own reports after.
	int errno_after;
	// musl's whole search line, as it keeps it (256 bytes)
	char musl_search[256];
	// The length of a search or domain line that musl drops as too long
	// for its line buffer, else 0.
	size_t dropped_search;
};

// Parses resolv.conf's bytes (f) as glibc 2.36 or later does (new_options:
// 2.41's "-option" and strict-error), with the environment's LOCALDOMAIN
// and RES_OPTIONS (either may be nullptr) and the machine's name.
void parse_resolv_glibc(const text_file &f, bool new_options, const char *localdomain,
                        const char *res_options, const char *hostname, resolv_conf *rc);
void parse_resolv_musl(const text_file &f, resolv_conf *rc);

// resolved's own limit on a query of nss-resolve (systemd's
// SD_RESOLVED_QUERY_TIMEOUT_USEC), past which glibc's module gives up.
constexpr long resolved_query_ms = 120000;

// send_dg's share of the time-out for server ns, in seconds: the time-out
// doubled for each server before it, divided among the servers; a second
// at least.
long server_share_s(const resolv_conf &rc, int ns);

// The longest that cases lookups may take under rc as glibc reads it (the
// longer of the two libraries): each name of the search list and the name
// as it is, each attempt, each server's share of the time-out (send_dg's)
// waited out, A and AAAA one after the other; and where the hosts line
// names resolve, resolved's own limit a lookup too.  A server that takes a
// TCP connection and never answers on it holds glibc longer: it reads TCP
// with no time-out of its own.
long lookups_bound_ms(const resolv_conf &rc, int cases, bool through_resolve);

// A source of the hosts: line, with its actions.
enum class nss_status : signed char { tryagain = -2, unavail = -1, notfound = 0, success = 1 };
enum class nss_action : unsigned char { cont, ret, merge };

constexpr int max_services = 12;
constexpr size_t service_name_size = 32;

struct nss_service {
	char name[service_name_size];
	nss_action on[4]; // by status + 2
};

struct nsswitch_conf {
	nss_service services[max_services];
	int count;
	bool from_default; // no hosts line, or no file: "files dns"
	bool failed;       // a line glibc cannot parse: every lookup fails
	int line;          // of the hosts line used
	char text[256];    // that line, as written
	int dropped;       // services past max_services
};

nss_action action_on(const nss_service &s, nss_status st);

// Parses nsswitch.conf's hosts line as glibc does: the last hosts line,
// its colon optional, with no comments.
void parse_nsswitch(const text_file &f, nsswitch_conf *n);

// What glibc makes of nsswitch.conf as it is on disk: its lines; its
// defaults, "files dns", where it cannot open it for a reason that lasts
// (not there, not this user's); no source at all where it cannot load it
// (a folder, a socket: every lookup of a name fails, -11); or what the
// reader cannot follow, where glibc would block on it or read a device.
enum class nss_load { lines, defaults, fails, blocks };
nss_load glibc_nsswitch_load(const text_file &f);

// host.conf's multi as glibc holds it, and what decided it: the last line
// of the file that sets it, or RESOLV_MULTI, which overrides the file.
struct host_conf_multi {
	bool on;
	int line;           // of the file, 0 where none sets it
	bool from_variable; // RESOLV_MULTI decided
};
void parse_host_conf_multi(const text_file &f, const char *env_multi, host_conf_multi *out);

// gai.conf's tables of RFC 3484 address sorting, as glibc reads them: each
// entry a prefix of bits and a value.
struct prefix_entry {
	in6_addr prefix;
	unsigned bits;
	int val;
};
constexpr int max_prefixes = 32;
struct scope_entry {
	in_addr_t addr;   // network order
	in_addr_t netmask;
	int scope;
};

struct gai_conf {
	prefix_entry labels[max_prefixes];
	int label_count;
	prefix_entry precedence[max_prefixes];
	int precedence_count;
	scope_entry scopes[max_prefixes];
	int scope_count;
	bool own_labels, own_precedence, own_scopes;
};

void parse_gai_conf(const text_file &f, gai_conf *g);

// glibc's match_prefix: the value of the first entry of list (most bits
// first) whose prefix holds the address, an IPv6 one or IPv4 mapped; else
// default_val.
int gai_match(const prefix_entry *list, int count, const unsigned char *a6, int default_val);

// The address parsers of each library, which the files' lines are read
// with: glibc's inet_aton (exact: nothing after), inet_pton's IPv4 (four
// decimal parts), musl's inet_aton; and inet_pton's IPv6, the same in both.
bool glibc_inet_aton_exact(const char *text, in_addr *a);
bool musl_inet_aton(const char *text, in_addr *a);
// musl's __lookup_ipliteral of an IPv6 address with its scope after '%'
// (a number, or for a link-local or multicast-local address an
// interface's name): 1, with the scope; 0 where it is no IPv6 address; -1
// where its scope names no interface; -2 where it is past 32 bits.
int musl_ipv6_literal(const char *text, in6_addr *a, unsigned *scope);
bool pton4(const char *text, in_addr *a);
bool pton6(const char *text, in6_addr *a);

// The C library's isspace in the C locale.
inline bool c_space(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace diagnosis

#endif
