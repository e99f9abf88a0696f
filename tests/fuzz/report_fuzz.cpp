// SPDX-License-Identifier: MIT
// A fuzz target for explain_resolver_report: any bytes as a report, and as
// a stream of many.  What is no whole report must be refused with a line
// and a reason, and what is one explained, with a status that says whether
// every ✗ had a cause; a stream is summed up, whatever it holds, with one
// of the summary's statuses.  The sanitizers, or the checks below, abort
// on anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "explain.h"

namespace {

using namespace diagnosis;

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "report_fuzz: %s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static std::FILE *const sink = std::fopen("/dev/null", "w");
	check(sink != nullptr, "cannot open /dev/null for the explanations");

	static diagnosis::report r;
	diagnosis::parse_error err{};
	const char *text = reinterpret_cast<const char *>(data);
	const bool whole = diagnosis::parse_report(text, size, &r, &err);
	if (!whole) {
		check(err.line >= 1, "a refusal names no line");
		check(std::memchr(err.what, '\0', sizeof err.what) != nullptr && err.what[0] != '\0',
		      "a refusal gives no reason");
	}
	for (int i = 0; whole && i < diagnosis::case_count; i++) {
		check(std::memchr(r.cases[i].list, '\0', sizeof r.cases[i].list) != nullptr,
		      "a list with no end");
		check(!r.cases[i].fault || r.cases[i].crossed, "a fault not marked");
	}
	const int status = explain_report(text, size, sink, sink);
	check(whole ? status == nothing_wrong || status == something_wrong : status == not_a_report,
	      "an explanation's status");
	// In two pieces, cut anywhere, as a pipe hands a stream on.
	const std::size_t half = size / 2;
	sum_up_part(text, half);
	sum_up_part(text + half, size - half);
	const int summed = sum_up_end(sink, size % 2 == 1);
	check(summed == nothing_wrong || summed == something_wrong || summed == not_a_report,
	      "a summary's status");
	return 0;
}
