// SPDX-License-Identifier: MIT
// A fuzz target for the reading of the files that a lookup reads, as each
// C library reads them: any bytes as resolv.conf (glibc 2.36 and 2.41,
// musl), nsswitch.conf, host.conf and gai.conf, the first byte choosing
// the variables beside them.  What comes out must stay within its bounds:
// at most three servers asked, search domains within the reader's limit,
// a hosts: line of known actions.  The sanitizers, or the checks below,
// abort on anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "files.h"

namespace {

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "files_fuzz: %s\n", what);
	std::abort();
}

// The bytes as a file that was read whole, NULs and all.
diagnosis::text_file as_file(const char *path, const std::uint8_t *data, std::size_t size, char *buf,
                             std::size_t room)
{
	diagnosis::text_file f{};
	f.path = path;
	f.state = diagnosis::file_state::read;
	f.size = size < room - 1 ? size : room - 1;
	std::memcpy(buf, data, f.size);
	buf[f.size] = '\0';
	f.bytes = buf;
	return f;
}

void check_resolv(const diagnosis::resolv_conf &rc)
{
	check(rc.server_count >= 0 && rc.server_count <= diagnosis::library_max_servers, "servers");
	check(rc.beyond_count >= 0 && rc.beyond_count <= diagnosis::max_parsed_servers, "servers past three");
	check(rc.unread_count >= 0 && rc.unread_count <= diagnosis::max_parsed_servers, "unread servers");
	check(rc.search_count >= 0 && rc.search_count <= diagnosis::max_search, "search domains");
	for (int d = 0; d < rc.search_count; d++)
		check(std::strlen(rc.search[d]) < diagnosis::domain_size, "a domain");
	check(rc.note_count >= 0 && rc.note_count <= diagnosis::max_notes, "notes");
	check(std::memchr(rc.musl_search, '\0', sizeof rc.musl_search) != nullptr, "musl's search line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 1)
		return 0;
	const unsigned choice = data[0];
	static char buf[256 * 1024];
	const diagnosis::text_file f = as_file("/etc/resolv.conf", data + 1, size - 1, buf, sizeof buf);
	const char *localdomain = (choice & 1) != 0 ? "corp.example  lan" : (choice & 2) != 0 ? "" : nullptr;
	const char *options = (choice & 4) != 0 ? "ndots:3 attempts:0 -edns0 rotate" : nullptr;
	static diagnosis::resolv_conf rc;
	for (bool new_options : {false, true}) {
		diagnosis::parse_resolv_glibc(f, new_options, localdomain, options, "node.corp.example", &rc);
		check_resolv(rc);
	}
	diagnosis::parse_resolv_musl(f, &rc);
	check_resolv(rc);
	static diagnosis::nsswitch_conf ns;
	diagnosis::parse_nsswitch(f, &ns);
	check(ns.count >= 0 && ns.count <= diagnosis::max_services, "services");
	diagnosis::host_conf_multi multi;
	diagnosis::parse_host_conf_multi(f, (choice & 8) != 0 ? "on" : nullptr, &multi);
	// RESOLV_MULTI overrides every line of the file.
	check((choice & 8) != 0 ? multi.on && multi.from_variable && multi.line == 0 : !multi.from_variable,
	      "host.conf's multi");
	static diagnosis::gai_conf gai;
	diagnosis::parse_gai_conf(f, &gai);
	check(gai.label_count <= diagnosis::max_prefixes && gai.precedence_count <= diagnosis::max_prefixes &&
	          gai.scope_count <= diagnosis::max_prefixes,
	      "gai.conf's tables");
	for (const diagnosis::prefix_entry &p : gai.labels)
		check(p.bits <= 128, "a prefix's bits");
	return 0;
}
