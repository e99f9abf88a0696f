// SPDX-License-Identifier: MIT
// The tests' DNS server: it answers as a world's rules say, over UDP and
// where asked TCP, and logs every query it receives with its transport, its
// EDNS and its time, so that what a C library asked can be held against
// what the reader says it asks.  world-dns runs it for a world; the
// generated setups run it in the test's own process.
//
// Rules, a line each; '#' begins a comment:
//   listen ADDRESS...      the addresses served on port 53 (127.0.0.1 by
//                          default); IPv6 ones too
//   tcp ADDRESS... | all   serve TCP there too (by default UDP alone: a TCP
//                          connection is refused)
//   race MS                a UDP reply that leaves within MS ms of another
//                          to the same address and port is lost (logged
//                          "race ACTION"), as conntrack's race loses the
//                          second reply to A and AAAA sent from one socket
//   [@ADDRESS] [+QUAL]... NAME TYPE ACTION
//     NAME    a name, "*.DOMAIN" (DOMAIN and every name under it) or "*"
//     TYPE    A, AAAA, or * for any type
//     QUAL    udp or tcp: only over that transport; edns or plain: only a
//             query with an EDNS record, or without one
//     ACTION  answer ADDRESS...   these addresses, of TYPE's family
//             empty               NOERROR with no answer
//             nxdomain            the name does not exist
//             servfail, refused, formerr, notimp   that status
//             truncate            NOERROR, no answer, and the TC bit
//             bare                NOERROR, no answer, and neither the AA
//                                 nor the RA bit: a lame server's reply
//             drop                no reply at all
//             delay MS ACTION     the action, MS milliseconds later
//             from ADDRESS ACTION the reply sent from another address of
//                                 this machine's (the server's other one)
//             cname TARGET        a CNAME record to TARGET, followed by
//                                 what the rules give TARGET for the type
//             malformed HOW       a reply broken so: short (3 bytes),
//                                 noqr (no QR bit), counts (one answer
//                                 more than it holds), loop (an answer
//                                 whose name points at itself), owner (an
//                                 answer for another name), id (another
//                                 id), question (another question),
//                                 header (12 bytes, REFUSED, no question)
//   With @ADDRESS, a rule holds only for queries to that address.  The
//   first rule that matches decides.  A query that none matches gets
//   NOERROR with no answer where a rule answers the name for another
//   type, and NXDOMAIN otherwise.
// Records (the data of a world that answers every name from tables):
//   records  hosts-format lines, "ADDRESS NAME...": each name's addresses
//   patterns "ADDRESS *.DOMAIN" or "ADDRESS *": an answer for DOMAIN and
//            every name under it, or for every name
//   cnames   "ALIAS TARGET": a CNAME from ALIAS to TARGET
//   served on 127.0.0.1 over UDP and TCP, as authoritative; records come
//   before patterns, and a name with neither does not exist.
// A UDP reply longer than 512 bytes, or than the query's EDNS size, is cut
// at a record and marked truncated.

#ifndef TESTS_DNS_LAB_H
#define TESTS_DNS_LAB_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace lab {

// One query as the server received it.
struct logged_query {
	long ms;               // since the server started
	std::string server;    // the address it came to
	bool tcp;
	int edns;              // the EDNS size it advertised, or 0 for none
	std::string type;      // "A", "AAAA", "TYPE16"
	std::string name;      // in presentation form: odd bytes as \DDD
	std::string action;    // what the server did: "answer", "delay 50 drop"
	std::string tag;       // the sender's tag (see tag_with), or "-"

	std::string line() const; // "MS ADDRESS TRANSPORT EDNS TYPE NAME TAG ACTION"
};

// Reads a log line back; false where it is none.
bool parse_logged(const std::string &line, logged_query *q);

class dns_server {
public:
	dns_server();
	~dns_server();
	dns_server(const dns_server &) = delete;
	dns_server &operator=(const dns_server &) = delete;

	// Adds the rules of text (above); false, with the line and why in
	// *error, where one is none.  Its listen and tcp lines add addresses.
	bool add_rules(const std::string &text, const std::string &origin, std::string *error);
	// Adds records, patterns and cnames files' texts (above).
	bool add_records(const std::string &records, const std::string &patterns,
	                 const std::string &cnames, std::string *error);
	// Binds every address it was given; false, with why, where one fails.
	bool bind_all(std::string *error);
	// Serves until stop() or the object goes, in a thread of its own.
	void start();
	// Serves in this thread, for ever.
	void serve();
	void stop();

	// Tags each query with the value of variable in its sender's
	// environment, found through /proc by the socket that sent it: where
	// programs run side by side, the log still tells whose each query was.
	void tag_with(const std::string &variable) { tag_variable_ = variable; }

	// Returns once every query sent to it before the call has been read
	// and logged (false where it did not within 5 s): a client that has
	// ended may have left its last datagrams unread.
	bool settle();

	// The queries received so far, from the index given on.
	std::vector<logged_query> log_since(std::size_t from) const;
	std::size_t log_size() const;
	// Each received query is written as a line to fd too, where it is >= 0.
	void log_to(int fd) { log_fd_ = fd; }

	struct impl;

private:
	impl *p_;
	int log_fd_ = -1;
	std::thread thread_;
	std::atomic<bool> stopping_{false};
	unsigned long idle_passes_ = 0; // under impl's lock
	std::string tag_variable_;
	std::map<std::string, std::string> tags_;    // by socket inode
	std::map<std::string, std::string> sent_by_; // by query message
	// The tags of the senders of messages (peer, message), in order.
	void tag_all(std::vector<std::pair<sockaddr_storage, std::string>> *sent, bool tcp, std::vector<std::string> *out);
};

// The presentation form of a wire-format name's labels: "google.com",
// "a\032b.example"; the root is ".".
std::string presentation_name(const std::vector<std::string> &labels);

} // namespace lab

#endif
