// SPDX-License-Identifier: MIT
// The watch's HTTP server: a thread of its own that answers every client
// at once from the last page that the watch published, so that neither a
// run, however long the library waits, nor a client that sends nothing
// keeps a scrape waiting.

#ifndef DIAGNOSIS_SERVE_H
#define DIAGNOSIS_SERVE_H

#include <pthread.h>
#include <stddef.h>

namespace diagnosis {

// A request's head may be this long, its blank line included; a longer one
// is answered 431.
constexpr size_t request_max = 4096;
// What a client has from its connection to its answer's last byte, past
// which it is dropped.
constexpr long client_ms = 2000;
// Clients served at once; one more drops the one that has waited longest
// for its head, so that a crowd of silent ones cannot lock a scraper out.
constexpr int max_clients = 64;

// Listens on text ("ADDRESS:PORT", "[ADDRESS]:PORT"): the socket, or -1
// with the reason in why, the text in it escaped.
int listen_on(const char *text, char *why, size_t why_size);

// What a request's head asks for, decided from the size bytes at head as
// they have come: status nullptr where more are needed.  Each decision is
// final: more bytes never change it.
enum class http_body { none, metrics, health };
struct http_answer {
	const char *status;
	http_body body;
};
http_answer answer_head(const char *head, size_t size);

// A page as published: the bytes of the metrics, shared by the clients
// that are sent it.
struct page {
	int clients; // sending it, and one more while it is the current page
	size_t size;
	char *bytes; // just past the struct, in the same allocation
};

struct http_client {
	int fd; // -1: a free slot
	long deadline;
	size_t got, sent;
	char head[request_max];
	const char *out; // the answer's body, once the head is whole
	size_t out_size;
	char out_head[256];
	size_t out_head_size;
	page *body;
};

struct http_server {
	int listener;
	int wake[2]; // a pipe: a page is waiting
	pthread_mutex_t lock;
	page *waiting; // published, not yet taken by the thread: under lock
	page *current; // the thread's alone
	http_client clients[max_clients];
	pthread_t thread;
};

// Starts serving on the listening socket fd, with bytes as the first page:
// false, with the reason in why, where the thread cannot be started.  The
// thread blocks the signals that end the watch, which its caller handles.
bool serve_start(http_server *s, int fd, const char *bytes, size_t size, char *why, size_t why_size);

// Makes the size bytes at bytes the page that every request from now on
// is answered with; false where there was no room for them (the last page
// is still served).
bool serve_publish(http_server *s, const char *bytes, size_t size);

} // namespace diagnosis

#endif
