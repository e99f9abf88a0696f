// SPDX-License-Identifier: MIT
// The one reading of the machine that the reader runs on: every file,
// variable and kernel setting that the C libraries read for a lookup, read
// once and parsed as the report's library parses it, and the few things
// beside that the facts ask (the other library's reading of resolv.conf,
// systemd-resolved's settings, the signs of a container).  The replay
// walks it, and every fact of the machine is a predicate over it.  The C
// library's headers alone.

#ifndef DIAGNOSIS_MACHINE_H
#define DIAGNOSIS_MACHINE_H

#include <limits.h>
#include <stddef.h>

#include "files.h"
#include "hosts.h"

namespace diagnosis {

// The C library that the replay follows, and its version where it
// matters: glibc 2.36 and 2.41 differ in their options; musl 1.2.3 and
// 1.2.4 or later in their codes, their answers' size and TCP.
// How the reader came to the version: from the library itself (it runs
// on it), by its answers (a dynamic musl's own code for an address of the
// other family), by the report (the one of the versions that it could
// come from whose replay agrees with it), or not at all.
enum class learnt_by : unsigned char { assumed, library, answers, report };

struct library_version {
	bool glibc;
	int major, minor, patch;
	bool known; // the version was learnt, not assumed
	learnt_by by;
	bool or_later; // musl 1.2.4 or any later one: its answers tell no more
};

// Where the versions differ, a function each.
// glibc 2.40 reads "-option" in options and RES_OPTIONS, and the options
// that came with it (strict-error).
inline bool glibc_reads_negated_options(const library_version &v)
{
	return !v.glibc || v.major > 2 || (v.major == 2 && v.minor >= 40);
}
// glibc 2.41 stops the search at the first error that strict-error names.
inline bool glibc_heeds_strict_error(const library_version &v)
{
	return v.glibc && (v.major > 2 || (v.major == 2 && v.minor >= 41));
}
// musl 1.2.3 and earlier: EAI_NONAME for no address, no TCP, 512 bytes.
inline bool musl_before_1_2_4(const library_version &v)
{
	return !v.glibc && v.major == 1 && v.minor == 2 && v.patch <= 3;
}

// An address of the machine's interfaces, as the kernel lists it.
struct kernel_address {
	unsigned char family, prefixlen, flags, scope;
	unsigned index;
	bool has_local, has_address;
	unsigned char local[16], address[16]; // IFA_LOCAL, IFA_ADDRESS
};
constexpr int max_kernel_addresses = 64;
constexpr unsigned char ifa_flag_optimistic = 0x04, ifa_flag_deprecated = 0x20, ifa_flag_tentative = 0x40;
// RT_SCOPE_HOST: an address of this machine alone, as loopback's are.
constexpr unsigned char scope_host = 254;

// The variables that the libraries read, each nullptr where unset.
struct machine_environment {
	const char *localdomain, *res_options; // glibc's res_init
	const char *host_conf, *resolv_multi;  // glibc's res_hconf: RESOLV_HOST_CONF, RESOLV_MULTI
	const char *library_path;              // LD_LIBRARY_PATH, where glibc looks for modules first
	const char *container, *kubernetes;    // $container, $KUBERNETES_SERVICE_HOST
};

// systemd-resolved's DNSSEC=, as the last of its files and drop-ins that
// names it says.
struct resolved_settings {
	char dnssec[32];
	char where[512];  // the file that said it, "" where none does
	char too_many[256]; // a folder of more drop-ins than the reader reads, else ""
};

// The files' bytes, which the machine's text_files point into, and room
// for the reading of resolved's settings.
constexpr size_t small_file = 256 * 1024;
// Drop-ins a folder, at most: past them, the reader decides nothing.
constexpr int max_dropins = 1024;
struct machine_bytes {
	char hosts[hosts_file_max], resolv[hosts_file_max], nsswitch[small_file], host_conf[small_file],
	    gai[small_file];
	char resolved[small_file];
	char dropins[max_dropins][NAME_MAX + 1];
};

// Some megabytes: it lives on the heap or in static storage.  Its files
// point into its own bytes, so it is read again, never copied.
struct replay_machine {
	library_version lib;
	text_file hosts, resolv, nsswitch, host_conf, gai;
	resolv_conf rc;       // as the report's library reads it
	resolv_conf other_rc; // as the other library reads it
	nsswitch_conf ns;     // as glibc reads it, whichever library the report's is
	host_conf_multi multi;
	gai_conf gai_tables;
	char hostname[256];
	// /proc/sys/net/ipv6/conf/{all,lo}/disable_ipv6's first bytes, 0 where
	// there is no such file; whether the kernel has IPv6 at all.
	char disable_ipv6_all, disable_ipv6_lo;
	bool kernel_ipv6;
	bool ipv6_enabled; // as the libraries and systemd's modules see it
	kernel_address addresses[max_kernel_addresses];
	int address_count;
	machine_environment env;
	bool dockerenv, containerenv; // /.dockerenv, /run/.containerenv
	resolved_settings resolved;
	machine_bytes bytes;
};

// Reads this machine for a report of lib into m.
void read_machine(const library_version &lib, replay_machine *m);

// resolv.conf as glibc reads it, whichever library the report's is: the
// machine's reading of it for one or the other.
const resolv_conf &glibc_reading(const replay_machine &m);
const resolv_conf &musl_reading(const replay_machine &m);

// The kernel's interface addresses (RTM_GETADDR); how many, at most max.
int kernel_addresses(kernel_address *out, int max);

} // namespace diagnosis

#endif
