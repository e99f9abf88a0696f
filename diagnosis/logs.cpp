// SPDX-License-Identifier: MIT
// Many reports in one stream, split by source and handed on whole.  Each
// source (a prefix of kubectl's, or none) is a small machine: before a
// report, in its record, in the report, in the explanation that follows
// a recorded one; a line that fits none of these is named.

#include "logs.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "report.h"
#include "text.h"

namespace diagnosis {

namespace {

constexpr char prefix_head[] = "[pod/";

// A prefix's key, "pod/NAME/CONTAINER", and the longest line that the
// stream holds: the prefix and a report's longest, its list's.
constexpr size_t key_size = sizeof prefix_head + 2 * name_size;
constexpr size_t line_size = key_size + list_size + 64;

// Sources under way at once, at most: kubectl follows as many logs at once
// as --max-log-requests lets it.  A source that is between reports gives
// up its place to a new one.
constexpr int max_open = 1024;
// The places of the sources under way by their keys' hashes: twice as many
// slots as places, so that a probe soon meets an empty one.  A slot holds
// 0 (empty), -1 (its source closed since) or a place and 1.
constexpr int index_size = 2 * max_open;
// Sources past them whose lines are left out, each counted once.
constexpr int max_left_out = 4096;
// The lines of explanation that a record may hold between its report and
// its verdict, at most: the longest explanation is a few hundred.
constexpr int max_explanation = 4096;
// The part of a line that no report holds which is quoted.
constexpr int quoted = 60;

enum class state { between, recorded, in_report, explaining };

struct open_source {
	bool used;
	uint32_t hash;
	char key[key_size]; // "" for the lines with no prefix
	unsigned long last_use;
	state st;
	source src;
	bool had_report;
	char text[report_max];
	size_t size;
	int explanation_lines;
	int foreign;                // lines of no report
	long nul_line;              // of the report under way, a line with a NUL byte, or 0
	long foreign_at;            // the first of them
	char foreign_line[quoted + 1];
	// The last line of a watch: its names and verdict, or why its run
	// gave none; handed on when the source ends.
	bool watched;
	source watch_src;
	char watch_verdict[verdict_size];
	char watch_broken[quoted + 1];
};

struct stream {
	open_source open[max_open];
	char line[line_size];
	size_t line_len;
	bool line_too_long;
	long number; // of the line being read, from 1
	int reports;
	unsigned long uses;
	int high; // the places above it were never taken
	int index[index_size];
	int index_closed; // slots of -1
	uint32_t left_out[max_left_out]; // the keys' hashes of sources left out
	int left_out_count;
	long left_out_more; // sources left out past max_left_out
};

// All zero to begin with, so that it takes no room in the program's file.
stream s;
// The source of the line before, or -1.
int last = -1;

uint32_t hash_of(const char *key)
{
	uint32_t h = 2166136261u;
	for (const char *p = key; *p != '\0'; p++)
		h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
	return h;
}

// The place of the source under way whose key is key, or -1.
int find_open(uint32_t h, const char *key)
{
	for (uint32_t i = h % index_size; s.index[i] != 0; i = (i + 1) % index_size) {
		const int at = s.index[i] - 1;
		if (at >= 0 && s.open[at].used && s.open[at].hash == h && strcmp(s.open[at].key, key) == 0)
			return at;
	}
	return -1;
}

void index_add(int at)
{
	uint32_t i = s.open[at].hash % index_size;
	while (s.index[i] > 0)
		i = (i + 1) % index_size;
	s.index_closed -= s.index[i] == -1;
	s.index[i] = at + 1;
}

// Takes place at out of the index; where closed slots would leave too few
// empty ones, the index is made anew from the places under way.
void index_drop(int at)
{
	uint32_t i = s.open[at].hash % index_size;
	while (s.index[i] != at + 1)
		i = (i + 1) % index_size;
	s.index[i] = -1;
	if (++s.index_closed < max_open / 2)
		return;
	memset(s.index, 0, sizeof s.index);
	s.index_closed = 0;
	for (int k = 0; k < s.high; k++)
		if (s.open[k].used && k != at)
			index_add(k);
}

bool is_name_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether the len bytes at name are a name.
bool valid_span(const char *name, size_t len)
{
	if (len == 0 || len >= name_size || name[0] == '-' || name[0] == '.' ||
	    name[len - 1] == '-' || name[len - 1] == '.')
		return false;
	for (size_t i = 0; i < len; i++)
		if (!is_name_char(name[i]))
			return false;
	return true;
}

} // namespace

bool valid_name(const char *name)
{
	return valid_span(name, strlen(name));
}

bool record_line(const char *node, const char *pod, char *line, size_t size)
{
	if (pod[0] != '\0' && node[0] != '\0')
		snprintf(line, size, "%sin pod %s on node %s%s", record_head, pod, node, record_tail);
	else if (pod[0] != '\0')
		snprintf(line, size, "%sin pod %s%s", record_head, pod, record_tail);
	else if (node[0] != '\0')
		snprintf(line, size, "%son node %s%s", record_head, node, record_tail);
	else
		return false;
	return true;
}

namespace {

// Copies the name at *at, up to the text end or a blank, into name;
// returns false where it is no name.
bool take_name(const char **at, const char *end, char *name)
{
	const char *stop = static_cast<const char *>(memchr(*at, ' ', end - *at));
	if (stop == nullptr)
		stop = end;
	if (!valid_span(*at, stop - *at))
		return false;
	memcpy(name, *at, stop - *at);
	name[stop - *at] = '\0';
	*at = stop;
	return true;
}

bool take_word(const char **at, const char *end, const char *word)
{
	const size_t len = strlen(word);
	if (static_cast<size_t>(end - *at) < len || memcmp(*at, word, len) != 0)
		return false;
	*at += len;
	return true;
}

// Whether line is one of a record's own, head, words, then record_tail:
// where it is, its words are from *at to *end.
bool framed(const char *line, const char *head, const char **at, const char **end)
{
	const size_t len = strlen(line);
	if (!starts_with(line, head) || len < strlen(head) + strlen(record_tail) ||
	    strcmp(line + len - strlen(record_tail), record_tail) != 0)
		return false;
	*at = line + strlen(head);
	*end = line + len - strlen(record_tail);
	return true;
}

// Reads a record's first line into src; false where line is none.
bool read_record(const char *line, source *src)
{
	const char *at, *end;
	if (!framed(line, record_head, &at, &end))
		return false;
	src->node[0] = src->pod[0] = '\0';
	if (take_word(&at, end, "in pod ") && !take_name(&at, end, src->pod))
		return false;
	if (at != end && !(take_word(&at, end, src->pod[0] != '\0' ? " on node " : "on node ") &&
	                   take_name(&at, end, src->node)))
		return false;
	return at == end && (src->pod[0] != '\0' || src->node[0] != '\0');
}

void say_who(const open_source &o, char *who, size_t size)
{
	if (o.src.node[0] != '\0' && o.src.pod[0] != '\0')
		snprintf(who, size, "pod %s on node %s", o.src.pod, o.src.node);
	else if (o.src.node[0] != '\0')
		snprintf(who, size, "node %s", o.src.node);
	else if (o.src.pod[0] != '\0')
		snprintf(who, size, "pod %s", o.src.pod);
	else if (o.src.number > 0)
		snprintf(who, size, "report %d", o.src.number);
	else
		snprintf(who, size, "the stream");
}

void broken(const log_sink &sink, const open_source &o, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void broken(const log_sink &sink, const open_source &o, const char *format, ...)
{
	char who[key_size + name_size + 32], why[line_size + 128];
	say_who(o, who, sizeof who);
	va_list ap;
	va_start(ap, format);
	vsnprintf(why, sizeof why, format, ap);
	va_end(ap);
	sink.broken(sink.ctx, who, why);
}

// The names that a source has from its prefix alone.
void reset(open_source *o)
{
	o->st = state::between;
	o->nul_line = 0;
	o->size = 0;
	o->explanation_lines = 0;
	o->src.node[0] = '\0';
	o->src.recorded = false;
	o->src.number = 0;
	// Its first bytes alone: the kept places are many, and a setup is
	// read as text.
	o->src.setup.servers[0] = o->src.setup.search[0] = '\0';
	const char *slash = strchr(o->key, '/');
	const char *end = slash != nullptr ? strchr(slash + 1, '/') : nullptr;
	o->src.pod[0] = '\0';
	if (end != nullptr) {
		memcpy(o->src.pod, slash + 1, end - slash - 1);
		o->src.pod[end - slash - 1] = '\0';
	}
}

void begin_report(open_source *o)
{
	o->st = state::in_report;
	o->size = 0;
	o->had_report = true;
	o->src.number = ++s.reports;
}

void hand_on(const log_sink &sink, open_source *o, const char *verdict)
{
	char who[key_size + name_size + 32];
	say_who(*o, who, sizeof who);
	// As a report alone is refused for one: a report is text.
	if (o->nul_line > 0)
		broken(sink, *o, "a NUL byte at line %ld: no report holds one", o->nul_line);
	else
		sink.report(sink.ctx, o->src, who, o->text, o->size, verdict);
	reset(o);
}

// A source's lines of no report are named once, when it ends; its
// watch's last line is handed on then.
void close_source(const log_sink &sink, open_source *o)
{
	if (o->watched) {
		open_source named = *o;
		named.src = o->watch_src;
		char who[key_size + name_size + 32];
		say_who(named, who, sizeof who);
		if (o->watch_broken[0] != '\0')
			broken(sink, named, "its watch's last run gave no whole report: %s", o->watch_broken);
		else
			sink.watched(sink.ctx, o->watch_src, who, o->watch_verdict);
		o->watched = false;
	}
	switch (o->st) {
	case state::recorded:
		broken(sink, *o, "its record's first line is followed by no report");
		break;
	case state::in_report:
		broken(sink, *o, "its report is cut short, %zu bytes into it", o->size);
		break;
	case state::explaining:
		broken(sink, *o, "its record ends without its verdict line");
		break;
	case state::between:
		break;
	}
	if (o->foreign > 0 && !o->had_report && o->key[0] != '\0')
		broken(sink, *o, "no report under this prefix, only %d line%s of something else, the "
		                 "first at line %ld: \"%s\"",
		       o->foreign, o->foreign == 1 ? "" : "s", o->foreign_at, o->foreign_line);
	else if (o->foreign > 0)
		broken(sink, *o, "%d line%s of no report, the first at line %ld: \"%s\"", o->foreign,
		       o->foreign == 1 ? "" : "s", o->foreign_at, o->foreign_line);
	index_drop(static_cast<int>(o - s.open));
	o->used = false;
}

void foreign_line(open_source *o, const char *line)
{
	if (o->foreign++ > 0)
		return;
	o->foreign_at = s.number;
	snprintf(o->foreign_line, sizeof o->foreign_line, "%s", line);
}

void append(const log_sink &sink, open_source *o, const char *line)
{
	const size_t len = strlen(line);
	if (o->size + len + 1 > sizeof o->text) {
		broken(sink, *o, "its report is longer than any report, at line %ld", s.number);
		reset(o);
		return;
	}
	memcpy(o->text + o->size, line, len);
	o->text[o->size + len] = '\n';
	o->size += len + 1;
}

int digits_at(const char *p, int n)
{
	int v = 0;
	for (int i = 0; i < n; i++)
		v = v * 10 + (p[i] - '0');
	return v;
}

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
long days_from_civil(long y, int m, int d)
{
	y -= m <= 2;
	const long era = (y >= 0 ? y : y - 399) / 400;
	const long yoe = y - era * 400;
	const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

// Past the RFC 3339 time at text (2027-01-03T22:53:39.123456789Z, or
// with an offset, +01:00), its seconds since the epoch into *t: else
// nullptr.
const char *rfc3339(const char *text, double *t)
{
	const char *p = text;
	const char *shape = "dddd-dd-ddTdd:dd:dd";
	for (const char *c = shape; *c != '\0'; c++, p++)
		if (*c == 'd' ? !(*p >= '0' && *p <= '9') : *p != *c)
			return nullptr;
	double fraction = 0, scale = 0.1;
	if (*p == '.')
		for (p++; *p >= '0' && *p <= '9'; p++, scale /= 10)
			fraction += (*p - '0') * scale;
	long offset = 0;
	if (*p == 'Z')
		p++;
	else if ((*p == '+' || *p == '-') && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9' &&
	         p[3] == ':' && p[4] >= '0' && p[4] <= '9' && p[5] >= '0' && p[5] <= '9') {
		offset = (*p == '-' ? -1 : 1) * (digits_at(p + 1, 2) * 3600L + digits_at(p + 4, 2) * 60L);
		p += 6;
	} else
		return nullptr;
	const long days = days_from_civil(digits_at(text, 4), digits_at(text + 5, 2), digits_at(text + 8, 2));
	*t = static_cast<double>(days * 86400 + digits_at(text + 11, 2) * 3600L + digits_at(text + 14, 2) * 60L +
	                         digits_at(text + 17, 2) - offset) +
	     fraction;
	return p;
}

// Past "TIME " where text starts with the time that kubectl logs
// --timestamps puts first, its seconds into *t: else text itself, and *t
// is left as it was.
const char *past_timestamp(const char *text, double *t)
{
	double when = 0;
	const char *p = rfc3339(text, &when);
	if (p == nullptr || *p != ' ')
		return text;
	*t = when;
	return p + 1;
}

// Where the value of key in a watch's line begins, past its first byte
// (open), or nullptr where the line has no such value.
const char *value_of(const char *line, const char *key, char open)
{
	char pattern[32];
	snprintf(pattern, sizeof pattern, "\"%s\": %c", key, open);
	const char *at = strstr(line, pattern);
	return at != nullptr ? at + strlen(pattern) : nullptr;
}

// The string value of key in a watch's line, into out: false where the
// line has none, or one with an escape (no name, cause or case has one),
// or one longer than out.
bool json_field(const char *line, const char *key, char *out, size_t size)
{
	const char *at = value_of(line, key, '"');
	if (at == nullptr)
		return false;
	const char *end = strchr(at, '"');
	if (end == nullptr || memchr(at, '\\', end - at) != nullptr || static_cast<size_t>(end - at) >= size)
		return false;
	memcpy(out, at, end - at);
	out[end - at] = '\0';
	return true;
}

// The strings of the array of key in a watch's line, apart by a space,
// into out: false where the line has none, or one that out cannot hold,
// or an escape that none of the watch's strings has.
bool read_json_words(const char *line, const char *key, char *out, size_t size)
{
	const char *at = value_of(line, key, '[');
	if (at == nullptr)
		return false;
	size_t n = 0;
	for (bool first = true; *at != ']'; first = false) {
		if ((!first && !starts_with(at, ", \"")) || (first && *at != '"'))
			return false;
		at += first ? 1 : 3;
		if (!first && n + 1 < size)
			out[n++] = ' ';
		for (; *at != '"'; at++) {
			if (*at == '\0' || (*at == '\\' && at[1] != '\\' && at[1] != '"'))
				return false;
			at += *at == '\\';
			if (n + 1 >= size)
				return false;
			out[n++] = *at;
		}
		at++;
	}
	out[n] = '\0';
	return true;
}

// A line of a watch: its names, where it gives them, over the prefix's;
// its verdict, or why its run gave none.
void watch_line(const log_sink &sink, open_source *o, const char *line)
{
	source named = o->src;
	// Where kubectl gave no time, the time that the watch gave its line.
	char when[40];
	if (named.last_time == 0 && json_field(line, "time", when, sizeof when) &&
	    rfc3339(when, &named.last_time) == nullptr)
		named.last_time = 0;
	char node[name_size], pod[name_size];
	const bool has_node = json_field(line, "node", node, sizeof node);
	const bool has_pod = json_field(line, "pod", pod, sizeof pod);
	bool ok = (!has_node || valid_name(node)) && (!has_pod || valid_name(pod));
	// Names in the line stand for the source, as a record's do.
	if (ok && (has_node || has_pod)) {
		snprintf(named.node, sizeof named.node, "%s", has_node ? node : "");
		snprintf(named.pod, sizeof named.pod, "%s", has_pod ? pod : "");
		named.recorded = true;
	}
	char verdict[verdict_size];
	const bool has_verdict = json_field(line, "verdict", verdict, sizeof verdict);
	char why[quoted + 1] = "";
	if (!has_verdict && strstr(line, "\"verdict\": null, \"broken\": ") != nullptr &&
	    !json_field(line, "broken", why, sizeof why))
		snprintf(why, sizeof why, "(its reason cut)");
	if (!ok || (!has_verdict && why[0] == '\0')) {
		broken(sink, *o, "a watch's line of no known form, at line %ld", s.number);
		return;
	}
	if (!read_json_words(line, "servers", named.setup.servers, sizeof named.setup.servers) ||
	    !read_json_words(line, "search", named.setup.search, sizeof named.setup.search))
		named.setup = {};
	o->watched = true;
	o->had_report = true;
	o->watch_src = named;
	memcpy(o->watch_verdict, has_verdict ? verdict : "", has_verdict ? strlen(verdict) + 1 : 1);
	memcpy(o->watch_broken, why, sizeof why);
}

void between_reports(const log_sink &sink, open_source *o, const char *line)
{
	if (strcmp(line, banner) == 0) {
		begin_report(o);
		append(sink, o, line);
	} else if (source named{}; read_record(line, &named)) {
		memcpy(o->src.node, named.node, sizeof named.node);
		memcpy(o->src.pod, named.pod, sizeof named.pod);
		o->st = state::recorded;
	} else if (starts_with(line, watch_head)) {
		watch_line(sink, o, line);
	} else if (line[0] != '\0') {
		foreign_line(o, line);
	}
}

void in_report(const log_sink &sink, open_source *o, const char *line)
{
	if (strcmp(line, banner) == 0) {
		broken(sink, *o, "its report is cut short: another begins at line %ld", s.number);
		const source keep = o->src;
		reset(o);
		o->src = keep;
		begin_report(o);
	}
	append(sink, o, line);
	if (o->st != state::in_report || strcmp(line, last_line) != 0)
		return;
	if (o->src.recorded)
		o->st = state::explaining;
	else
		hand_on(sink, o, nullptr);
}

// The setup line of a record, into src's setup: false where it is none.
bool setup_line(const char *line, source *src)
{
	const char *at, *end;
	if (!framed(line, setup_head, &at, &end))
		return false;
	const char *search = strstr(at, setup_search);
	if (search == nullptr || search > end)
		return false;
	const char *words = search + strlen(setup_search);
	judged_setup &s = src->setup;
	snprintf(s.servers, sizeof s.servers, "%.*s", static_cast<int>(search - at), at);
	if (static_cast<size_t>(end - words) == strlen("none") && starts_with(words, "none"))
		s.search[0] = '\0';
	else
		snprintf(s.search, sizeof s.search, "%.*s", static_cast<int>(end - words), words);
	return true;
}

void explaining(const log_sink &sink, open_source *o, const char *line)
{
	if (setup_line(line, &o->src))
		return;
	if (const char *at, *end; framed(line, verdict_head, &at, &end)) {
		char verdict[verdict_size];
		snprintf(verdict, sizeof verdict, "%.*s", static_cast<int>(end - at), at);
		hand_on(sink, o, verdict);
		return;
	}
	if (strcmp(line, banner) == 0 || starts_with(line, record_head)) {
		broken(sink, *o, "its record ends without its verdict line, at line %ld", s.number);
		reset(o);
		between_reports(sink, o, line);
		return;
	}
	if (++o->explanation_lines > max_explanation) {
		broken(sink, *o, "its record's explanation runs on past %d lines, at line %ld",
		       max_explanation, s.number);
		reset(o);
	}
}

void take_line(const log_sink &sink, open_source *o, const char *line)
{
	switch (o->st) {
	case state::between:
		between_reports(sink, o, line);
		break;
	case state::recorded:
		if (strcmp(line, banner) == 0) {
			o->src.recorded = true;
			begin_report(o);
			append(sink, o, line);
		} else {
			broken(sink, *o, "its record's first line is followed by no report, at line %ld",
			       s.number);
			reset(o);
			between_reports(sink, o, line);
		}
		break;
	case state::in_report:
		in_report(sink, o, line);
		break;
	case state::explaining:
		explaining(sink, o, line);
		break;
	}
}

// The source of key: the one under way, or a new place, taken where none
// is free from the source between reports that was used longest ago.
open_source *source_of(const log_sink &sink, const char *key)
{
	const uint32_t h = hash_of(key);
	if (last >= 0 && s.open[last].used && s.open[last].hash == h &&
	    strcmp(s.open[last].key, key) == 0)
		return &s.open[last];
	if (const int at = find_open(h, key); at >= 0) {
		last = at;
		return &s.open[at];
	}
	int free_at = -1, idle_at = -1;
	for (int i = 0; i < s.high; i++) {
		open_source &o = s.open[i];
		if (!o.used && free_at < 0)
			free_at = i;
		if (o.used && o.st == state::between &&
		    (idle_at < 0 || o.last_use < s.open[idle_at].last_use))
			idle_at = i;
	}
	if (free_at < 0 && s.high < max_open)
		free_at = s.high;
	if (free_at < 0 && idle_at >= 0) {
		close_source(sink, &s.open[idle_at]);
		free_at = idle_at;
	}
	if (free_at < 0)
		return nullptr;
	s.high += free_at == s.high;
	open_source &o = s.open[free_at];
	o.used = true;
	o.hash = h;
	index_add(free_at);
	snprintf(o.key, sizeof o.key, "%s", key);
	o.had_report = false;
	o.foreign = 0;
	o.watched = false;
	reset(&o);
	o.src.last_time = 0;
	last = free_at;
	return &o;
}

// Splits "[pod/NAME/CONTAINER] TEXT" into its key and its text; a line of
// no such prefix has the key "".
const char *split_prefix(char *line, char *key)
{
	key[0] = '\0';
	if (!starts_with(line, prefix_head))
		return line;
	const char *pod = line + strlen(prefix_head);
	const char *slash = strchr(pod, '/');
	const char *close = slash != nullptr ? strchr(slash, ']') : nullptr;
	if (close == nullptr || !valid_span(pod, slash - pod) ||
	    !valid_span(slash + 1, close - slash - 1) || (close[1] != ' ' && close[1] != '\0'))
		return line;
	memcpy(key, line + 1, close - line - 1);
	key[close - line - 1] = '\0';
	return close[1] == ' ' ? close + 2 : close + 1;
}

// Whether the source of key was left out: its lines stay so, though a
// place comes free, for the report that they hold is cut.
bool left_out(const char *key)
{
	const uint32_t h = s.left_out_count > 0 ? hash_of(key) : 0;
	for (int i = 0; i < s.left_out_count; i++)
		if (s.left_out[i] == h)
			return true;
	return false;
}

// A source for which no place is free: it is broken, once, however many
// of its lines come.
void leave_out(const log_sink &sink, const char *key)
{
	const uint32_t h = hash_of(key);
	if (s.left_out_count == max_left_out) {
		s.left_out_more++;
		return;
	}
	s.left_out[s.left_out_count++] = h;
	char why[128];
	snprintf(why, sizeof why, "more than %d reports under way at once: its lines are left out, from line %ld",
	         max_open, s.number);
	char who[key_size + 8];
	snprintf(who, sizeof who, "%s", key[0] != '\0' ? key : "the lines of no prefix");
	sink.broken(sink.ctx, who, why);
}

void one_line(const log_sink &sink)
{
	s.number++;
	size_t len = s.line_len;
	// A log saved through a ticket system or a Windows editor: CR LF.
	if (len > 0 && s.line[len - 1] == '\r')
		len--;
	s.line[len] = '\0';
	char key[key_size];
	// kubectl logs --timestamps puts the time after the prefix of --prefix;
	// a time before it is taken too.
	double written = 0;
	char *line = s.line + (past_timestamp(s.line, &written) - s.line);
	const char *text = past_timestamp(split_prefix(line, key), &written);
	if (left_out(key))
		return;
	open_source *o = source_of(sink, key);
	if (o == nullptr) {
		leave_out(sink, key);
		return;
	}
	o->last_use = ++s.uses;
	if (written > 0)
		o->src.last_time = written;
	if (s.line_too_long) {
		broken(sink, *o, "a line longer than any report's, at line %ld", s.number);
		reset(o);
		return;
	}
	const bool nul = memchr(text, '\0', s.line + len - text) != nullptr;
	take_line(sink, o, text);
	if (nul && o->st != state::between && o->nul_line == 0)
		o->nul_line = s.number;
}

} // namespace

void read_logs(const char *data, size_t size, const log_sink &sink)
{
	for (const char *at = data, *end = data + size; at < end;) {
		const char *nl = static_cast<const char *>(memchr(at, '\n', end - at));
		const size_t piece = (nl != nullptr ? nl : end) - at;
		const size_t room = sizeof s.line - 1 - s.line_len;
		if (piece > room)
			s.line_too_long = true;
		const size_t kept = piece < room ? piece : room;
		memcpy(s.line + s.line_len, at, kept);
		s.line_len += kept;
		if (nl == nullptr)
			return;
		one_line(sink);
		s.line_len = 0;
		s.line_too_long = false;
		at = nl + 1;
	}
}

void end_logs(const log_sink &sink)
{
	if (s.line_len > 0 || s.line_too_long) {
		one_line(sink);
		s.line_len = 0;
		s.line_too_long = false;
	}
	for (open_source &o : s.open)
		if (o.used)
			close_source(sink, &o);
	if (s.left_out_more > 0) {
		char why[128];
		snprintf(why, sizeof why, "%ld more sources left out, past the %d counted", s.left_out_more,
		         max_left_out);
		sink.broken(sink.ctx, "more sources", why);
	}
	s.left_out_count = 0;
	s.left_out_more = 0;
	s.number = 0;
	s.reports = 0;
	s.uses = 0;
	s.high = 0;
	memset(s.index, 0, sizeof s.index);
	s.index_closed = 0;
	last = -1;
}

} // namespace diagnosis
