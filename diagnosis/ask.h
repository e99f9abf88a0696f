// SPDX-License-Identifier: MIT
// Asking DNS servers for the replay: sockets opened as the C libraries
// open them, waits that serve every other socket meanwhile, and the
// sockets of queries that a library gave up on kept open a while longer,
// so that a reply that comes late is seen and timed.  The C library's
// headers alone.

#ifndef DIAGNOSIS_ASK_H
#define DIAGNOSIS_ASK_H

#include <poll.h>
#include <sys/socket.h>

namespace diagnosis {

long monotonic_ms();
// The time of day: seconds since the epoch, with their fraction.
double wall_seconds();

// The replay's clock: the real one, and past each wait that the reader
// skips where its own queries alongside already show that no reply comes
// (skip_to), the time that the library would have waited.
long replay_ms();
void skip_to(long replay_deadline);

// What the reader's own queries, asked alongside the replay's, show of a
// question to a server: whether no reply that the library's socket takes
// (connected: glibc's; else musl's, which never hears of a closed port)
// comes within ms of its sending.
struct foresight {
	bool (*silent)(void *context, const sockaddr_storage &server, const char *qname, int qtype, bool tcp,
	               bool connected, long ms);
	void *context;
};

// Answers foreseen_silent from f from now on (nullptr: nothing is known).
void use_foresight(const foresight *f);
bool foreseen_silent(const sockaddr_storage &server, const char *qname, int qtype, bool tcp, bool connected,
                     long ms);

// A wait of ms cut to the slice after which the foresight may know more,
// where there is one.
int foresight_slice(long ms);

// A random 16-bit id, as the libraries draw theirs.
unsigned random_id();

// What a late reply is checked against: a query's id and bytes, and the
// step of the replay that it answers.
struct late_query {
	unsigned id;
	int step;
	sockaddr_storage server; // its address, where the socket takes any (family 0: none)
};

// Called with each datagram that comes on a watched socket for a query:
// the query's step, the reply's bytes, and when it came (replay_ms).
using late_reply = void (*)(void *context, int step, const unsigned char *msg, int len, long at_ms);

// Hands fd, a socket a library has given up on (closed), to the watch
// until until_ms (replay_ms), for replies to the queries given; the watch
// owns fd.
void watch_late(int fd, const late_query *queries, int count, long until_ms, late_reply got,
                void *context);

// Waits for events on fd at most ms (0: at once), serving the watched
// sockets meanwhile; poll's revents for fd, 0 where the time ran out.
// With fd -1, it serves them until one has an event, or the time runs
// out, and returns 0: the caller sees what the background has done.
short wait_for(int fd, short events, int ms);

// poll over fds (n of them) at most ms, serving the watched sockets
// meanwhile; as poll, the number of fds with events, 0 where the time ran
// out.
int wait_any(pollfd *fds, int n, int ms);

// Another user of the waits, served whenever a wait polls: the fds it
// waits on (at most max) and the time it next needs to act, and what it
// does with their events or with that time come.
struct background {
	int (*fds)(void *context, pollfd *out, int max, long *next_ms);
	void (*events)(void *context, const pollfd *fds, int n, long now_ms);
	void *context;
};

// Serves b (nullptr: none) in every wait from now on.
void serve_in_background(const background *b);

// Closes the watched sockets: what came late is what came while the replay
// still waited on others; the survey's queries tell the rest.
void end_watch();

} // namespace diagnosis

#endif
