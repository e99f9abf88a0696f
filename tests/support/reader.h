// SPDX-License-Identifier: MIT
// The helpers of the reader's tests: running explain_resolver_report, in
// this process or as a program, and reading what it prints.
#ifndef TESTS_READER_H
#define TESTS_READER_H

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "causes.h"
#include "evidence.h"
#include "explain.h"
#include "replay.h"
#include "summary.h"
#include "support.h"

namespace reader_tests {

using diagnosis::case_count;
using diagnosis::explain_options;
using diagnosis::explain_record;
using diagnosis::explain_report;
using diagnosis::nothing_wrong;
using diagnosis::not_a_report;
using diagnosis::plain;
using diagnosis::sum_up_logs;
using diagnosis::something_wrong;

// What the module explains of a report, its output and its exit status.
outcome explain_in_process(const std::string &text, explain_options options = {});

// The program's explanation of the report in the file at path.
outcome explain_file(const std::string &path, const std::string &program = EXPLAIN);

// The same of a text, through a file of the test's own.
outcome explain_text(const std::string &text);

const diagnosis::cause *cause_named(const std::string &name);

// Whether text is one JSON value and nothing more.
bool is_json(const std::string &text);

// What a JSON line of --json says of a field: "name": "value" or
// "name": true.
std::string json_field(const std::string &line, const std::string &name);

// A cause as --here --json judged it.
struct here_verdict {
	std::string cause;
	std::string confirmed; // "true", "false" or "null"
	bool harmless;
	bool in_report; // else found on the machine alone
};

std::vector<here_verdict> verdicts_of(const std::string &json);

// The facts and the replayed steps of one explanation, as --json gives
// them or as the reader's modules hold them: what the test that no fact
// contradicts its replay reads.
struct replay_view {
	bool glibc = true;
	std::map<std::string, std::string> facts; // by name: "true", "false" or "null"
	struct step {
		int case_index;
		std::string source, server, name, says;
	};
	std::vector<step> steps;
};

replay_view view_of_json(const std::string &json);
replay_view view_of(const diagnosis::evidence &e, const diagnosis::replay &rp);

// Each way in which a fact of v says otherwise than the replay's own
// steps, in words; none where they agree.
std::vector<std::string> contradictions(const replay_view &v, const diagnosis::report &r);

// Starts argv in a process group of its own, its standard output into
// *out, its standard error into the file err: its pid, or -1.
pid_t start_group(const std::vector<std::string> &argv, int *out, const std::string &err);

// The lines that fd gives until it has given count, or seconds have gone.
std::vector<std::string> lines_from(int fd, std::size_t count, int seconds = 60);

} // namespace reader_tests

#endif
