// SPDX-License-Identifier: MIT
// A report in a record of where it ran, and the summary of a stream of
// many (logs.h): each source by its record's verdict, where that fits its
// report, else by the report's own judgement.

#include "judging.h"

#include <stdio.h>

#include "ask.h"
#include "logs.h"

namespace diagnosis {

int explain_record(const char *text, size_t size, FILE *out, FILE *err, explain_options options)
{
	report r;
	char head[verdict_size];
	if (!record_line(options.node, options.pod, head, sizeof head) ||
	    !read_whole(text, size, &r, err))
		return not_a_report;
	fprintf(out, "%s\n", head);
	fwrite(text, 1, size, out);
	fputc('\n', out);
	verdict v;
	explain(out, r, options, &v);
	char words[verdict_size];
	format_verdict(v, words, sizeof words);
	if (v.setup.servers[0] != '\0')
		fprintf(out, "%s%s%s%s%s\n", setup_head, v.setup.servers, setup_search,
		        v.setup.search[0] != '\0' ? v.setup.search : "none", record_tail);
	fprintf(out, "%s%s%s\n", verdict_head, words, record_tail);
	return nothing_wrong;
}

namespace {

// A source whose last line is older than this is left out, as stale: a
// watch that ended then says nothing of now.
constexpr double stale_seconds = 15 * 60;

// Whether src's last line, where its time is known, is too old for it to
// be summed up: it is then left out, saying how old.
bool left_out_as_stale(const source &src, const char *who)
{
	if (src.last_time <= 0)
		return false;
	const double age = wall_seconds() - src.last_time;
	if (age <= stale_seconds) {
		sum_age(age);
		return false;
	}
	char old[32], why[96];
	format_age(age, old, sizeof old);
	snprintf(why, sizeof why, "stale: its last line is %s old, past the bound of 15 min", old);
	sum_broken(who, why);
	return true;
}

// Sums up src's verdict v, by the source's kind, under its name.
void sum_source(const source &src, const char *who, const verdict &v)
{
	if (left_out_as_stale(src, who))
		return;
	char name[2 * name_size + 16];
	source_kind kind = source_kind::other;
	snprintf(name, sizeof name, "%s", who);
	if (src.recorded && src.pod[0] != '\0') {
		kind = source_kind::pod;
		snprintf(name, sizeof name, "%s%s%s", src.pod, src.node[0] != '\0' ? " on " : "", src.node);
	} else if (src.recorded) {
		kind = source_kind::node;
		snprintf(name, sizeof name, "%s", src.node);
	} else if (src.pod[0] != '\0') {
		kind = source_kind::pod_log;
		snprintf(name, sizeof name, "%s", src.pod);
	}
	sum_up(kind, {src.node, src.pod, name}, v);
}

// Reads the verdict that a source said into v; where it is of no known
// form, the source is broken.
bool said_verdict(const source &src, const char *who, const char *said, verdict *v)
{
	if (parse_verdict(said, v)) {
		v->setup = src.setup;
		return true;
	}
	char message[verdict_size + 64];
	snprintf(message, sizeof message, "a verdict of no known form: \"%s\"", said);
	sum_broken(who, message);
	return false;
}

// What a source of a stream came to: its record's verdict, where that
// fits its report, or the report's own.
void sum_report(void *, const source &src, const char *who, const char *text,
                size_t size, const char *said)
{
	report r;
	parse_error why{};
	char message[verdict_size + 256];
	if (!parse_report(text, size, &r, &why)) {
		snprintf(message, sizeof message, "not a whole report: line %d of it: %s", why.line,
		         why.what);
		sum_broken(who, message);
		return;
	}
	verdict v;
	if (said == nullptr) {
		explain(nullptr, r, {}, &v);
	} else if (!said_verdict(src, who, said, &v)) {
		return;
	} else if (!verdict_fits(v, r)) {
		snprintf(message, sizeof message, "a verdict that its report does not show: \"%s\"", said);
		sum_broken(who, message);
		return;
	}
	sum_source(src, who, v);
}

void sum_broken_source(void *, const char *who, const char *why)
{
	sum_broken(who, why);
}

// A watch's last verdict, as it came to it where it ran.
void sum_watched(void *, const source &src, const char *who, const char *said)
{
	verdict v;
	if (said_verdict(src, who, said, &v))
		sum_source(src, who, v);
}

constexpr log_sink summing = {sum_report, sum_broken_source, sum_watched, nullptr};

int print_sums(FILE *out, bool json)
{
	if (json)
		print_summary_json(out);
	else
		print_summary(out);
	const int status = summary_status();
	clear_summary();
	return status;
}

} // namespace

void sum_up_part(const char *text, size_t size)
{
	read_logs(text, size, summing);
}

int sum_up_end(FILE *out, bool json)
{
	end_logs(summing);
	return print_sums(out, json);
}

int sum_up_logs(const char *text, size_t size, FILE *out, bool json)
{
	sum_up_part(text, size);
	return sum_up_end(out, json);
}

} // namespace diagnosis
