// SPDX-License-Identifier: MIT
#include "ask.h"

#include <errno.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "wire.h"

namespace diagnosis {

namespace {

constexpr int max_watched = 64;
constexpr int max_per_socket = 8;

struct watched {
	int fd;
	long until;
	late_query queries[max_per_socket];
	int count;
	late_reply got;
	void *context;
};

watched watch[max_watched];
int watch_count;
const background *behind;
// How far the replay's clock is ahead of the real one, and what tells it
// that it may be.
long skipped_ms;
const foresight *known;
constexpr int max_background = 256;

void drop(int i)
{
	close(watch[i].fd);
	watch[i] = watch[--watch_count];
}

bool same_address(const sockaddr_storage &a, const sockaddr_storage &b)
{
	if (a.ss_family != b.ss_family)
		return false;
	if (a.ss_family == AF_INET) {
		const sockaddr_in &x = reinterpret_cast<const sockaddr_in &>(a), &y = reinterpret_cast<const sockaddr_in &>(b);
		return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
	}
	const sockaddr_in6 &x = reinterpret_cast<const sockaddr_in6 &>(a), &y = reinterpret_cast<const sockaddr_in6 &>(b);
	return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

void read_watched(watched &w, long now)
{
	for (;;) {
		unsigned char buf[65536];
		sockaddr_storage from;
		socklen_t from_len = sizeof from;
		const ssize_t n = recvfrom(w.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
		                           &from_len);
		if (n < 0)
			return;
		if (n < 2)
			continue;
		const unsigned id = wire::get16(buf);
		for (int k = 0; k < w.count; k++)
			if (w.queries[k].id == id &&
			    (w.queries[k].server.ss_family == 0 || same_address(w.queries[k].server, from)))
				w.got(w.context, w.queries[k].step, buf, static_cast<int>(n), now + skipped_ms);
	}
}

// Polls the caller's fds (n of them) and the watched sockets until one of
// the caller's has an event or deadline passes; how many have one.
int pump(pollfd *mine, int count, long deadline)
{
	for (;;) {
		pollfd fds[16 + max_watched + max_background];
		int n = 0;
		for (int i = 0; i < count && n < 16; i++)
			fds[n++] = mine[i];
		const int first = n;
		for (int i = 0; i < watch_count; i++)
			fds[n++] = {watch[i].fd, POLLIN, 0};
		const int behind_first = n;
		long until = deadline, due = deadline;
		if (behind != nullptr) {
			n += behind->fds(behind->context, fds + n, max_background, &until);
			due = until;
		}
		long now = monotonic_ms();
		for (int i = 0; i < watch_count; i++)
			until = watch[i].until < until ? watch[i].until : until;
		const long left = until > now ? until - now : 0;
		const int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
		if (ready < 0 && errno != EINTR)
			return -1;
		now = monotonic_ms();
		for (int k = first; k < behind_first; k++)
			if (fds[k].revents & POLLIN)
				read_watched(watch[k - first], now);
		for (int i = watch_count - 1; i >= 0; i--)
			if (now >= watch[i].until)
				drop(i);
		if (behind != nullptr)
			behind->events(behind->context, fds + behind_first, n - behind_first, now);
		int events = 0;
		for (int i = 0; i < first; i++) {
			mine[i].revents = fds[i].revents;
			events += fds[i].revents != 0;
		}
		// A wait on the background alone ends with each thing it serves:
		// an event, or a time that it was due to act at.
		if (events > 0 || now >= deadline || (count == 0 && (ready > 0 || (behind != nullptr && now >= due))))
			return events;
	}
}

} // namespace

long monotonic_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

double wall_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long replay_ms()
{
	return monotonic_ms() + skipped_ms;
}

void skip_to(long replay_deadline)
{
	const long now = replay_ms();
	if (replay_deadline > now)
		skipped_ms += replay_deadline - now;
}

void use_foresight(const foresight *f)
{
	known = f;
}

bool foreseen_silent(const sockaddr_storage &server, const char *qname, int qtype, bool tcp, bool connected,
                     long ms)
{
	return known != nullptr && known->silent(known->context, server, qname, qtype, tcp, connected, ms);
}

int foresight_slice(long ms)
{
	constexpr long slice_ms = 100;
	const long wait = known != nullptr && ms > slice_ms ? slice_ms : ms;
	return static_cast<int>(wait > 0 ? wait : 0);
}

unsigned random_id()
{
	unsigned char b[2] = {0, 0};
	if (getrandom(b, sizeof b, GRND_NONBLOCK) != sizeof b) {
		timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		return static_cast<unsigned>(ts.tv_nsec) & 0xffff;
	}
	return static_cast<unsigned>(b[0]) << 8 | b[1];
}

void watch_late(int fd, const late_query *queries, int count, long until_ms, late_reply got,
                void *context)
{
	if (watch_count == max_watched)
		drop(0);
	watched &w = watch[watch_count++];
	w.fd = fd;
	w.until = until_ms - skipped_ms;
	w.count = count < max_per_socket ? count : max_per_socket;
	memcpy(w.queries, queries, sizeof *queries * static_cast<size_t>(w.count));
	w.got = got;
	w.context = context;
}

short wait_for(int fd, short events, int ms)
{
	pollfd one = {fd, events, 0};
	const int n = pump(&one, fd >= 0 ? 1 : 0, monotonic_ms() + (ms > 0 ? ms : 0));
	return n < 0 ? POLLERR : n == 0 ? 0 : one.revents;
}

int wait_any(pollfd *fds, int n, int ms)
{
	return pump(fds, n, monotonic_ms() + (ms > 0 ? ms : 0));
}

void serve_in_background(const background *b)
{
	behind = b;
}

void end_watch()
{
	while (watch_count > 0)
		drop(0);
}

} // namespace diagnosis
