// SPDX-License-Identifier: MIT
#include "watch.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ask.h"
#include "logs.h"
#include "text.h"

namespace diagnosis {

namespace {

int watched_causes()
{
	return cause_count < max_watched_causes ? cause_count : max_watched_causes;
}

// A label's value as the exposition format quotes it: backslash, quote
// and LF escaped, and each byte of no well-formed UTF-8 as U+FFFD, for
// Prometheus refuses the whole page for one such label.
void label(FILE *out, const char *text)
{
	fputc('"', out);
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
		const int n = utf8_length(p);
		if (n == 0)
			fputs("\xef\xbf\xbd", out);
		else if (*p == '\\' || *p == '"')
			fprintf(out, "\\%c", *p);
		else if (*p == '\n')
			fputs("\\n", out);
		else
			fwrite(p, 1, static_cast<size_t>(n), out);
		p += n == 0 ? 1 : n;
	}
	fputc('"', out);
}

void head(FILE *out, const char *name, const char *type, const char *help)
{
	fprintf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void case_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_case_failed", "gauge",
	     "Whether the last run's report marked the case failed; none where that run gave no whole report.");
	for (int c = 0; w.last_whole && c < case_count; c++) {
		fputs("test_resolve_host_case_failed{case=", out);
		label(out, cases[c].title);
		fprintf(out, "} %d\n", w.case_failed[c] ? 1 : 0);
	}
	head(out, "test_resolve_host_case_failures_total", "counter", "Reports that marked the case failed.");
	for (int c = 0; c < case_count; c++) {
		fputs("test_resolve_host_case_failures_total{case=", out);
		label(out, cases[c].title);
		fprintf(out, "} %ld\n", w.case_failures[c]);
	}
}

// The classes of a server's answers, as labels: answer_kind's order.
constexpr const char *answer_classes[answer_class_count] = {
    "pending", "addresses", "nodata", "nxdomain", "servfail", "refused", "other_status",
    "truncated", "timeout", "nothing_listens", "unreachable", "closed", "malformed"};
static_assert(static_cast<int>(answer_kind::malformed) == answer_class_count - 1,
              "a class for each answer that a server can give");

void observe(histogram *h, double seconds)
{
	for (int b = 0; b < max_bounds; b++)
		h->counts[b] += seconds <= wait_bounds[b];
	h->count++;
	h->seconds += seconds;
}

// Labels as a series holds them, between its braces: each key=value of
// pairs (key nullptr: the end), the values quoted as label() quotes them.
struct label_set {
	char text[2048];
};

label_set labels(const char *const *pairs)
{
	label_set l{};
	FILE *out = fmemopen(l.text, sizeof l.text, "w");
	if (out == nullptr)
		return l;
	for (const char *const *p = pairs; *p != nullptr; p += 2) {
		fprintf(out, "%s%s=", p == pairs ? "" : ",", p[0]);
		label(out, p[1]);
	}
	// A set too long for its room is cut: never the page's case.
	if (fclose(out) != 0)
		l.text[0] = '\0';
	return l;
}

// A histogram's lines, of the labels given ("" for none).
void histogram_lines(FILE *out, const char *name, const label_set &l, const histogram &h)
{
	const char *comma = l.text[0] != '\0' ? "," : "";
	for (int b = 0; b < max_bounds; b++)
		fprintf(out, "%s_bucket{%s%sle=\"%g\"} %ld\n", name, l.text, comma, wait_bounds[b], h.counts[b]);
	fprintf(out, "%s_bucket{%s%sle=\"+Inf\"} %ld\n", name, l.text, comma, h.count);
	const char *open = l.text[0] != '\0' ? "{" : "", *close = l.text[0] != '\0' ? "}" : "";
	fprintf(out, "%s_sum%s%s%s %.6f\n", name, open, l.text, close, h.seconds);
	fprintf(out, "%s_count%s%s%s %ld\n", name, open, l.text, close, h.count);
}

void case_time_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_case_duration_seconds", "histogram",
	     "Seconds that the case's lookup took, as its report's lines came.");
	for (int c = 0; c < case_count; c++) {
		const char *pairs[] = {"case", cases[c].title, nullptr};
		histogram_lines(out, "test_resolve_host_case_duration_seconds", labels(pairs), w.case_times[c]);
	}
}

void server_metrics(FILE *out, const watch_state &w)
{
	head(out, "explain_resolver_report_dns_answers_total", "counter",
	     "The survey's queries to the server, by what came back.");
	for (int i = 0; i < w.server_count; i++)
		for (int k = 1; k < answer_class_count; k++) {
			fputs("explain_resolver_report_dns_answers_total{server=", out);
			label(out, w.servers[i].text);
			fprintf(out, ",class=\"%s\"} %ld\n", answer_classes[k], w.servers[i].answers[k]);
		}
	head(out, "explain_resolver_report_dns_answer_seconds", "histogram",
	     "Seconds from the survey's query to the server's answer, or to giving up.");
	for (int i = 0; i < w.server_count; i++) {
		const char *pairs[] = {"server", w.servers[i].text, nullptr};
		histogram_lines(out, "explain_resolver_report_dns_answer_seconds", labels(pairs), w.servers[i].times);
	}
}

// The server of text among those watched, or nullptr.
watched_server *server_of(watch_state *w, const char *text)
{
	for (int i = 0; i < w->server_count; i++)
		if (strcmp(w->servers[i].text, text) == 0)
			return &w->servers[i];
	return nullptr;
}

// The servers watched become those that the library reads now, in their
// order: a server gone from resolv.conf has its series go with it.
void follow_servers(watch_state *w, const evidence &e)
{
	watched_server kept[max_watched_servers];
	int count = 0;
	for (int i = 0; i < e.server_count && count < max_watched_servers; i++) {
		const watched_server *s = server_of(w, e.servers[i].text);
		watched_server &k = kept[count++];
		if (s != nullptr) {
			k = *s;
			continue;
		}
		k = watched_server{};
		memcpy(k.text, e.servers[i].text, sizeof k.text);
	}
	memcpy(w->servers, kept, sizeof kept[0] * static_cast<size_t>(count));
	w->server_count = count;
	int n = 0;
	for (int i = 0; i < w->lookup_count; i++)
		if (server_of(w, w->lookups[i].server) != nullptr)
			w->lookups[n++] = w->lookups[i];
	w->lookup_count = n;
	n = 0;
	for (int i = 0; i < w->lost_count; i++)
		if (server_of(w, w->lost[i].server) != nullptr)
			w->lost[n++] = w->lost[i];
	w->lost_count = n;
}

void add_queries(watch_state *w, const evidence &e)
{
	follow_servers(w, e);
	for (int q = 0; q < e.query_count; q++) {
		const dns_query &dq = e.queries[q];
		const int k = static_cast<int>(dq.answer.kind);
		if (dq.server < 0 || dq.server >= e.server_count || k <= 0 || k >= answer_class_count)
			continue;
		watched_server *s = server_of(w, e.servers[dq.server].text);
		if (s == nullptr)
			continue;
		s->answers[k]++;
		observe(&s->times, dq.ms / 1000.0);
	}
}

// The probe's lookups, by OpenTelemetry's name for a client's lookup
// (dns.lookup.duration, in seconds) and its attributes (dns.question.name,
// error.type), with the server and family that Prometheus users group by.
void probe_metrics(FILE *out, const watch_state &w, const watch_setup &setup)
{
	head(out, "test_resolve_host_probes_total", "counter", "Lookups of a name by the probe between runs.");
	fprintf(out, "test_resolve_host_probes_total %ld\n", w.probes);
	head(out, "test_resolve_host_probe_lost_replies_total", "counter",
	     "Replies that the server sent for one family of a lookup and never for the other, which it answered "
	     "when asked again alone: lost on their way.");
	for (int i = 0; i < w.lost_count; i++) {
		fputs("test_resolve_host_probe_lost_replies_total{server=", out);
		label(out, w.lost[i].server);
		fprintf(out, "} %ld\n", w.lost[i].count);
	}
	head(out, "dns_lookup_duration_seconds", "histogram",
	     "Seconds from the start of the probe's lookup of a name to each family's answer, or to giving up.");
	for (int i = 0; i < w.lookup_count; i++) {
		const lookup_series &l = w.lookups[i];
		const char *name = l.name < setup.name_count ? setup.names[l.name] : "";
		const char *pairs[] = {"dns_question_name", name, "server", l.server, "family", l.ipv6 ? "ipv6" : "ipv4",
		                       "error_type", l.error_type, nullptr};
		histogram_lines(out, "dns_lookup_duration_seconds", labels(pairs), l.times);
	}
}

void run_metrics(FILE *out, const watch_state &w)
{
	head(out, "test_resolve_host_runs_total", "counter", "Runs of the report, by whether it was whole.");
	fprintf(out, "test_resolve_host_runs_total{report=\"whole\"} %ld\n", w.runs);
	fprintf(out, "test_resolve_host_runs_total{report=\"broken\"} %ld\n", w.broken_runs);
	head(out, "test_resolve_host_run_overruns_total", "counter",
	     "Runs that lasted past the period, after each of which the next started at once.");
	fprintf(out, "test_resolve_host_run_overruns_total %ld\n", w.overruns);
	head(out, "test_resolve_host_run_duration_seconds", "histogram",
	     "Seconds that a run of the report and its explanation took.");
	histogram_lines(out, "test_resolve_host_run_duration_seconds", label_set{}, w.run_times);
	if (w.runs + w.broken_runs == 0)
		return;
	head(out, "test_resolve_host_last_run_whole", "gauge",
	     "Whether the last run gave a whole report, so that the gauges of cases and causes hold.");
	fprintf(out, "test_resolve_host_last_run_whole %d\n", w.last_whole ? 1 : 0);
	if (!w.judged)
		return;
	head(out, "test_resolve_host_last_whole_run_timestamp_seconds", "gauge",
	     "When the last run that gave a whole report ended, in seconds since the epoch.");
	fprintf(out, "test_resolve_host_last_whole_run_timestamp_seconds %.3f\n", w.last_whole_time);
	case_time_metrics(out, w);
}

void cause_metrics(FILE *out, const watch_state &w)
{
	head(out, "explain_resolver_report_cause_confirmed", "gauge",
	     "Whether the last run's evidence confirmed the cause; none where that run gave no whole report.");
	for (int i = 0; w.last_whole && i < watched_causes(); i++) {
		fputs("explain_resolver_report_cause_confirmed{cause=", out);
		label(out, causes[i].name);
		fprintf(out, "} %d\n", w.confirmed[i] ? 1 : 0);
	}
}

int cause_index(const cause *c)
{
	for (int i = 0; i < watched_causes(); i++)
		if (&causes[i] == c)
			return i;
	return -1;
}

} // namespace

void watch_add(watch_state *w, const watched_run &run, double end)
{
	observe(&w->run_times, run.seconds);
	for (int c = 0; run.case_ms != nullptr && c < case_count; c++)
		if (run.case_ms[c] >= 0)
			observe(&w->case_times[c], run.case_ms[c] / 1000.0);
	if (run.e != nullptr)
		add_queries(w, *run.e);
	const report *r = run.r;
	const verdict *v = run.v;
	w->last_whole = r != nullptr && v != nullptr;
	if (!w->last_whole) {
		w->broken_runs++;
		return;
	}
	w->runs++;
	w->judged = true;
	w->last_whole_time = end;
	for (int c = 0; c < case_count; c++) {
		w->case_failed[c] = r->cases[c].crossed;
		w->case_failures[c] += r->cases[c].crossed;
	}
	memset(w->confirmed, 0, sizeof w->confirmed);
	if (v->kind != verdict_kind::confirmed)
		return;
	for (int k = 0; k < v->cause_count; k++) {
		const int i = cause_index(v->causes[k]);
		if (i >= 0)
			w->confirmed[i] = true;
	}
}

namespace {

lookup_series *lookup_of(watch_state *w, int name, const probe_query &q)
{
	for (int i = 0; i < w->lookup_count; i++) {
		lookup_series &l = w->lookups[i];
		if (l.name == name && l.ipv6 == q.ipv6 && strcmp(l.server, q.server) == 0 &&
		    strcmp(l.error_type, q.error_type) == 0)
			return &l;
	}
	if (w->lookup_count == max_lookup_series)
		return nullptr;
	lookup_series &l = w->lookups[w->lookup_count++];
	l = lookup_series{};
	l.name = name;
	l.ipv6 = q.ipv6;
	l.error_type = q.error_type;
	memcpy(l.server, q.server, sizeof l.server);
	return &l;
}

void count_lost(watch_state *w, const char *server)
{
	for (int i = 0; i < w->lost_count; i++)
		if (strcmp(w->lost[i].server, server) == 0) {
			w->lost[i].count++;
			return;
		}
	if (w->lost_count == static_cast<int>(sizeof w->lost / sizeof w->lost[0]))
		return;
	lost_series &l = w->lost[w->lost_count++];
	snprintf(l.server, sizeof l.server, "%s", server);
	l.count = 1;
}

} // namespace

void watch_add_probe(watch_state *w, int name, const probe_lookup &l)
{
	w->probes++;
	for (const probe_query &q : l.queries) {
		if (q.server[0] == '\0')
			continue;
		lookup_series *s = lookup_of(w, name, q);
		if (s != nullptr)
			observe(&s->times, q.seconds);
	}
	for (int i = 0; i < l.lost_count; i++)
		count_lost(w, l.lost[i]);
}

namespace {

void info_metrics(FILE *out, const watch_setup &setup)
{
	head(out, "explain_resolver_report_info", "gauge",
	     "The reader's version, and the node and pod that it watches from, to join on.");
	fputs("explain_resolver_report_info{version=", out);
	label(out, setup.version);
	const struct {
		const char *key, *value;
	} names[] = {{",node=", setup.node}, {",pod=", setup.pod}};
	for (const auto &n : names) {
		if (n.value[0] == '\0')
			continue;
		fputs(n.key, out);
		label(out, n.value);
	}
	fputs("} 1\n", out);
	head(out, "test_resolve_host_watch_period_seconds", "gauge", "Seconds from the start of a run to the next.");
	fprintf(out, "test_resolve_host_watch_period_seconds %ld\n", setup.period);
}

bool write_metrics(FILE *out, const watch_state &w, const watch_setup &setup)
{
	info_metrics(out, setup);
	run_metrics(out, w);
	case_metrics(out, w);
	cause_metrics(out, w);
	server_metrics(out, w);
	probe_metrics(out, w, setup);
	return ferror(out) == 0;
}

// The name of the file being written, while it is: for the handler of a
// signal, which may end the watch between its creation and its rename.
char writing[PATH_MAX + 32];
volatile sig_atomic_t is_writing = 0;

// A name beside path that no one can guess: path, a dot, random letters
// and ".tmp", which a collector of "*.prom" files passes over.
bool temporary_name(const char *path, char *buf, size_t size)
{
	constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char random[12];
	if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
		return false;
	char suffix[sizeof random + 1];
	for (size_t i = 0; i < sizeof random; i++)
		suffix[i] = letters[random[i] % (sizeof letters - 1)];
	suffix[sizeof random] = '\0';
	const int n = snprintf(buf, size, "%s.%s.tmp", path, suffix);
	if (n < 0 || static_cast<size_t>(n) >= size) {
		errno = ENAMETOOLONG;
		return false;
	}
	return true;
}

// Creates a file of a name of its own beside path, never one that is there
// (a link planted at it among them): its descriptor, or -1.
int create_beside(const char *path)
{
	// Each name is new unless the random bytes repeat; a few tries allow
	// for names that are taken, and no more, for a folder that refuses
	// every one.
	constexpr int tries = 16;
	for (int t = 0; t < tries; t++) {
		if (!temporary_name(path, writing, sizeof writing))
			return -1;
		is_writing = 1;
		const int fd = open(writing, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd >= 0)
			return fd;
		is_writing = 0;
		if (errno != EEXIST)
			return -1;
	}
	return -1;
}

bool write_all(int fd, const char *bytes, size_t size)
{
	while (size > 0) {
		const ssize_t n = write(fd, bytes, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		bytes += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

} // namespace

size_t render_metrics(char *buf, size_t size, const watch_state &w, const watch_setup &setup)
{
	FILE *out = fmemopen(buf, size, "w");
	if (out == nullptr)
		return 0;
	const bool written = write_metrics(out, w, setup);
	const long end = ftell(out);
	if (fclose(out) != 0 || !written || end < 0 || static_cast<size_t>(end) >= size)
		return 0;
	return static_cast<size_t>(end);
}

bool write_metrics_file(const char *path, const char *bytes, size_t size)
{
	const int fd = create_beside(path);
	if (fd < 0)
		return false;
	// The mode that open gave passed through the umask.
	const bool written = fchmod(fd, 0644) == 0 && write_all(fd, bytes, size);
	const int saved = errno;
	if (close(fd) != 0 || !written || rename(writing, path) != 0) {
		const int why = written ? errno : saved;
		unlink(writing);
		is_writing = 0;
		errno = why;
		return false;
	}
	is_writing = 0;
	return true;
}

void metrics_file_abandon()
{
	if (is_writing)
		unlink(writing);
}

} // namespace diagnosis
