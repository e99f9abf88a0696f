// SPDX-License-Identifier: MIT
// The program's module compiled in, with its resolver calls routed through
// stand-ins that pass through to the system's resolver unless an answer is
// scripted.  A scripted answer is a lookup status and a list of entries; the
// stand-ins record how the module called them.
//
// Include it once, in place of the module, in a test's translation unit.

#ifndef TESTS_SCRIPTED_RESOLVER_H
#define TESTS_SCRIPTED_RESOLVER_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct scripted_entry {
	sockaddr_storage addr;
	socklen_t len; // the entry's ai_addrlen, which may be wrong for its family
};

// Entries whose index is in failing_conversions fail to convert the way an
// overflowing getnameinfo may: the host buffer is left full and
// unterminated.  Any other entry goes through the system's getnameinfo.
struct scripted_answer {
	int status = 0;
	std::vector<scripted_entry> entries;
	std::set<std::size_t> failing_conversions;
};

// What the stand-ins saw while an answer was scripted.
struct resolver_calls {
	int lookups = 0;
	int releases = 0;         // of the list the lookup gave
	int foreign_releases = 0; // of anything else
	std::string node;
	bool service_given = false;
	addrinfo hints{};
};

struct {
	const scripted_answer *script = nullptr;
	resolver_calls calls;
	std::vector<addrinfo> list;
} fake;

int fake_getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                     addrinfo **res)
{
	if (fake.script == nullptr)
		return getaddrinfo(node, service, hints, res);

	resolver_calls &c = fake.calls;
	c.lookups++;
	c.node = node != nullptr ? node : "(null)";
	c.service_given = service != nullptr;
	c.hints = hints != nullptr ? *hints : addrinfo{};
	if (fake.script->status != 0)
		return fake.script->status;

	const std::vector<scripted_entry> &entries = fake.script->entries;
	fake.list.assign(entries.size(), addrinfo{});
	for (std::size_t i = 0; i < entries.size(); i++) {
		addrinfo &ai = fake.list[i];
		ai.ai_family = entries[i].addr.ss_family;
		ai.ai_socktype = SOCK_STREAM;
		ai.ai_protocol = IPPROTO_TCP;
		ai.ai_addrlen = entries[i].len;
		// getnameinfo does not write through it.
		ai.ai_addr = const_cast<sockaddr *>(reinterpret_cast<const sockaddr *>(&entries[i].addr));
		ai.ai_next = i + 1 < entries.size() ? &fake.list[i + 1] : nullptr;
	}
	// A list of none is a success with a null head, which glibc never gives
	// but the interface allows.
	*res = entries.empty() ? nullptr : fake.list.data();
	return 0;
}

void fake_freeaddrinfo(addrinfo *ai)
{
	if (fake.script == nullptr) {
		freeaddrinfo(ai);
		return;
	}
	// Releasing no list is harmless, as with free.
	if (ai == nullptr)
		return;
	if (ai == fake.list.data())
		fake.calls.releases++;
	else
		fake.calls.foreign_releases++;
}

int fake_getnameinfo(const sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen,
                     char *serv, socklen_t servlen, int flags)
{
	if (fake.script == nullptr)
		return getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);

	const std::vector<scripted_entry> &entries = fake.script->entries;
	for (const std::size_t i : fake.script->failing_conversions) {
		if (i < entries.size() && sa == reinterpret_cast<const sockaddr *>(&entries[i].addr)) {
			std::memset(host, 'Z', hostlen);
			return EAI_OVERFLOW;
		}
	}
	return getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}

// Answers from the script for the life of the object.
class scripted {
public:
	explicit scripted(const scripted_answer &answer)
	{
		fake.script = &answer;
		fake.calls = resolver_calls{};
	}
	~scripted() { fake.script = nullptr; }
	scripted(const scripted &) = delete;
	scripted &operator=(const scripted &) = delete;
};

} // namespace

// A test program calls what it tests of the module, not all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define getaddrinfo fake_getaddrinfo
#define freeaddrinfo fake_freeaddrinfo
#define getnameinfo fake_getnameinfo
#define RESOLVE_HOST_NO_MAIN
#include "../../test_resolve_host.cpp"
#undef getaddrinfo
#undef freeaddrinfo
#undef getnameinfo
#pragma GCC diagnostic pop

#endif
