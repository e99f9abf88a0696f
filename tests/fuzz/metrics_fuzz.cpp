// SPDX-License-Identifier: MIT
// A fuzz target for the labels of the watch's metrics: any bytes as a DNS
// server's text, and as a name that the probe looks up, give a page of Prometheus' text format whose every label
// value is well-formed UTF-8 with no escape but \\, \" and \n, and whose
// every line is a comment or a series and its value; the tests hold pages
// of this corpus to promtool itself.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text.h"
#include "watch.h"

namespace {

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "metrics_fuzz: %s\n", what);
	std::abort();
}

// A label value from p, past its opening quote, to its closing one: that
// quote, checked.
const char *label_value(const char *p, const char *end)
{
	while (p < end && *p != '"') {
		check(*p != '\n', "a raw LF in a label value");
		if (*p == '\\') {
			check(p + 1 < end && std::strchr("\\\"n", p[1]) != nullptr, "an escape that the format has not");
			p += 2;
			continue;
		}
		const int n = diagnosis::utf8_length(reinterpret_cast<const unsigned char *>(p));
		check(n > 0 && p + n <= end, "a label value of no well-formed UTF-8");
		p += n;
	}
	check(p < end, "a label value that is not closed");
	return p;
}

void check_line(const char *line, const char *end)
{
	if (*line == '#')
		return;
	const char *p = line;
	while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
		p++;
	check(p > line, "a series with no name");
	if (p < end && *p == '{') {
		for (p++; p < end && *p != '}';) {
			const char *eq = static_cast<const char *>(std::memchr(p, '=', end - p));
			check(eq != nullptr && eq + 1 < end && eq[1] == '"', "a label with no quoted value");
			p = label_value(eq + 2, end) + 1;
			if (p < end && *p == ',')
				p++;
		}
		check(p < end && *p == '}', "labels that are not closed");
		p++;
	}
	check(p < end && *p == ' ' && p + 1 < end, "a series with no value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static diagnosis::evidence e;
	static diagnosis::watch_state w;
	static char page[diagnosis::metrics_max];
	e = {};
	w = {};
	const std::size_t n = size < sizeof e.servers[0].text - 1 ? size : sizeof e.servers[0].text - 1;
	std::memcpy(e.servers[0].text, data, n);
	e.servers[0].text[n] = '\0';
	e.server_count = 1;
	e.queries[0].server = 0;
	e.queries[0].answer.kind = diagnosis::answer_kind::servfail;
	e.query_count = 1;
	diagnosis::watch_add(&w, {nullptr, nullptr, &e, nullptr, 1}, 0);
	// And as a name that the probe looks up, on that server.
	static diagnosis::probe_lookup l;
	l = {};
	for (diagnosis::probe_query &q : l.queries) {
		std::snprintf(q.server, sizeof q.server, "%s", e.servers[0].text);
		q.error_type = "EAI_AGAIN";
	}
	diagnosis::watch_add_probe(&w, 0, l);
	const char *names[] = {e.servers[0].text};
	const std::size_t got = diagnosis::render_metrics(page, sizeof page, w, {"1", "node", "pod", 60, names, 1});
	check(got > 0, "no page");
	for (const char *line = page, *end = page + got; line < end;) {
		const char *nl = static_cast<const char *>(std::memchr(line, '\n', end - line));
		check(nl != nullptr, "a page whose last line is not ended");
		check_line(line, nl);
		line = nl + 1;
	}
	return 0;
}
