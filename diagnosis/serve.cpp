// SPDX-License-Identifier: MIT
#include "serve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ask.h"
#include "text.h"

namespace diagnosis {

// Turns an address text into a listening TCP socket, then answers HTTP clients from memory on one
// thread. That thread's poll loop gathers a client's head until answer_head gives a status,
// prepare fixes the answer, and send_some passes it on as the socket takes it, after which the
// slot is freed. A publisher leaves a new page in waiting, under the lock, and writes a byte to
// the pipe to wake the thread. Once running, only the thread touches current, the clients and the
// page counts, so these need no lock. serve_start must succeed before serve_publish is called,
// since it makes the lock and the pipe.
int listen_on(const char *text, char *why, size_t why_size)
{
	char text_shown[80];
	// The last colon splits the text, since an IPv6 address has its own: "[::1]:9090" gives the
	// host "[::1]" and the port "9090".
	const char *colon = strrchr(text, ':');
	char host[INET6_ADDRSTRLEN + 2];
	const size_t host_len = colon != nullptr ? static_cast<size_t>(colon - text) : 0;
	char *end = nullptr;
	const long port = colon != nullptr ? decimal_long(colon + 1, &end) : -1;
	// The null test comes first because end is set only where there was a colon. Asking for a
	// digit right after it refuses an empty port or a sign, and *end refuses "80x".
	if (colon == nullptr || host_len >= sizeof host || colon[1] < '0' || colon[1] > '9' || *end != '\0' ||
	    port < 1 || port > 65535) {
		snprintf(why, why_size, "not ADDRESS:PORT: %s", shown(text, text_shown, sizeof text_shown));
		return -1;
	}
	memcpy(host, text, host_len);
	host[host_len] = '\0';
	sockaddr_storage ss{};
	socklen_t len = 0;
	auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
	auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
	// Only a bracketed host is tried as IPv6: the closing bracket becomes the terminator and
	// parsing starts past the opening one. len stays 0 unless an address was read.
	if (host_len > 2 && host[0] == '[' && host[host_len - 1] == ']') {
		host[host_len - 1] = '\0';
		if (inet_pton(AF_INET6, host + 1, &v6->sin6_addr) == 1) {
			v6->sin6_family = AF_INET6;
			v6->sin6_port = htons(static_cast<uint16_t>(port));
			len = sizeof *v6;
		}
	} else if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
		v4->sin_family = AF_INET;
		v4->sin_port = htons(static_cast<uint16_t>(port));
		len = sizeof *v4;
	}
	if (len == 0) {
		snprintf(why, why_size, "not a numeric address: %s", shown(text, text_shown, sizeof text_shown));
		return -1;
	}
	const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	const int on = 1;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
	    bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, SOMAXCONN) != 0) {
		// The reason is written before close, which may change errno.
		snprintf(why, why_size, "cannot listen on %s: %s", shown(text, text_shown, sizeof text_shown),
		         strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

namespace {

// A byte that no request's head holds: NUL, a control other than tab, CR
// and LF, DEL. A TLS hello starts with one (0x16).
bool foreign(unsigned char c)
{
	// Bytes from 0x80 up pass. The parameter is unsigned because as negative chars they would
	// compare below 0x20.
	return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

// The end of the head's blank line within size, or nullptr.
const char *head_end(const char *head, size_t size)
{
	// Bare LF and CR LF may be mixed. For "GET / HTTP/1.0\r\n\r\n" the LF at 15 is followed by CR
	// LF, so the result is head + 18.
	for (size_t i = 0; i + 1 < size; i++) {
		if (head[i] != '\n')
			continue;
		if (head[i + 1] == '\n')
			return head + i + 2;
		if (i + 2 < size && head[i + 1] == '\r' && head[i + 2] == '\n')
			return head + i + 3;
	}
	return nullptr;
}

// The request line "METHOD TARGET HTTP/1.x", up to end (its LF): its
// status where it is none that is served, else its answer.  HTTP/0.9's
// line has no version, and its answer would have no head.
http_answer request_line(const char *line, const char *end)
{
	if (end > line && end[-1] == '\r')
		end--;
	const char *space = static_cast<const char *>(memchr(line, ' ', end - line));
	// Without a first space the target is empty, so the second search finds nothing and the line
	// is answered 400.
	const char *target = space != nullptr ? space + 1 : end;
	const char *space2 = static_cast<const char *>(memchr(target, ' ', end - target));
	if (space == nullptr || space == line || space2 == nullptr || space2 == target)
		return {"400 Bad Request", http_body::none};
	const char *version = space2 + 1;
	if (!starts_with(version, end, "HTTP/"))
		return {"400 Bad Request", http_body::none};
	// The length test refuses a longer version such as "HTTP/1.10", whose first eight bytes would
	// match.
	if (end - version != 8 || !(starts_with(version, end, "HTTP/1.0") || starts_with(version, end, "HTTP/1.1")))
		return {"505 HTTP Version Not Supported", http_body::none};
	if (space - line != 3 || memcmp(line, "GET", 3) != 0)
		return {"405 Method Not Allowed", http_body::none};
	const size_t path_len = static_cast<size_t>(space2 - target);
	const char *query = static_cast<const char *>(memchr(target, '?', path_len));
	// A query is ignored: "/metrics?x=1" has a path of 12 bytes but a name of 8, and is served the
	// metrics.
	const size_t name_len = query != nullptr ? static_cast<size_t>(query - target) : path_len;
	if (name_len == 8 && memcmp(target, "/metrics", 8) == 0)
		return {"200 OK", http_body::metrics};
	if (name_len == 10 && memcmp(target, "/-/healthy", 10) == 0)
		return {"200 OK", http_body::health};
	return {"404 Not Found", http_body::none};
}

} // namespace

namespace {

bool holds_foreign(const char *bytes, const char *end)
{
	for (const char *p = bytes; p < end; p++)
		if (foreign(static_cast<unsigned char>(*p)))
			return true;
	return false;
}

} // namespace

// Each byte is judged once the decision waits on it, and none after: so
// that what comes past the request line, or past the head, never changes
// a decision made before it came.
http_answer answer_head(const char *head, size_t size)
{
	const char *nl = static_cast<const char *>(memchr(head, '\n', size));
	if (holds_foreign(head, nl != nullptr ? nl : head + size))
		return {"400 Bad Request", http_body::none};
	if (nl == nullptr)
		return {size >= request_max ? "431 Request Header Fields Too Large" : nullptr, http_body::none};
	const http_answer line = request_line(head, nl);
	if (line.body == http_body::none)
		return line;
	const char *end = head_end(head, size);
	if (holds_foreign(nl, end != nullptr ? end : head + size))
		return {"400 Bad Request", http_body::none};
	// Whether the head ended is asked before its size, so one whose blank line ends at byte 4096
	// is still served.
	if (end == nullptr)
		return {size >= request_max ? "431 Request Header Fields Too Large" : nullptr, http_body::none};
	return line;
}

namespace {

page *new_page(const char *bytes, size_t size)
{
	page *p = static_cast<page *>(malloc(sizeof(page) + size));
	if (p == nullptr)
		return nullptr;
	// The one count belongs to whoever holds the page, first waiting and then current; it passes
	// between them unchanged.
	p->clients = 1;
	p->size = size;
	p->bytes = reinterpret_cast<char *>(p + 1);
	memcpy(p->bytes, bytes, size);
	return p;
}

void let_go(page *p)
{
	if (p != nullptr && --p->clients == 0)
		free(p);
}

// Clearing body matters as much as fd: accept_all does not reset it, and a stale pointer would be
// let go twice.
void drop(http_client *c)
{
	close(c->fd);
	let_go(c->body);
	c->fd = -1;
	c->body = nullptr;
}

constexpr char healthy[] = "OK\n";

void prepare(http_server *s, http_client *c, const http_answer &a)
{
	constexpr char plain[] = "text/plain; charset=utf-8";
	const char *type = a.body == http_body::metrics ? "text/plain; version=0.0.4; charset=utf-8" : plain;
	size_t size = a.body == http_body::health ? sizeof healthy - 1 : 0;
	// An answer without a body gets an empty string, not nullptr, because answering takes a null
	// out to mean that the head is still being read.
	c->out = a.body == http_body::health ? healthy : "";
	if (a.body == http_body::metrics) {
		c->body = s->current;
		// The client's own count keeps the page alive if take_waiting replaces current while it is
		// being sent.
		c->body->clients++;
		c->out = c->body->bytes;
		size = c->body->size;
	}
	const int n = snprintf(c->out_head, sizeof c->out_head,
	                       "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
	                       a.status, type, size);
	c->out_head_size = static_cast<size_t>(n);
	c->out_size = size;
	c->sent = 0;
}

// Sends what the client may take now; false once it has had all, or
// cannot take more.
bool send_some(http_client *c)
{
	for (;;) {
		// sent runs through head and body as one stream: with a head of 120 bytes and 150 sent,
		// the body resumes at its byte 30.
		const bool in_head = c->sent < c->out_head_size;
		const char *from = in_head ? c->out_head + c->sent : c->out + (c->sent - c->out_head_size);
		const size_t left = in_head ? c->out_head_size - c->sent : c->out_size - (c->sent - c->out_head_size);
		if (left == 0)
			return false;
		const ssize_t n = send(c->fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno == EAGAIN || errno == EWOULDBLOCK;
		c->sent += static_cast<size_t>(n);
	}
}

bool answering(const http_client &c)
{
	return c.out != nullptr;
}

// Reads what the client sent; false where it is done with.
bool read_some(http_server *s, http_client *c)
{
	// There is always room here: a full buffer gets a status from answer_head, and an answering
	// client is not read again. With no room, recv would return 0 and look like a closed
	// connection.
	const ssize_t n = recv(c->fd, c->head + c->got, sizeof c->head - c->got, MSG_DONTWAIT);
	if (n < 0)
		return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
	if (n == 0)
		return false;
	c->got += static_cast<size_t>(n);
	const http_answer a = answer_head(c->head, c->got);
	if (a.status == nullptr)
		return true;
	prepare(s, c, a);
	return send_some(c);
}

// A slot for a new client: a free one, or that of the client that has
// waited longest for its head.
http_client *slot(http_server *s)
{
	http_client *oldest = nullptr;
	for (http_client &c : s->clients) {
		if (c.fd < 0)
			return &c;
		// Every deadline is the time of acceptance plus the same constant, so the smallest marks
		// the longest wait. Clients being answered are passed over; if all are, the result is
		// nullptr and the newcomer is closed.
		if (!answering(c) && (oldest == nullptr || c.deadline < oldest->deadline))
			oldest = &c;
	}
	if (oldest != nullptr)
		drop(oldest);
	return oldest;
}

void accept_all(http_server *s)
{
	for (;;) {
		const int fd = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0 && errno == EINTR)
			continue;
		if (fd < 0)
			return;
		http_client *c = slot(s);
		if (c == nullptr) {
			close(fd);
			continue;
		}
		c->fd = fd;
		// Set once and not moved by progress, so a client that trickles bytes gains no time.
		c->deadline = monotonic_ms() + client_ms;
		c->got = 0;
		c->out = nullptr;
	}
}

void take_waiting(http_server *s)
{
	char drained[64];
	// The pipe is emptied before the page is taken. The other way round, the byte of a page
	// published in between would be swallowed and that page left waiting.
	while (read(s->wake[0], drained, sizeof drained) > 0)
		;
	pthread_mutex_lock(&s->lock);
	page *p = s->waiting;
	s->waiting = nullptr;
	pthread_mutex_unlock(&s->lock);
	if (p == nullptr)
		return;
	let_go(s->current);
	s->current = p;
}

// Serves until the process ends: the clients, the listener and the pipe
// that says a page is waiting.
void serve(http_server *s)
{
	pollfd fds[max_clients + 2];
	http_client *of[max_clients];
	for (;;) {
		const long now = monotonic_ms();
		long wait = -1;
		int n = 0;
		for (http_client &c : s->clients) {
			if (c.fd < 0)
				continue;
			if (c.deadline <= now) {
				drop(&c);
				continue;
			}
			// The nearest deadline bounds the poll: with 1500 and 300 ms left it waits 300. With
			// no clients it stays -1, which waits without limit.
			wait = wait < 0 || c.deadline - now < wait ? c.deadline - now : wait;
			fds[n] = {c.fd, static_cast<short>(answering(c) ? POLLOUT : POLLIN), 0};
			of[n++] = &c;
		}
		fds[n] = {s->listener, POLLIN, 0};
		fds[n + 1] = {s->wake[0], POLLIN, 0};
		if (poll(fds, static_cast<nfds_t>(n + 2), static_cast<int>(wait)) <= 0)
			continue;
		// Clients go before the listener, because accept_all may give a slot in of to a new
		// connection, to which these revents do not belong.
		for (int i = 0; i < n; i++) {
			if (fds[i].revents == 0)
				continue;
			const bool more = answering(*of[i]) ? send_some(of[i]) : read_some(s, of[i]);
			if (!more)
				drop(of[i]);
		}
		if (fds[n + 1].revents != 0)
			take_waiting(s);
		if (fds[n].revents != 0)
			accept_all(s);
	}
}

void *serving(void *s)
{
	serve(static_cast<http_server *>(s));
	return nullptr;
}

} // namespace

bool serve_start(http_server *s, int fd, const char *bytes, size_t size, char *why, size_t why_size)
{
	s->listener = fd;
	s->waiting = nullptr;
	for (http_client &c : s->clients)
		c = {-1, 0, 0, 0, {}, nullptr, 0, {}, 0, nullptr};
	s->current = new_page(bytes, size);
	if (s->current == nullptr || pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
	    pthread_mutex_init(&s->lock, nullptr) != 0) {
		snprintf(why, why_size, "cannot serve: %s", strerror(errno));
		return false;
	}
	sigset_t ending, was;
	sigemptyset(&ending);
	sigaddset(&ending, SIGTERM);
	sigaddset(&ending, SIGINT);
	sigaddset(&ending, SIGHUP);
	// A new thread inherits its creator's mask, so blocking around the creation leaves no moment
	// in which it could take these signals. The caller's mask is then put back.
	pthread_sigmask(SIG_BLOCK, &ending, &was);
	const int failed = pthread_create(&s->thread, nullptr, serving, s);
	pthread_sigmask(SIG_SETMASK, &was, nullptr);
	if (failed != 0) {
		snprintf(why, why_size, "cannot serve: %s", strerror(failed));
		return false;
	}
	return true;
}

bool serve_publish(http_server *s, const char *bytes, size_t size)
{
	// The bytes are copied before the lock is taken, so the caller may reuse its buffer and the
	// thread waits for no more than a pointer swap.
	page *p = new_page(bytes, size);
	if (p == nullptr)
		return false;
	pthread_mutex_lock(&s->lock);
	page *old = s->waiting;
	s->waiting = p;
	pthread_mutex_unlock(&s->lock);
	// Never taken by the thread, so its alone.
	if (old != nullptr)
		free(old);
	const char one = 1;
	// EAGAIN means the pipe is full, so a wake-up is already pending and the page will be found.
	if (write(s->wake[1], &one, 1) < 0 && errno != EAGAIN)
		return false;
	return true;
}

} // namespace diagnosis
