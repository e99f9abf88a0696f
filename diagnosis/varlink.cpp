// SPDX-License-Identifier: MIT
#include "varlink.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ask.h"
#include "text.h"

namespace diagnosis {

namespace {

constexpr char socket_path[] = "/run/systemd/resolve/io.systemd.Resolve";
constexpr size_t reply_size = 64 * 1024;
// JSON nested deeper than this is no reply of resolved's.
constexpr int max_depth = 16;

// A cursor over JSON text, which never reads past end.
struct json {
	const char *at, *end;
	int depth;
};

void skip_ws(json *j)
{
	while (j->at < j->end && (*j->at == ' ' || *j->at == '\t' || *j->at == '\n' || *j->at == '\r'))
		j->at++;
}

bool eat(json *j, char c)
{
	skip_ws(j);
	if (j->at < j->end && *j->at == c) {
		j->at++;
		return true;
	}
	return false;
}

// A string, its bytes (escapes kept as they are) into out where given.
bool string(json *j, char *out, size_t size)
{
	if (!eat(j, '"'))
		return false;
	size_t n = 0;
	while (j->at < j->end && *j->at != '"') {
		char c = *j->at++;
		if (c == '\\') {
			if (j->at >= j->end)
				return false;
			c = *j->at++;
		}
		if (out != nullptr && n + 1 < size)
			out[n++] = c;
	}
	if (out != nullptr && size > 0)
		out[n] = '\0';
	return eat(j, '"');
}

bool number(json *j, long long *v)
{
	skip_ws(j);
	bool negative = false;
	if (j->at < j->end && *j->at == '-') {
		negative = true;
		j->at++;
	}
	if (j->at >= j->end || *j->at < '0' || *j->at > '9')
		return false;
	long long x = 0;
	while (j->at < j->end && *j->at >= '0' && *j->at <= '9') {
		if (x < 1000000000000LL)
			x = x * 10 + (*j->at - '0');
		j->at++;
	}
	if (j->at < j->end && (*j->at == '.' || *j->at == 'e' || *j->at == 'E'))
		return false;
	*v = negative ? -x : x;
	return true;
}

bool value(json *j);

bool skip_container(json *j, char open, char close)
{
	if (!eat(j, open) || ++j->depth > max_depth)
		return false;
	if (eat(j, close)) {
		j->depth--;
		return true;
	}
	do {
		if (open == '{' && (!string(j, nullptr, 0) || !eat(j, ':')))
			return false;
		if (!value(j))
			return false;
	} while (eat(j, ','));
	j->depth--;
	return eat(j, close);
}

bool value(json *j)
{
	skip_ws(j);
	if (j->at >= j->end)
		return false;
	switch (*j->at) {
	case '{':
		return skip_container(j, '{', '}');
	case '[':
		return skip_container(j, '[', ']');
	case '"':
		return string(j, nullptr, 0);
	default: {
		static const char *const words[] = {"true", "false", "null"};
		for (const char *w : words) {
			const size_t n = strlen(w);
			if (static_cast<size_t>(j->end - j->at) >= n && memcmp(j->at, w, n) == 0) {
				j->at += n;
				return true;
			}
		}
		long long v;
		return number(j, &v);
	}
	}
}

// One address object: family, address (an array of bytes), ifindex.
bool address(json *j, resolved_reply *out)
{
	if (!eat(j, '{'))
		return false;
	long long family = -1, ifindex = 0;
	unsigned char bytes[16];
	int n = -1;
	if (!eat(j, '}')) {
		do {
			char key[16];
			if (!string(j, key, sizeof key) || !eat(j, ':'))
				return false;
			if (strcmp(key, "family") == 0) {
				if (!number(j, &family))
					return false;
			} else if (strcmp(key, "ifindex") == 0) {
				if (!number(j, &ifindex))
					return false;
			} else if (strcmp(key, "address") == 0) {
				if (!eat(j, '['))
					return false;
				n = 0;
				if (!eat(j, ']')) {
					do {
						long long b;
						if (!number(j, &b) || b < 0 || b > 255)
							return false;
						if (n < 16)
							bytes[n] = static_cast<unsigned char>(b);
						n++;
					} while (eat(j, ','));
					if (!eat(j, ']'))
						return false;
				}
			} else if (!value(j)) {
				return false;
			}
		} while (eat(j, ','));
		if (!eat(j, '}'))
			return false;
	}
	if (family != 2 && family != 10)
		return family >= 0;
	if (n != (family == 2 ? 4 : 16))
		return false;
	if (out->count < max_resolved_addresses) {
		out->family[out->count] = static_cast<int>(family);
		memcpy(out->addr[out->count], bytes, static_cast<size_t>(n));
		out->ifindex[out->count] = static_cast<int>(ifindex);
		out->count++;
	}
	return true;
}

bool parameters(json *j, resolved_reply *out)
{
	if (!eat(j, '{'))
		return false;
	bool addresses = false;
	if (eat(j, '}'))
		return true;
	do {
		char key[32];
		if (!string(j, key, sizeof key) || !eat(j, ':'))
			return false;
		if (strcmp(key, "addresses") == 0) {
			addresses = true;
			if (!eat(j, '['))
				return false;
			if (!eat(j, ']')) {
				do {
					if (!address(j, out))
						return false;
				} while (eat(j, ','));
				if (!eat(j, ']'))
					return false;
			}
		} else if (!value(j)) {
			return false;
		}
	} while (eat(j, ','));
	return eat(j, '}') && (addresses || out->error_id[0] != '\0');
}

} // namespace

bool read_resolved_reply(const char *text, size_t len, resolved_reply *out)
{
	out->count = 0;
	out->error_id[0] = '\0';
	out->bad = false;
	json j = {text, text + len, 0};
	if (!eat(&j, '{')) {
		out->bad = true;
		return false;
	}
	bool params = false;
	const char *params_at = nullptr;
	if (!eat(&j, '}')) {
		do {
			char key[32];
			if (!string(&j, key, sizeof key) || !eat(&j, ':')) {
				out->bad = true;
				return false;
			}
			if (strcmp(key, "error") == 0) {
				if (!string(&j, out->error_id, sizeof out->error_id)) {
					out->bad = true;
					return false;
				}
			} else {
				if (strcmp(key, "parameters") == 0)
					params_at = j.at;
				if (!value(&j)) {
					out->bad = true;
					return false;
				}
			}
		} while (eat(&j, ','));
		if (!eat(&j, '}')) {
			out->bad = true;
			return false;
		}
	}
	if (params_at != nullptr && out->error_id[0] == '\0') {
		json p = {params_at, text + len, 0};
		params = parameters(&p, out);
		if (!params) {
			out->count = 0;
			out->bad = true;
			return false;
		}
	}
	return out->error_id[0] != '\0' || params;
}

void ask_resolved(const char *name, int family, int ms, resolved_reply *out)
{
	memset(out, 0, sizeof *out);
	const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		out->error = errno;
		return;
	}
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	memcpy(sa.sun_path, socket_path, sizeof socket_path);
	if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
		out->error = errno;
		close(fd);
		return;
	}
	out->connected = true;
	// The name as a JSON string: every byte that JSON cannot hold raw
	// escaped.
	char request[1024];
	size_t n = static_cast<size_t>(snprintf(request, sizeof request,
	                                        "{\"method\":\"io.systemd.Resolve.ResolveHostname\","
	                                        "\"parameters\":{\"name\":\""));
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0' && n + 8 < sizeof request; p++)
		n += static_cast<size_t>(*p < 0x20 || *p == '"' || *p == '\\'
		                             ? snprintf(request + n, sizeof request - n, "\\u%04x", *p)
		                             : snprintf(request + n, sizeof request - n, "%c", *p));
	if (family != 0)
		n += static_cast<size_t>(snprintf(request + n, sizeof request - n, "\",\"family\":%d", family));
	else
		n += static_cast<size_t>(snprintf(request + n, sizeof request - n, "\""));
	n += static_cast<size_t>(snprintf(request + n, sizeof request - n, ",\"flags\":0}}"));
	if (n + 1 >= sizeof request || send(fd, request, n + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(n + 1)) {
		out->error = errno;
		out->connected = false;
		close(fd);
		return;
	}
	char reply[reply_size];
	size_t got = 0;
	const long deadline = monotonic_ms() + ms;
	while (got < sizeof reply && memchr(reply, '\0', got) == nullptr) {
		const long left = deadline - monotonic_ms();
		if (left <= 0 || wait_for(fd, POLLIN, static_cast<int>(left)) == 0) {
			snprintf(out->error_id, sizeof out->error_id, "io.systemd.TimedOut");
			close(fd);
			return;
		}
		const ssize_t r = recv(fd, reply + got, sizeof reply - got, MSG_DONTWAIT);
		if (r < 0 && (errno == EAGAIN || errno == EINTR))
			continue;
		if (r <= 0) {
			snprintf(out->error_id, sizeof out->error_id, "io.systemd.Disconnected");
			close(fd);
			return;
		}
		got += static_cast<size_t>(r);
	}
	close(fd);
	const char *nul = static_cast<const char *>(memchr(reply, '\0', got));
	if (nul == nullptr || !read_resolved_reply(reply, static_cast<size_t>(nul - reply), out))
		out->bad = true;
}

} // namespace diagnosis
