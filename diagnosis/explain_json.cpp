// SPDX-License-Identifier: MIT
// The explanation as one JSON object: it reads the judgement (explain.h)
// and decides nothing.

#include "explain.h"

#include <stdio.h>

#include "text.h"
#include "wire.h"

namespace diagnosis {

namespace {

void json_string(FILE *out, const char *text)
{
	char flat[4 * reason_size];
	plain(text, flat, sizeof flat);
	json_escaped(out, flat);
}

const char *json_truth(truth t)
{
	return t == truth::yes ? "true" : t == truth::no ? "false" : "null";
}

void json_cause(FILE *out, const judged &j, bool here, bool first)
{
	fputs(first ? "\n    {\"cause\": " : ",\n    {\"cause\": ", out);
	json_string(out, j.c->name);
	fputs(", \"for\": ", out);
	json_string(out, j.c->for_text);
	fputs(", \"means\": ", out);
	json_string(out, j.c->means);
	fputs(", \"check\": ", out);
	json_string(out, j.c->check);
	fputs(", \"runtime_remedy\": ", out);
	if (j.runtime_remedy != nullptr)
		json_string(out, j.runtime_remedy);
	else
		fputs("null", out);
	const truth confirmed = !here                         ? truth::unknown
	                        : j.v == judgement::confirmed ? truth::yes
	                        : j.v == judgement::ruled_out ? truth::no
	                                                    : truth::unknown;
	fprintf(out, ", \"confirmed\": %s, \"harmless\": %s, \"in_report\": %s, \"evidence\": [",
	        json_truth(confirmed), j.c->harmless ? "true" : "false",
	        in_report(*j.c) ? "true" : "false");
	for (int k = 0; here && k < j.reason_count; k++) {
		fputs(k > 0 ? ", " : "", out);
		json_string(out, j.reasons[k]);
	}
	fputs("]}", out);
}

const char *source_name(step_source s)
{
	switch (s) {
	case step_source::numeric:
		return "numeric";
	case step_source::files:
		return "files";
	case step_source::dns:
		return "dns";
	case step_source::myhostname:
		return "myhostname";
	case step_source::resolve:
		return "resolve";
	case step_source::other:
		return "nsswitch";
	case step_source::config:
		return "config";
	case step_source::sort:
		return "sort";
	}
	return "?";
}

// A reply as the library read it: its code, its flags, where it came from,
// and each record of its answer with what the library did with it.
void json_reply(FILE *out, const replay &rp, const replay_step &s)
{
	static const struct {
		int byte;
		unsigned char bit;
		const char *name;
	} flags[] = {{0, 0x80, "qr"}, {0, 0x04, "aa"}, {0, 0x02, "tc"}, {0, 0x01, "rd"},
	             {1, 0x80, "ra"}, {1, 0x20, "ad"}, {1, 0x10, "cd"}};
	fprintf(out, ", \"rcode\": %d, \"flags\": \"", s.header[1] & 0x0f);
	bool any = false;
	for (const auto &f : flags)
		if ((s.header[f.byte] & f.bit) != 0) {
			fprintf(out, "%s%s", any ? " " : "", f.name);
			any = true;
		}
	fputs("\", \"from\": ", out);
	json_string(out, s.from);
	fputs(", \"records\": [", out);
	for (int k = 0; k < s.record_count; k++) {
		const reply_record &rec = rp.records[s.first_record + k];
		char type[16];
		wire::type_text(rec.r.type, type, sizeof type);
		fputs(k == 0 ? "{\"owner\": " : ", {\"owner\": ", out);
		json_string(out, rec.r.owner);
		fprintf(out, ", \"type\": \"%s\", \"data\": ", type);
		json_string(out, rec.r.data);
		fputs(", \"fate\": ", out);
		json_string(out, fate_words(rec.fate));
		fputc('}', out);
	}
	fputc(']', out);
}

void json_step(FILE *out, const replay &rp, const replay_step &s, bool first)
{
	fprintf(out, "%s\n      {\"source\": \"%s\"", first ? "" : ",", source_name(s.source));
	if (s.source == step_source::dns && s.server >= 0) {
		char name[4 * sizeof s.name];
		wire::presentation(s.name, name, sizeof name);
		fputs(", \"server\": ", out);
		json_string(out, rp.servers[s.server].text);
		fprintf(out, ", \"transport\": \"%s\", \"edns\": %d, \"type\": \"%s\", \"name\": ",
		        s.tcp ? "tcp" : "udp", s.edns, s.type == wire::type_a ? "A" : "AAAA");
		json_string(out, name);
		fputs(", \"answer\": ", out);
		json_string(out, reply_words(s.reply));
		fprintf(out, ", \"addresses\": %d, \"ms\": %d, \"waited_ms\": %d, \"taken\": %s", s.addresses, s.ms,
		        s.waited_ms, s.taken ? "true" : "false");
		if (s.replied)
			json_reply(out, rp, s);
	}
	if (s.line > 0)
		fprintf(out, ", \"line\": %d", s.line);
	fprintf(out, ", \"event\": \"%s\", \"also\": [", event_name(s.event));
	for (int k = 0; k < s.also_count; k++)
		fprintf(out, "%s\"%s\"", k == 0 ? "" : ", ", event_name(s.also[k]));
	fputs("], \"says\": ", out);
	json_string(out, s.text);
	fputc('}', out);
}

// The replay: each case as the library walks it, and what it predicts
// beside what the report shows.
const char *learnt_name(learnt_by by)
{
	switch (by) {
	case learnt_by::library:
		return "library";
	case learnt_by::answers:
		return "answers";
	case learnt_by::report:
		return "report";
	case learnt_by::assumed:
		break;
	}
	return "assumed";
}

void json_mechanism(FILE *out, const case_mechanism &m)
{
	fputs(", \"decisive\": ", out);
	json_string(out, m.decisive);
	fprintf(out, ", \"decisive_step\": %d, \"because\": [", m.step);
	for (int k = 0; k < m.because_count; k++) {
		fprintf(out, "%s{\"kind\": \"%s\", \"says\": ", k == 0 ? "" : ", ", link_name(m.because[k].kind));
		json_string(out, m.because[k].text);
		fputc('}', out);
	}
	fputs("], \"marks\": [", out);
	for (int k = 0, shown = 0; k < mark_count; k++)
		if (has_mark(m, static_cast<mark>(k)))
			fprintf(out, "%s\"%s\"", shown++ == 0 ? "" : ", ", mark_name(static_cast<mark>(k)));
	fputc(']', out);
}

void json_replay(FILE *out, const explanation &x)
{
	const report &r = *x.r;
	const replay &rp = x.h->rp;
	const char *version = x.version;
	fprintf(out, ",\n  \"replay\": {\"library\": \"%s\", \"version\": \"%s\", \"version_known\": %s, "
	             "\"version_by\": \"%s\", \"elapsed_ms\": %d},\n  \"cases\": [",
	        rp.lib.glibc ? "glibc" : "musl", version, rp.lib.known ? "true" : "false", learnt_name(rp.lib.by),
	        rp.elapsed_ms);
	for (int i = 0; i < case_count; i++) {
		const case_result &c = r.cases[i];
		const case_replay &p = rp.cases[i];
		fprintf(out, "%s\n    {\"title\": ", i == 0 ? "" : ",");
		json_string(out, cases[i].title);
		fprintf(out, ", \"reported\": {\"code\": %d, \"list\": ", c.failed ? c.code : 0);
		json_string(out, c.failed ? "" : c.list);
		fprintf(out, "}, \"predicted\": {\"code\": %d, \"list\": ", p.code);
		json_string(out, p.list);
		fprintf(out, ", \"wait_ms\": %d}, \"agrees\": %s, \"replayed\": %s, \"dies\": %s, \"why\": ",
		        p.wait_ms, p.agrees ? "true" : "false", p.replayed ? "true" : "false", p.dies ? "true" : "false");
		json_string(out, p.why);
		json_mechanism(out, x.mechanisms[i]);
		fputs(", \"steps\": [", out);
		for (int k = 0; k < p.step_count; k++)
			json_step(out, rp, rp.steps[p.first_step + k], k == 0);
		fputs("]}", out);
	}
	fputc(']', out);
}

void json_evidence(FILE *out, const explanation &x)
{
	const evidence &e = x.h->e;
	fputs(",\n  \"facts\": {", out);
	for (int f = 0; f < fact_count; f++) {
		fprintf(out, "%s\n    ", f == 0 ? "" : ",");
		json_string(out, fact_name(static_cast<fact>(f)));
		fprintf(out, ": {\"holds\": %s, \"says\": ", json_truth(e.facts[f].is));
		json_string(out, fact_says(static_cast<fact>(f)));
		fputs(", \"found\": ", out);
		json_string(out, e.facts[f].text);
		fputc('}', out);
	}
	fputs("},\n  \"queries\": [", out);
	for (int i = 0; i < e.query_count; i++) {
		const dns_query &q = e.queries[i];
		fprintf(out, "%s\n    {\"server\": ", i == 0 ? "" : ",");
		json_string(out, e.servers[q.server].text);
		fprintf(out, ", \"read\": %s, \"purpose\": \"%s\", \"transport\": \"%s\", \"type\": \"%s\", \"name\": ",
		        e.servers[q.server].read ? "true" : "false", purpose_name(q.why), q.tcp ? "tcp" : "udp",
		        q.type == ns_t_a ? "A" : "AAAA");
		json_string(out, q.qname);
		fputs(", \"answer\": ", out);
		json_string(out, reply_words(q.reply));
		fputs(", \"from\": ", out);
		json_string(out, q.from);
		fprintf(out, ", \"addresses\": %d, \"ms\": %d}", q.answer.addresses, q.ms);
	}
	fputs("],\n  \"waits\": [", out);
	for (int w = 0; w < x.wait_count; w++) {
		const replay_step &s = x.h->rp.steps[x.waits[w]];
		fprintf(out, "%s\n    {\"server\": ", w == 0 ? "" : ",");
		json_string(out, x.h->rp.servers[s.server].text);
		fprintf(out, ", \"transport\": \"%s\", \"type\": \"%s\", \"name\": ", s.tcp ? "tcp" : "udp",
		        s.type == wire::type_a ? "A" : "AAAA");
		json_string(out, s.name);
		fprintf(out, ", \"waited_ms\": %d}", s.waited_ms);
	}
	fprintf(out, "],\n  \"wait_ms\": %d, \"elapsed_ms\": %d", e.wait_ms, e.elapsed_ms);
}

void json_body(FILE *out, const explanation &x)
{
	const report &r = *x.r;
	const origin o = x.o;
	const judged *fit = x.fit;
	const int n = x.n;
	fputs("{\n  \"library\": ", out);
	json_string(out, library_name(o));
	fprintf(out, ",\n  \"here\": %s,\n  \"runtime\": ", x.here ? "true" : "false");
	if (x.runtime != nullptr)
		json_string(out, x.runtime);
	else
		fputs("null", out);
	fputs(",\n  \"marked\": [", out);
	bool first = true;
	for (int i = 0; i < case_count; i++) {
		if (!r.cases[i].crossed)
			continue;
		char words[list_size + message_size];
		case_words(r.cases[i], words, sizeof words);
		fputs(first ? "\n    {\"case\": " : ",\n    {\"case\": ", out);
		json_string(out, cases[i].title);
		fputs(", \"shows\": ", out);
		json_string(out, words);
		fprintf(out, ", \"fault\": %s}", r.cases[i].fault ? "true" : "false");
		first = false;
	}
	fputs("],\n  \"causes\": [", out);
	first = true;
	constexpr bool notes_last[] = {false, true};
	for (bool harmless : notes_last)
		for (int k = 0; k < n; k++)
			if (fit[k].c->harmless == harmless) {
				json_cause(out, fit[k], x.here, first);
				first = false;
			}
	fputs("],\n  \"unexplained\": [", out);
	first = true;
	for (int i = 0; i < case_count; i++) {
		if (x.cases[i] != standing::unexplained)
			continue;
		fputs(first ? "" : ", ", out);
		json_string(out, cases[i].title);
		first = false;
	}
	fputs("],\n  \"no_named_cause\": [", out);
	first = true;
	for (int i = 0; i < case_count; i++) {
		if (x.cases[i] != standing::told)
			continue;
		fputs(first ? "" : ", ", out);
		json_string(out, cases[i].title);
		first = false;
	}
	fputs("],\n  \"addresses\": [", out);
	for (int k = 0; k < x.note_count; k++) {
		const address_note &a = x.notes[k];
		fprintf(out, "%s\n    {\"case\": ", k == 0 ? "" : ",");
		json_string(out, cases[a.case_index].title);
		fputs(", \"address\": ", out);
		json_string(out, a.address);
		fputs(", \"kind\": ", out);
		json_string(out, a.kind);
		fputs(", \"source\": ", out);
		json_string(out, a.source);
		fputc('}', out);
	}
	fputc(']', out);
	if (x.here) {
		json_evidence(out, x);
		json_replay(out, x);
	}
	fputs("\n}\n", out);
}

} // namespace

void print_json(FILE *out, const explanation &x)
{
	json_body(out, x);
}

} // namespace diagnosis
