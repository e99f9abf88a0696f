// SPDX-License-Identifier: MIT
// The addresses of localhost's cases and of the public name's that are not
// what those names should give, by IANA's registries of special-purpose
// addresses, each with the step of the replay that gave it.

#include "judging.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

namespace diagnosis {

namespace {

// The special-purpose ranges (IANA's registries) that a name's address
// may fall in, the first that holds naming it.
struct address_range {
	int family;
	unsigned char prefix[16];
	int bits;
	const char *kind;
};

constexpr address_range ranges[] = {
    {AF_INET, {0, 0, 0, 0}, 32, "the unspecified address (a blocklist's answer)"},
    {AF_INET, {0}, 8, "in 0.0.0.0/8, \"this network\""},
    {AF_INET, {127}, 8, "loopback"},
    {AF_INET, {10}, 8, "private"},
    {AF_INET, {172, 16}, 12, "private"},
    {AF_INET, {192, 168}, 16, "private"},
    {AF_INET, {100, 64}, 10, "shared (carrier-grade NAT)"},
    {AF_INET, {169, 254}, 16, "link-local"},
    {AF_INET, {192, 0, 2}, 24, "documentation"},
    {AF_INET, {198, 51, 100}, 24, "documentation"},
    {AF_INET, {203, 0, 113}, 24, "documentation"},
    {AF_INET6, {0}, 128, "the unspecified address (a blocklist's answer)"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "loopback"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, "IPv4-mapped"},
    {AF_INET6, {0xfc}, 7, "private (unique local)"},
    {AF_INET6, {0xfe, 0x80}, 10, "link-local"},
    {AF_INET6, {0x20, 0x01, 0x0d, 0xb8}, 32, "documentation"},
};

const char *range_of(int family, const unsigned char *a)
{
	for (const address_range &r : ranges) {
		if (r.family != family)
			continue;
		const int whole = r.bits / 8, rest = r.bits % 8;
		if (memcmp(a, r.prefix, static_cast<size_t>(whole)) != 0)
			continue;
		if (rest == 0 || ((a[whole] ^ r.prefix[whole]) & (0xff00 >> rest) & 0xff) == 0)
			return r.kind;
	}
	return nullptr;
}

bool same_address(const char *a, const char *b)
{
	unsigned char x[16], y[16];
	const int family = strchr(a, ':') != nullptr ? AF_INET6 : AF_INET;
	return strcmp(a, b) == 0 || (inet_pton(family, a, x) == 1 && inet_pton(family, b, y) == 1 &&
	                             memcmp(x, y, family == AF_INET ? 4 : 16) == 0);
}

// What the replay says gave case i the address: the hosts line that
// gives it, else its deciding step's file line or server, or "" where it
// cannot say.  Each line of the file is a step of its own, so the last is
// not the one that gave an address of an earlier line.
void source_of(const replay &rp, int i, const char *address, char *out, size_t size)
{
	out[0] = '\0';
	const case_replay &p = rp.cases[i];
	for (int k = 0; k < p.step_count; k++) {
		const replay_step &s = rp.steps[p.first_step + k];
		if (s.source == step_source::files && s.use == hosts_use::gives && same_address(s.first, address)) {
			snprintf(out, size, "line %d of /etc/hosts", s.line);
			return;
		}
	}
	for (int k = p.step_count - 1; k >= 0; k--) {
		const replay_step &s = rp.steps[p.first_step + k];
		// Past the library's sorting and its word on each source's status.
		if (s.source == step_source::sort || s.source == step_source::other || s.source == step_source::config)
			continue;
		if (s.source == step_source::dns && s.server >= 0)
			snprintf(out, size, "%s, over DNS", rp.servers[s.server].text);
		else if (s.source == step_source::files && s.line > 0)
			snprintf(out, size, "line %d of /etc/hosts", s.line);
		else if (s.source == step_source::myhostname)
			snprintf(out, size, "systemd's myhostname module");
		return;
	}
}

} // namespace

// The addresses of localhost's cases and of the public name's that are
// not what those names should give.
void note_addresses(const report &r, explanation *x)
{
	x->note_count = 0;
	for (int i = 0; i < case_count; i++) {
		const case_result &c = r.cases[i];
		const bool local = strcmp(c.hostname, "localhost") == 0;
		if (c.failed || (!local && strcmp(c.hostname, public_name) != 0))
			continue;
		char list[list_size];
		snprintf(list, sizeof list, "%s", c.list);
		for (char *save = nullptr, *a = strtok_r(list, ";", &save); a != nullptr; a = strtok_r(nullptr, ";", &save)) {
			unsigned char bytes[16];
			const int family = strchr(a, ':') != nullptr ? AF_INET6 : AF_INET;
			if (inet_pton(family, a, bytes) != 1)
				continue;
			const char *kind = range_of(family, bytes);
			if (local ? kind != nullptr && strcmp(kind, "loopback") == 0 : kind == nullptr)
				continue;
			bool seen = false;
			for (int k = 0; k < x->note_count; k++)
				seen |= strcmp(x->notes[k].address, a) == 0 && strcmp(r.cases[x->notes[k].case_index].hostname, c.hostname) == 0;
			if (seen || x->note_count == max_address_notes)
				continue;
			address_note &n = x->notes[x->note_count++];
			n.case_index = i;
			snprintf(n.address, sizeof n.address, "%s", a);
			n.kind = kind != nullptr ? kind : "no loopback address";
			n.source[0] = '\0';
			if (x->here)
				source_of(x->h->rp, i, a, n.source, sizeof n.source);
		}
	}
}

} // namespace diagnosis
