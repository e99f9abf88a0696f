// SPDX-License-Identifier: MIT
// The reader's judgement: the causes of diagnosis/causes that fit a report
// (matched by its marks, its codes and the shape of its lists, since
// addresses differ from machine to machine), and with --here, each judged
// by this machine's evidence and the replay of the report's cases.

#include "explain.h"
#include "judging.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "text.h"

namespace diagnosis {

// Whether the report has a case for the cause; one that it has none for
// the evidence of the machine alone finds.
bool in_report(const cause &c)
{
	return c.shows[0].cases[0] != nullptr;
}

namespace {

struct message {
	library lib;
	int code;
	const char *text;
};

constexpr message messages[] = {
	{library::glibc, -2, "Name or service not known"},
	{library::glibc, -3, "Temporary failure in name resolution"},
	{library::glibc, -5, "No address associated with hostname"},
	{library::musl, -2, "Name does not resolve"},
	{library::musl, -3, "Try again"},
	{library::musl, -5, "Name has no usable address"},
};

origin origin_of(const report &r)
{
	origin o = {library::unknown, false};
	for (const case_result &c : r.cases) {
		if (!c.failed)
			continue;
		for (const message &m : messages) {
			if (m.code != c.code || strcmp(m.text, c.message) != 0)
				continue;
			o.lib = o.lib == library::unknown || o.lib == m.lib ? m.lib : library::both;
			o.after_musl_1_2_3 |= m.lib == library::musl && m.code == -5;
		}
	}
	return o;
}

// Whether a resolver of a cause can be the program's that printed the
// report.  The way it resolves, through systemd-resolved or not, the report
// cannot tell: the checks and the evidence do.
bool resolver_holds(const resolver &r, origin o)
{
	const bool glibc = strcmp(r.lib, "glibc") == 0;
	if ((o.lib == library::glibc && !glibc) || (o.lib == library::musl && glibc))
		return false;
	return glibc || !o.after_musl_1_2_3 || strcmp(r.version, "1.2.3") != 0;
}

bool holds_for(const cause &c, origin o)
{
	for (const resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (resolver_holds(r, o))
			return true;
	}
	return false;
}

// Whether each resolver of the cause that can have printed the report goes
// through systemd-resolved.
bool needs_resolved(const cause &c, origin o)
{
	for (const resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (resolver_holds(r, o) && r.path[0] == '\0')
			return false;
	}
	return true;
}

int case_total(const cause &c)
{
	int n = 0;
	for (const condition &cond : c.shows)
		for (int k = 0; cond.cases[k] != nullptr; k++)
			n++;
	return n;
}

// Whether a goes before b: a case of b first, then whichever asks more of
// the report; else the order of the causes' file.
bool before(const cause &a, const cause &b)
{
	if (narrows(a, b) || narrows(b, a))
		return narrows(a, b);
	return case_total(a) > case_total(b);
}

// The causes that fit the report, most specific first, into fit; returns
// how many.  Most machines run no systemd-resolved: the causes that need
// it come after the others, unless the report shows resolved's marks, a
// note that it alone makes.
int fitting_causes(const report &r, origin o, const cause **fit)
{
	int n = 0;
	for (int i = 0; i < cause_count; i++) {
		const cause &c = causes[i];
		if (!in_report(c) || !holds_for(c, o) || !shows(c, r))
			continue;
		int at = n++;
		for (; at > 0 && before(c, *fit[at - 1]); at--)
			fit[at] = fit[at - 1];
		fit[at] = &c;
	}
	for (int k = 0; k < n; k++)
		if (fit[k]->harmless && needs_resolved(*fit[k], o))
			return n;
	const cause *plain_first[max_causes];
	int m = 0;
	constexpr bool resolved_last[] = {false, true};
	for (bool resolved : resolved_last)
		for (int k = 0; k < n; k++)
			if (needs_resolved(*fit[k], o) == resolved)
				plain_first[m++] = fit[k];
	memcpy(fit, plain_first, sizeof *fit * n);
	return n;
}

bool under_symptom(const cause &c, const char *title)
{
	for (int k = 0; c.shows[0].cases[k] != nullptr; k++)
		if (strcmp(c.shows[0].cases[k], title) == 0)
			return true;
	return false;
}

void add_reason(judged *j, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A reason once: two facts of a cause may rest on the same query.
void add_reason(judged *j, const char *format, ...)
{
	if (j->reason_count == max_reasons)
		return;
	va_list ap;
	va_start(ap, format);
	vsnprintf(j->reasons[j->reason_count], reason_size, format, ap);
	va_end(ap);
	for (int k = 0; k < j->reason_count; k++)
		if (strcmp(j->reasons[k], j->reasons[j->reason_count]) == 0)
			return;
	j->reason_count++;
}

// Whether the machine resolves the way that one of the cause's resolvers
// needs: through resolve (glibc's module) or resolved's stub.
bool way_fits(const cause &c, origin o, const evidence &e, judged *j)
{
	const finding &resolve = e.facts[static_cast<int>(fact::nsswitch_resolve)];
	const finding &stub = e.facts[static_cast<int>(fact::resolv_stub)];
	for (const resolver &r : c.resolvers) {
		if (r.lib == nullptr)
			break;
		if (!resolver_holds(r, o))
			continue;
		if (r.path[0] == '\0' || (strcmp(r.path, "resolve") == 0 && resolve.is == truth::yes) ||
		    (strcmp(r.path, "the stub") == 0 && stub.is == truth::yes))
			return true;
	}
	add_reason(j, "it needs systemd-resolved, which the C library does not resolve through here "
	              "(%s; %s)", resolve.text, stub.text);
	return false;
}

// Judges a cause by the evidence: every fact of its evidence as it says
// confirms it, any found otherwise rules it out, and any not known leaves
// it undecided.
void judge(const evidence &e, origin o, judged *j)
{
	j->reason_count = 0;
	j->lacks_setup = false;
	if (!way_fits(*j->c, o, e, j)) {
		j->v = judgement::ruled_out;
		j->lacks_setup = true;
		return;
	}
	int against = 0, unknown = 0;
	for (int k = 0; k < j->c->evidence_count; k++) {
		const term &t = j->c->evidence[k];
		const finding &f = e.facts[static_cast<int>(t.f)];
		const bool counter = f.is != truth::unknown && (f.is == truth::yes) != t.holds;
		against += counter;
		unknown += f.is == truth::unknown;
		j->lacks_setup |= counter && static_cast<int>(t.f) < static_cast<int>(first_dns_fact);
	}
	j->v = against > 0 ? judgement::ruled_out : unknown > 0 ? judgement::undecided : judgement::confirmed;
	for (int k = 0; k < j->c->evidence_count; k++) {
		const term &t = j->c->evidence[k];
		const finding &f = e.facts[static_cast<int>(t.f)];
		const char *says = fact_says(t.f);
		if (j->v == judgement::confirmed)
			add_reason(j, "%s", f.text);
		else if (j->v == judgement::undecided && f.is == truth::unknown)
			add_reason(j, "%s: not known (%s)", says, f.text);
		else if (j->v == judgement::ruled_out && f.is != truth::unknown && (f.is == truth::yes) != t.holds)
			add_reason(j, "%s: %s (%s)", says, f.is == truth::yes ? "yes" : "no", f.text);
	}
}

// "error code -2", or the list as the report prints it: "'127.0.0.1'".
void outcome_words(bool failed, int code, const char *list, char *out, size_t size)
{
	if (failed)
		snprintf(out, size, "error code %d", code);
	else
		snprintf(out, size, "'%s'", list);
}

// A cause is confirmed only where the replay of each of its cases comes to
// what the report shows: where it does not, the reader's model of the
// library lacks something there, and what it found proves nothing.
void hold_to_replay(const report &r, const replay &rp, judged *j)
{
	if (j->v != judgement::confirmed)
		return;
	for (const condition &cond : j->c->shows) {
		for (int k = 0; cond.cases[k] != nullptr; k++) {
			const int i = case_index(cond.cases[k]);
			if (i < 0 || rp.cases[i].agrees)
				continue;
			const case_replay &p = rp.cases[i];
			char reported[list_size + 16], predicted[list_size + 16];
			outcome_words(r.cases[i].failed, r.cases[i].code, r.cases[i].list, reported, sizeof reported);
			outcome_words(p.code != 0, p.code, p.list, predicted, sizeof predicted);
			j->v = judgement::undecided;
			j->reason_count = 0;
			if (p.replayed)
				add_reason(j, "the replay of %s comes to %s, where the report shows %s: nothing is confirmed "
				              "for it",
				           cases[i].title, predicted, reported);
			else
				add_reason(j, "the replay cannot follow %s (%s): nothing is confirmed for it", cases[i].title,
				           p.why);
			return;
		}
	}
}

bool pattern_holds(const chain_pattern &p, const case_mechanism &m)
{
	for (int k = 0; k < p.count; k++)
		if (has_mark(m, p.terms[k].m) != p.terms[k].holds)
			return false;
	return true;
}

// Where the library heard nothing from the server of a case's deciding
// step, what the reader's probe heard there, which the library's socket
// cannot show: a closed port, no route, a reply from another address.
void add_probe_link(const evidence &e, const replay &rp, case_mechanism *m)
{
	if (m->step < 0 || m->because_count == max_links)
		return;
	const replay_step &s = rp.steps[m->step];
	if (s.source != step_source::dns || s.server < 0 || (s.reply != reply_kind::timeout && s.reply != reply_kind::late))
		return;
	for (int i = 0; i < e.query_count; i++) {
		const dns_query &q = e.queries[i];
		if (q.why != purpose::probe || q.server != s.server || q.type != s.type || q.tcp)
			continue;
		const char *lib = rp.lib.glibc ? "glibc" : "musl";
		// First among the inputs: it says why nothing came.
		memmove(&m->because[1], &m->because[0], sizeof m->because[0] * static_cast<size_t>(m->because_count));
		char *text = m->because[0].text;
		if (q.from[0] != '\0')
			snprintf(text, link_size, "%s does answer, in %d ms, but from %s, another address than the one asked: "
			         "%s takes no such reply", e.servers[q.server].text, q.from_ms, q.from, lib);
		else if (q.reply == reply_kind::refused_conn)
			snprintf(text, link_size, "nothing listens at %s port 53: the kernel refused the reader's probe%s",
			         e.servers[q.server].text,
			         rp.lib.glibc ? "" : ", which musl's unconnected socket never hears of, and so waits out its time-out");
		else if (q.reply == reply_kind::unreachable)
			snprintf(text, link_size, "there is no route to %s: the kernel said so to the reader's probe",
			         e.servers[q.server].text);
		else if (q.reply != reply_kind::timeout && q.reply != reply_kind::late)
			snprintf(text, link_size, "the reader's probe of %s got %s in %d ms, where %s heard nothing in time",
			         e.servers[q.server].text, reply_words(q.reply), q.ms, lib);
		else {
			memmove(&m->because[0], &m->because[1], sizeof m->because[0] * static_cast<size_t>(m->because_count));
			return;
		}
		m->because[0].kind = link_kind::reply;
		m->because_count++;
		if (q.reply == reply_kind::refused_conn || q.reply == reply_kind::unreachable)
			m->marks |= 1UL << static_cast<int>(mark::nothing_listens);
		return;
	}
}

// A confirmed cause holds only where the replay's decisive chain of each
// case of its symptom shows one of its patterns: else the facts that
// confirm it are not what decided the case.
void hold_to_mechanism(const explanation &x, judged *j)
{
	if (j->v != judgement::confirmed || j->c->decides_count == 0)
		return;
	const condition &symptom = j->c->shows[0];
	for (int k = 0; symptom.cases[k] != nullptr; k++) {
		const int i = case_index(symptom.cases[k]);
		if (i < 0)
			continue;
		const case_mechanism &m = x.mechanisms[i];
		bool fits = false;
		for (int p = 0; p < j->c->decides_count && !fits; p++)
			fits = pattern_holds(j->c->decides[p], m);
		if (fits)
			continue;
		j->v = judgement::ruled_out;
		j->lacks_setup = false;
		j->reason_count = 0;
		add_reason(j, "what decided %s here is not this cause: %s", cases[i].title, m.decisive);
		return;
	}
}

// Adds to fit, after its n, the causes that the report has no case for and
// the evidence confirms; returns how many fit holds now.
int add_found_beside(const evidence &e, origin o, judged *fit, int n)
{
	for (int i = 0; i < cause_count && n < max_causes; i++) {
		const cause &c = causes[i];
		if (in_report(c) || !holds_for(c, o))
			continue;
		fit[n] = {&c, judgement::undecided, group::found_beside, {}, 0, false, nullptr};
		judge(e, o, &fit[n]);
		n += fit[n].v == judgement::confirmed;
	}
	return n;
}

// A confirmed cause that a confirmed one narrows is set aside: the
// narrower one is what holds.  Then the order: confirmed, ruled out,
// undecided, each as the report ranked them.
void settle(judged *all, int n)
{
	for (int a = 0; a < n; a++) {
		for (int b = 0; b < n; b++) {
			if (all[a].v != judgement::confirmed || all[b].v != judgement::confirmed ||
			    !narrows(*all[a].c, *all[b].c))
				continue;
			all[b].v = judgement::ruled_out;
			all[b].lacks_setup = false;
			all[b].reason_count = 0;
			add_reason(&all[b], "%s, a case of it, is confirmed", all[a].c->name);
		}
	}
	// In place, keeping each group's order: judged are too big to copy
	// twice over.
	int k = 0;
	constexpr judgement order[] = {judgement::confirmed, judgement::ruled_out, judgement::undecided};
	for (judgement v : order)
		for (int i = k; i < n; i++) {
			if (all[i].v != v)
				continue;
			judged held = all[i];
			memmove(&all[k + 1], &all[k], sizeof *all * static_cast<size_t>(i - k));
			all[k++] = held;
		}
}

} // namespace

namespace {

// Whether case i is a ✗ that no cause of fit explains: a resolver's
// answer, not a fault of resolve_host, whose symptom no cause is filed
// under, or none that the evidence leaves standing.
bool orphaned(const report &r, int i, const judged *fit, int n)
{
	const case_result &c = r.cases[i];
	if (!c.crossed || c.fault)
		return false;
	for (int k = 0; k < n; k++)
		if (fit[k].v != judgement::ruled_out && under_symptom(*fit[k].c, cases[i].title))
			return false;
	return true;
}

group group_of(const judged &j, bool here)
{
	if (j.c->harmless)
		return j.v != judgement::ruled_out ? group::note : group::unsaid;
	if (!in_report(*j.c))
		return group::found_beside;
	if (!here)
		return group::fits;
	switch (j.v) {
	case judgement::confirmed:
		return group::confirmed;
	case judgement::ruled_out:
		return j.lacks_setup ? group::lacks_setup : group::ruled_out;
	case judgement::undecided:
		break;
	}
	return group::undecided;
}

standing standing_of(const explanation &x, int i)
{
	const case_result &c = x.r->cases[i];
	if (c.fault)
		return standing::fault;
	if (!c.crossed)
		return standing::ticked;
	if (!orphaned(*x.r, i, x.fit, x.n))
		return standing::named;
	return x.here && x.h->rp.cases[i].agrees && x.mechanisms[i].step >= 0 ? standing::told : standing::unexplained;
}

// A case worth its trace: marked ✗, a fault, a wait a user feels, or a
// replay that does not come to what the report shows.
bool worth_tracing(const case_result &c, const case_replay &p)
{
	return c.crossed || c.fault || p.wait_ms >= 500 || !p.agrees;
}

// Whether a wait like step i's, of its server, type and name, came before:
// each is said once.
bool waited_before(const replay &rp, int i)
{
	const replay_step &s = rp.steps[i];
	for (int k = 0; k < i; k++) {
		const replay_step &o = rp.steps[k];
		if (waits_on(rp, k) && o.server == s.server && o.type == s.type && o.tcp == s.tcp &&
		    strcasecmp(o.name, s.name) == 0)
			return true;
	}
	return false;
}

// A library's version as the reader holds it: "2.36", "1.2.3", "1.2.4 or
// later".
void version_words(const library_version &v, char *out, size_t size)
{
	if (v.glibc)
		snprintf(out, size, "%d.%d", v.major, v.minor);
	else
		snprintf(out, size, "%d.%d.%d%s", v.major, v.minor, v.patch, v.or_later ? " or later" : "");
}

// The groups, the cases' standing and the counts that the words turn on.
void sort_out(explanation *x)
{
	tally &t = x->t;
	t = {};
	for (int k = 0; k < x->n; k++) {
		judged &j = x->fit[k];
		j.g = group_of(j, x->here);
		t.causes += !j.c->harmless && in_report(*j.c);
		t.confirmed += j.g == group::confirmed;
		t.in_report += in_report(*j.c);
		t.lacking += j.g == group::lacks_setup;
	}
	for (int i = 0; i < case_count; i++) {
		x->cases[i] = standing_of(*x, i);
		t.crossed += x->r->cases[i].crossed;
		t.faults += x->cases[i] == standing::fault;
		t.told += x->cases[i] == standing::told;
		t.unexplained += x->cases[i] == standing::unexplained;
		x->traced[i] = x->here && worth_tracing(x->r->cases[i], x->h->rp.cases[i]);
		t.traced |= x->traced[i];
	}
	x->wait_count = 0;
	for (int i = 0; x->here && i < x->h->rp.step_count; i++)
		if (waits_on(x->h->rp, i) && !waited_before(x->h->rp, i))
			x->waits[x->wait_count++] = i;
	x->version[0] = '\0';
	if (x->here)
		version_words(x->h->rp.lib, x->version, sizeof x->version);
}

// Appends text to a list apart by spaces, shown, while it fits whole.
void add_word(char *list, size_t size, const char *text)
{
	char word[4 * setup_size];
	shown(text, word, sizeof word);
	const size_t len = strlen(list), gap = len > 0 ? 1 : 0, wlen = strlen(word);
	if (len + gap + wlen >= size)
		return;
	if (gap > 0)
		list[len] = ' ';
	memcpy(list + len + gap, word, wlen + 1);
}

// The servers and search domains that the library reads, its default
// server among them where it read none.
void setup_of(const resolv_conf &rc, judged_setup *s)
{
	for (int i = 0; i < rc.server_count; i++)
		add_word(s->servers, sizeof s->servers, rc.servers[i].text);
	for (int i = 0; i < rc.search_count; i++)
		add_word(s->search, sizeof s->search, rc.search[i]);
}

// What the report came to: the worst of a fault, a ✗ that no cause
// explains and no replay tells, one that the replay tells and no cause
// names, the causes confirmed here, those left undecided, or, from the
// report alone, those that fit.
verdict verdict_of(const explanation &x)
{
	const tally &t = x.t;
	verdict v{};
	if (t.faults > 0 || t.unexplained > 0 || t.told > 0) {
		v.kind = t.faults > 0 ? verdict_kind::fault : t.unexplained > 0 ? verdict_kind::unexplained : verdict_kind::told;
		const standing which = t.unexplained > 0 ? standing::unexplained : standing::told;
		for (int i = 0; i < case_count; i++)
			v.cases[i] = x.cases[i] == which;
		return v;
	}
	const auto add = [&](group g) {
		for (int k = 0; k < x.n && v.cause_count < max_verdict_causes; k++)
			if (x.fit[k].g == g)
				v.causes[v.cause_count++] = x.fit[k].c;
	};
	if (!x.here) {
		add(group::fits);
		v.kind = verdict_kind::fits;
	} else {
		add(group::confirmed);
		add(group::found_beside);
		v.kind = verdict_kind::confirmed;
		if (v.cause_count == 0) {
			add(group::undecided);
			v.kind = verdict_kind::undecided;
		}
	}
	if (v.cause_count == 0)
		v.kind = verdict_kind::nothing;
	return v;
}

// Gathers this machine's evidence into x and judges the causes of x->fit
// by it, adding what the report has no case for.
void judge_here(const report &r, explanation *x)
{
#ifdef __GLIBC__
	const bool own_glibc = true;
#else
	const bool own_glibc = false;
#endif
	const origin o = x->o;
	const bool glibc = o.lib == library::glibc || (o.lib != library::musl && own_glibc);
	// The files read once, as the library reads them; the survey's
	// queries served while the replay waits.
	const library_version lib = version_of(o, glibc);
	read_machine(lib, &x->h->machines[0]);
	gather_start(r, glibc, x->h->machines[0], &x->h->e);
	replay_as_the_report(r, lib, x);
	gather_finish(r, x->h->rp, &x->h->e);
	for (int i = 0; i < case_count; i++) {
		mechanism_of(r, x->h->rp, x->h->machines[x->h->kept], i, &x->mechanisms[i]);
		add_probe_link(x->h->e, x->h->rp, &x->mechanisms[i]);
	}
	for (int k = 0; k < x->n; k++) {
		judge(x->h->e, o, &x->fit[k]);
		hold_to_replay(r, x->h->rp, &x->fit[k]);
		hold_to_mechanism(*x, &x->fit[k]);
	}
	x->n = add_found_beside(x->h->e, o, x->fit, x->n);
	settle(x->fit, x->n);
}
} // namespace

// Where the evidence finds a pod or a container, each cause's remedy of
// that runtime, a pod's where it has one, else a container's.
void runtime_remedies(const evidence &e, explanation *x)
{
	const bool pod = e.facts[static_cast<int>(fact::in_pod)].is == truth::yes;
	const bool container = e.facts[static_cast<int>(fact::in_container)].is == truth::yes;
	x->runtime = pod ? "pod" : container ? "container" : nullptr;
	for (int k = 0; k < x->n && x->runtime != nullptr; k++) {
		const cause &c = *x->fit[k].c;
		const char *remedy = pod && c.in_pod[0] != '\0' ? c.in_pod : c.in_container;
		x->fit[k].runtime_remedy = remedy[0] != '\0' ? remedy : nullptr;
	}
}

void judge_report(const report &r, const explain_options &options, here_reading *here, explanation *x)
{
	x->r = &r;
	x->h = options.here ? here : nullptr;
	x->o = origin_of(r);
	x->here = x->h != nullptr;
	const cause *fitting[max_causes];
	x->n = fitting_causes(r, x->o, fitting);
	for (int k = 0; k < x->n; k++)
		x->fit[k] = {fitting[k], judgement::undecided, group::fits, {}, 0, false, nullptr};
	memset(x->mechanisms, 0, sizeof x->mechanisms);
	for (case_mechanism &m : x->mechanisms)
		m.step = -1;
	x->runtime = nullptr;
	if (x->here) {
		judge_here(r, x);
		runtime_remedies(x->h->e, x);
	}
	note_addresses(r, x);
	sort_out(x);
	x->v = verdict_of(*x);
	if (x->here)
		setup_of(x->h->machines[x->h->kept].rc, &x->v.setup);
}

int explain(FILE *out, const report &r, explain_options options, verdict *v)
{
	explanation *x = static_cast<explanation *>(calloc(1, sizeof *x));
	here_reading *here = options.here ? static_cast<here_reading *>(calloc(1, sizeof *here)) : nullptr;
	int status = not_a_report;
	if (x == nullptr || (options.here && here == nullptr)) {
		fprintf(stderr, "explain_resolver_report: no memory to judge the report in\n");
	} else {
		judge_report(r, options, here, x);
		if (v != nullptr)
			*v = x->v;
		if (out != nullptr && options.json)
			print_json(out, *x);
		else if (out != nullptr)
			print_text(out, *x);
		// As the summary of many has it: anything but nothing to explain is
		// something wrong, explained or not.
		status = x->v.kind == verdict_kind::nothing ? nothing_wrong : something_wrong;
	}
	free(here);
	free(x);
	return status;
}

bool read_whole(const char *text, size_t size, report *r, FILE *err)
{
	parse_error why{};
	if (parse_report(text, size, r, &why))
		return true;
	fprintf(err, "explain_resolver_report: not a whole report of test_resolve_host: line %d: %s\n",
	        why.line, why.what);
	return false;
}

int explain_report(const char *text, size_t size, FILE *out, FILE *err, explain_options options)
{
	report r;
	if (!read_whole(text, size, &r, err))
		return not_a_report;
	return explain(out, r, options);
}

} // namespace diagnosis
