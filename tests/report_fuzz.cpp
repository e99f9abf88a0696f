// A fuzz target for explain_resolver_report: any bytes as a report.  Its
// module is compiled in, its output thrown away; what is not a whole report
// must be refused with a line and a reason, and what is one explained with
// a status that says whether every ✗ had a cause.  The sanitizers, or the
// checks below, abort on anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define EXPLAIN_NO_MAIN
#include "../explain_resolver_report.cpp"

namespace {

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
	static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
	check(quiet, "cannot send the explanations to /dev/null");

	static diagnosis::report r;
	diagnosis::parse_error err{};
	const char *text = reinterpret_cast<const char *>(data);
	if (!diagnosis::parse_report(text, size, &r, &err)) {
		check(err.line >= 1, "a refusal names no line");
		check(std::memchr(err.what, '\0', sizeof err.what) != nullptr && err.what[0] != '\0',
		      "a refusal gives no reason");
		return 0;
	}
	for (const diagnosis::case_result &c : r.cases) {
		check(std::memchr(c.list, '\0', sizeof c.list) != nullptr, "a list with no end");
		check(!c.fault || c.crossed, "a fault not marked");
	}
	const int status = explain(r);
	check(status == explained || status == unexplained, "an explanation's status");
	return 0;
}
