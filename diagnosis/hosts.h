// SPDX-License-Identifier: MIT
// The hosts file's lines as each C library reads them for a name: glibc's
// nss_files (__nss_readline, then parse_line's address and names) and
// musl's name_from_hosts (511 bytes a read, the name between blanks).  The
// replay walks them, and the facts of the file are read from them, so
// that both say what the library itself takes and passes over.

#ifndef DIAGNOSIS_HOSTS_H
#define DIAGNOSIS_HOSTS_H

#include "files.h"

namespace diagnosis {

// Why the library passes over a line that names the name.
enum class hosts_skip : unsigned char {
	none,
	not_an_address, // its first word is no address that the library reads
	other_family,   // an address of the family not asked
	too_long,       // longer than the reader holds of a line: not read whole
};

struct hosts_line {
	int number;
	int family;            // of the address, as the library takes it
	unsigned char addr[16];
	const char *address;   // the first word, as the line holds it
	bool matches;          // the line names the name
	hosts_skip skip;
};

// The most of the file that the reader reads, and the longest line that it
// holds whole: glibc reads any length of either.
constexpr size_t hosts_file_max = 1024 * 1024, hosts_line_max = 64 * 1024;

// Calls fn with each line of f that holds an address word, as glibc's
// files module reads them for name and af (AF_UNSPEC: both families);
// glibc maps ::ffff:a.b.c.d and ::1 to IPv4 where af is AF_INET.  A false
// from fn stops the walk.
using hosts_fn = bool (*)(void *context, const hosts_line &line);
void glibc_hosts_lines(const text_file &f, const char *name, int af, hosts_fn fn, void *context);

// Calls fn with each line of f in which musl finds name, between blanks
// and in its case, with its first word: the caller reads the address as
// musl's __lookup_ipliteral does.
void musl_hosts_lines(const text_file &f, const char *name, hosts_fn fn, void *context);

template <typename F>
void glibc_hosts_lines(const text_file &f, const char *name, int af, F &&each)
{
	auto *p = &each;
	using P = decltype(p);
	glibc_hosts_lines(f, name, af, [](void *c, const hosts_line &l) { return (*static_cast<P>(c))(l); }, p);
}

template <typename F>
void musl_hosts_lines(const text_file &f, const char *name, F &&each)
{
	auto *p = &each;
	using P = decltype(p);
	musl_hosts_lines(f, name, [](void *c, const hosts_line &l) { return (*static_cast<P>(c))(l); }, p);
}

} // namespace diagnosis

#endif
