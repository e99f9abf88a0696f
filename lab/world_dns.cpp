// SPDX-License-Identifier: MIT
// world-dns [--rules FILE] [--records FILE] [--patterns FILE] [--cnames FILE]
//           [--silent] PID-FILE LOG
//
// The DNS server of a resolver world (lab/world), as dns_lab.h says: by a
// world's rules, or from its records, patterns and CNAMEs as an
// authoritative server for every name, or, with --silent, a server that
// never answers.  It binds every socket, then forks, writes the child's pid
// to PID-FILE and returns: when it has returned, the server answers.  Each
// query it receives is a line of LOG (logged_query::line), tagged with its
// sender's WORLD_QUERY_TAG.  A rule it cannot
// follow stops it with status 2, before it binds, naming the line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "dns_lab.h"

namespace {

bool slurp(const std::string &path, std::string *text)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::ostringstream s;
	s << in.rdbuf();
	*text = s.str();
	return true;
}

int usage()
{
	std::fputs("usage: world-dns [--rules FILE] [--records FILE] [--patterns FILE] "
	           "[--cnames FILE] [--silent] PID-FILE LOG\n",
	           stderr);
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	std::string rules, records, patterns, cnames, rules_name = "rules";
	bool silent = false, any_records = false;
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		const std::string option = argv[i];
		if (option == "--silent") {
			silent = true;
			continue;
		}
		if (i + 1 >= argc)
			return usage();
		std::string *into = option == "--rules"      ? &rules
		                    : option == "--records"  ? &records
		                    : option == "--patterns" ? &patterns
		                    : option == "--cnames"   ? &cnames
		                                             : nullptr;
		if (into == nullptr)
			return usage();
		const std::string path = argv[++i];
		if (!slurp(path, into)) {
			std::fprintf(stderr, "world-dns: %s: %s\n", path.c_str(), std::strerror(errno));
			return 2;
		}
		if (option == "--rules")
			rules_name = path;
		else
			any_records = true;
	}
	if (argc - i != 2)
		return usage();
	const std::string pid_file = argv[i], log_file = argv[i + 1];

	lab::dns_server server;
	std::string error;
	if (silent)
		rules = "* * drop\n";
	if ((!rules.empty() && !server.add_rules(rules, rules_name, &error)) ||
	    (any_records && !server.add_records(records, patterns, cnames, &error)) ||
	    (rules.empty() && !any_records && !server.add_rules("", rules_name, &error))) {
		std::fprintf(stderr, "world-dns: %s\n", error.c_str());
		return 2;
	}
	if (!server.bind_all(&error)) {
		std::fprintf(stderr, "world-dns: %s\n", error.c_str());
		return 1;
	}
	const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (log < 0) {
		std::fprintf(stderr, "world-dns: %s: %s\n", log_file.c_str(), std::strerror(errno));
		return 1;
	}
	server.log_to(log);
	// The tests tag each program that they run side by side.
	server.tag_with("WORLD_QUERY_TAG");
	const pid_t pid = fork();
	if (pid < 0) {
		std::fprintf(stderr, "world-dns: fork: %s\n", std::strerror(errno));
		return 1;
	}
	if (pid > 0) {
		std::ofstream(pid_file) << pid << "\n";
		return 0;
	}
	// Whoever started it may wait for its output to end.
	const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
	for (int fd = 0; fd <= 2 && null >= 0; fd++)
		dup2(null, fd);
	server.serve();
	return 0;
}
