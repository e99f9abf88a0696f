// SPDX-License-Identifier: MIT
// The verdicts of many reports, grouped and summed up.  Groups are printed
// in a fixed order, the largest first, their names in natural order, so
// that the summary of a stream is the same however its sources' lines were
// interleaved.

#include "summary.h"

#include <stdlib.h>
#include <string.h>

#include "conf_reading.h"
#include "explain.h"
#include "logs.h"
#include "text.h"

namespace diagnosis {

namespace {

// Turns verdicts into the words of a record's line and back, and sums up many of them in one
// static store, sum. sum_up and sum_broken fill the store; a source's kind and its verdict's words
// together choose the group that it is counted in. Names go to a fixed arena and are referred to
// by offset, while the counts go on past its room. The printers sort arrays of indices and leave
// the store as it is, so both can run on the same sums. clear_summary has to run before another
// stream is summed up.
struct kind_words {
	verdict_kind kind;
	const char *head; // of a record's verdict line
	const char *json;
};

constexpr kind_words kinds[] = {
	{verdict_kind::fault, "a fault of resolve_host", "fault"},
	{verdict_kind::unexplained, "unexplained: ", "unexplained"},
	{verdict_kind::told, "no named cause: ", "no named cause"},
	{verdict_kind::confirmed, "confirmed: ", "confirmed"},
	{verdict_kind::undecided, "undecided: ", "undecided"},
	{verdict_kind::fits, "fits: ", "fits"},
	{verdict_kind::nothing, "nothing to explain", "nothing to explain"},
};

const kind_words &words_of(verdict_kind k)
{
	for (const kind_words &w : kinds)
		if (w.kind == k)
			return w;
	return kinds[0];
}

// These kinds keep their list in causes; unexplained keeps its own in cases, and the other two
// have none.
bool names_causes(verdict_kind k)
{
	return k == verdict_kind::confirmed || k == verdict_kind::undecided || k == verdict_kind::fits;
}

bool names_cases(verdict_kind k)
{
	return k == verdict_kind::unexplained || k == verdict_kind::told;
}

const cause *cause_named(const char *name)
{
	for (int i = 0; i < cause_count; i++)
		if (strcmp(causes[i].name, name) == 0)
			return &causes[i];
	return nullptr;
}

} // namespace

void format_verdict(const verdict &v, char *text, size_t size)
{
	size_t len = static_cast<size_t>(snprintf(text, size, "%s", words_of(v.kind).head));
	const char *sep = "";
	for (int k = 0; names_causes(v.kind) && k < v.cause_count && len < size; k++, sep = ", ")
		len += static_cast<size_t>(snprintf(text + len, size - len, "%s%s", sep, v.causes[k]->name));
	for (int i = 0; names_cases(v.kind) && i < case_count && len < size; i++) {
		if (!v.cases[i])
			continue;
		len += static_cast<size_t>(snprintf(text + len, size - len, "%s%s", sep, diagnosis::cases[i].title));
		sep = ", ";
	}
}

bool parse_verdict(const char *text, verdict *v)
{
	memset(v, 0, sizeof *v);
	const kind_words *w = nullptr;
	for (const kind_words &k : kinds)
		if (strncmp(text, k.head, strlen(k.head)) == 0)
			w = &k;
	if (w == nullptr)
		return false;
	v->kind = w->kind;
	const char *at = text + strlen(w->head);
	if (!names_causes(v->kind) && !names_cases(v->kind))
		return *at == '\0';
	while (*at != '\0') {
		const char *comma = strstr(at, ", ");
		const size_t len = comma != nullptr ? static_cast<size_t>(comma - at) : strlen(at);
		char item[verdict_size];
		if (len >= sizeof item)
			return false;
		memcpy(item, at, len);
		item[len] = '\0';
		// Each cause and case once: a verdict that names one twice was
		// written by no reader.
		if (names_causes(v->kind)) {
			const cause *c = cause_named(item);
			if (c == nullptr || v->cause_count == max_verdict_causes)
				return false;
			for (int k = 0; k < v->cause_count; k++)
				if (v->causes[k] == c)
					return false;
			v->causes[v->cause_count++] = c;
		} else {
			const int i = case_index(item);
			if (i < 0 || v->cases[i])
				return false;
			v->cases[i] = true;
		}
		at += len;
		if (comma != nullptr && *(at += 2) == '\0')
			return false;
	}
	bool any_case = false;
	for (int i = 0; i < case_count; i++)
		any_case |= v->cases[i];
	return names_causes(v->kind) ? v->cause_count > 0 : any_case;
}

bool verdict_fits(const verdict &v, const report &r)
{
	bool crossed = false, fault = false;
	for (int i = 0; i < case_count; i++) {
		crossed |= r.cases[i].crossed;
		fault |= r.cases[i].fault;
		if (names_cases(v.kind) && v.cases[i] && !r.cases[i].crossed)
			return false;
	}
	for (int k = 0; names_causes(v.kind) && k < v.cause_count; k++)
		if (!shows(*v.causes[k], r))
			return false;
	return v.kind == verdict_kind::fault ? fault : v.kind == verdict_kind::nothing ? !crossed : true;
}

namespace {

// The most groups, and the names that are kept: more than the kinds of
// source times the verdicts that a cluster's reports come to, and the
// names of thousands of nodes.
constexpr int max_groups = 256;
constexpr int max_entries = 16384;
constexpr size_t arena_size = 2 * 1024 * 1024;
// The width that a group's line is folded to; --json lists every name.
constexpr size_t columns = 80;
// A place in the arena for no text.
constexpr size_t none = static_cast<size_t>(-1);

// The setups that a group keeps, each with how many of its sources were
// judged with it, and those that it prints, the most sources first: past
// them, sources are counted as of other setups.  Past max_setups, which
// are kept follows the stream's order.
constexpr int max_setups = 16, shown_setups = 4;

struct kept_setup {
	size_t servers, search;
	int count;
};

struct group {
	source_kind kind;
	verdict v;
	char words[verdict_size];
	int count;
	kept_setup setups[max_setups];
	int setup_count;
	int other_setups; // sources past max_setups
};

// A name kept, with its node and pod (none where it has none), or a
// broken source and why (group -1).
struct entry {
	int group;
	size_t name;
	size_t why;
	size_t node, pod;
};

struct sums {
	group groups[max_groups];
	int group_count;
	entry entries[max_entries];
	int entry_count;
	char arena[arena_size];
	size_t arena_used;
	int reports;
	int broken;
	int aged;                  // sources whose last line's time is known
	double newest, oldest;     // of them, the ages of their last lines
};

// Static because it is far too big for a stack; it starts zeroed, which is an empty summary.
sums sum;

// Keeps text in the arena; returns its place, or arena_size where there
// is no room.
size_t keep(const char *text)
{
	const size_t len = strlen(text) + 1;
	// arena_used never passes arena_size, so the subtraction cannot wrap. A text takes at least
	// its terminator's byte, so a real offset is always below arena_size, which leaves that value
	// free to mean no room.
	if (len > arena_size - sum.arena_used)
		return arena_size;
	memcpy(sum.arena + sum.arena_used, text, len);
	sum.arena_used += len;
	return sum.arena_used - len;
}

// Keeps a name of group g, where there is room; past it, the name is
// counted alone.
void add_entry(int g, const source_names &names, const char *why)
{
	if (sum.entry_count == max_entries)
		return;
	const size_t n = keep(names.name), w = why != nullptr ? keep(why) : 0;
	const size_t node = names.node[0] != '\0' ? keep(names.node) : none;
	const size_t pod = names.pod[0] != '\0' ? keep(names.pod) : none;
	if (n == arena_size || w == arena_size || node == arena_size || pod == arena_size)
		return;
	sum.entries[sum.entry_count++] = {g, n, w, node, pod};
}

int group_of(source_kind kind, const verdict &v)
{
	char words[verdict_size];
	format_verdict(v, words, sizeof words);
	for (int g = 0; g < sum.group_count; g++)
		if (sum.groups[g].kind == kind && strcmp(sum.groups[g].words, words) == 0)
			return g;
	if (sum.group_count == max_groups)
		return -1;
	group &g = sum.groups[sum.group_count];
	g = {};
	g.kind = kind;
	g.v = v;
	memcpy(g.words, words, sizeof words);
	return sum.group_count++;
}

// The order of a group's setups: the most sources first, then by their
// words, whatever order the sources came in.
bool before(const kept_setup &x, const kept_setup &y)
{
	if (x.count != y.count)
		return x.count > y.count;
	const int c = strcmp(sum.arena + x.servers, sum.arena + y.servers);
	return c != 0 ? c < 0 : strcmp(sum.arena + x.search, sum.arena + y.search) < 0;
}

// Counts the setup s under group g, where it was judged with one, and
// keeps the group's setups in their order, for the printers to read.
void add_setup(group *g, const judged_setup &s)
{
	if (s.servers[0] == '\0')
		return;
	int k = 0;
	while (k < g->setup_count && (strcmp(sum.arena + g->setups[k].servers, s.servers) != 0 ||
	                              strcmp(sum.arena + g->setups[k].search, s.search) != 0))
		k++;
	if (k < g->setup_count) {
		g->setups[k].count++;
	} else {
		const size_t servers = g->setup_count < max_setups ? keep(s.servers) : arena_size;
		const size_t search = servers != arena_size ? keep(s.search) : arena_size;
		if (search == arena_size) {
			g->other_setups++;
			return;
		}
		g->setups[g->setup_count++] = {servers, search, 1};
	}
	for (; k > 0 && before(g->setups[k], g->setups[k - 1]); k--) {
		const kept_setup t = g->setups[k];
		g->setups[k] = g->setups[k - 1];
		g->setups[k - 1] = t;
	}
}

} // namespace

void sum_up(source_kind kind, const source_names &names, const verdict &v)
{
	const int g = group_of(kind, v);
	if (g < 0) {
		sum_broken(names.name, "more kinds of verdict than the summary holds");
		return;
	}
	sum.reports++;
	sum.groups[g].count++;
	add_setup(&sum.groups[g], v.setup);
	add_entry(g, names, nullptr);
}

void sum_broken(const char *who, const char *why)
{
	sum.broken++;
	add_entry(-1, {"", "", who}, why);
}

void sum_age(double seconds)
{
	sum.newest = sum.aged == 0 || seconds < sum.newest ? seconds : sum.newest;
	sum.oldest = sum.aged == 0 || seconds > sum.oldest ? seconds : sum.oldest;
	sum.aged++;
}

void format_age(double seconds, char *out, size_t size)
{
	const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
	// Ages are said in whole minutes: the seconds of a log's fetch and of
	// its reading are nothing to tell a node by.
	if (s < 60)
		snprintf(out, size, "under a minute");
	else if (s < 3600)
		snprintf(out, size, "%ld min", s / 60);
	else if (s < 86400)
		snprintf(out, size, "%ld h %ld min", s / 3600, s % 3600 / 60);
	else
		snprintf(out, size, "%ld d %ld h", s / 86400, s % 86400 / 3600);
}

void clear_summary()
{
	sum.group_count = sum.entry_count = sum.reports = sum.broken = sum.aged = 0;
	sum.arena_used = 0;
}

int summary_status()
{
	if (sum.broken > 0)
		return not_a_report;
	for (int g = 0; g < sum.group_count; g++)
		if (sum.groups[g].v.kind != verdict_kind::nothing)
			return something_wrong;
	return nothing_wrong;
}

namespace {

// The groups in the order they are printed: by kind of source, then the
// most sources first, then the verdicts from none to explain to the
// worst, then by their words.
int by_order(const void *a, const void *b)
{
	const group &x = sum.groups[*static_cast<const int *>(a)];
	const group &y = sum.groups[*static_cast<const int *>(b)];
	if (x.kind != y.kind)
		return static_cast<int>(x.kind) - static_cast<int>(y.kind);
	if (x.count != y.count)
		return y.count - x.count;
	if (x.v.kind != y.v.kind)
		return static_cast<int>(y.v.kind) - static_cast<int>(x.v.kind);
	return strcmp(x.words, y.words);
}

// Names in natural order: a run of digits by its number, so that
// ip-10-0-0-2 comes before ip-10-0-0-10.
int natural(const char *x, const char *y)
{
	while (*x != '\0' && *y != '\0') {
		if (!is_digit(*x) || !is_digit(*y)) {
			if (*x != *y)
				return static_cast<unsigned char>(*x) - static_cast<unsigned char>(*y);
			x++, y++;
			continue;
		}
		while (*x == '0' && is_digit(x[1]))
			x++;
		while (*y == '0' && is_digit(y[1]))
			y++;
		size_t nx = 0, ny = 0;
		while (is_digit(x[nx]))
			nx++;
		while (is_digit(y[ny]))
			ny++;
		if (nx != ny)
			return nx < ny ? -1 : 1;
		const int c = strncmp(x, y, nx);
		if (c != 0)
			return c;
		x += nx, y += ny;
	}
	return static_cast<unsigned char>(*x) - static_cast<unsigned char>(*y);
}

int by_name(const void *a, const void *b)
{
	const entry &x = sum.entries[*static_cast<const int *>(a)];
	const entry &y = sum.entries[*static_cast<const int *>(b)];
	const int c = natural(sum.arena + x.name, sum.arena + y.name);
	if (c != 0)
		return c;
	const int d = strcmp(sum.arena + x.name, sum.arena + y.name);
	return d != 0 ? d : strcmp(sum.arena + x.why, sum.arena + y.why);
}

int ordered_groups(int *order)
{
	for (int g = 0; g < sum.group_count; g++)
		order[g] = g;
	qsort(order, sum.group_count, sizeof *order, by_order);
	return sum.group_count;
}

// The entries of group g (-1: the broken), sorted by name.
int entries_of(int g, int *list)
{
	int n = 0;
	for (int e = 0; e < sum.entry_count; e++)
		if (sum.entries[e].group == g)
			list[n++] = e;
	qsort(list, n, sizeof *list, by_name);
	return n;
}

struct source_words {
	source_kind kind;
	const char *json;
	const char *one, *many;
	const char *heading;
};

constexpr source_words sources[] = {
	{source_kind::node, "node", "node", "nodes", "Nodes, each judged on the node, with its own evidence:"},
	{source_kind::pod, "pod", "pod", "pods", "Pods, each judged in the pod, with its own evidence:"},
	{source_kind::pod_log, "pod-log", "pod", "pods",
	 "Pods whose logs hold a report and no record, each judged from its report alone:"},
	{source_kind::other, "other", "report", "reports", "Reports that name no node or pod:"},
};

const source_words &words_of(source_kind k)
{
	for (const source_words &w : sources)
		if (w.kind == k)
			return w;
	return sources[0];
}

// The causes of v, apart by commas, into text.
void causes_text(const verdict &v, char *text, size_t size)
{
	size_t n = 0;
	for (int k = 0; k < v.cause_count && n < size; k++)
		n += static_cast<size_t>(snprintf(text + n, size - n, "%s%s", k == 0 ? "" : ", ", v.causes[k]->name));
}

// A group's verdict in words, into text.
void verdict_text(const group &g, char *text, size_t size)
{
	char causes[verdict_size];
	causes_text(g.v, causes, sizeof causes);
	switch (g.v.kind) {
	case verdict_kind::nothing:
		snprintf(text, size, "nothing to explain");
		break;
	case verdict_kind::confirmed:
		snprintf(text, size, "%s, confirmed%s", causes, g.count == 1 ? "" : " on each");
		break;
	case verdict_kind::undecided:
		snprintf(text, size, "no cause confirmed; not ruled out: %s", causes);
		break;
	case verdict_kind::fits:
		snprintf(text, size, "from the report alone, fits %s", causes);
		break;
	case verdict_kind::unexplained:
	case verdict_kind::told: {
		size_t n = static_cast<size_t>(snprintf(text, size, g.v.kind == verdict_kind::told
		                                                        ? "no named cause of ✗ (the replay tells what decided) "
		                                                        : "no cause explains ✗ "));
		for (int i = 0, m = 0; i < case_count && n < size; i++)
			if (g.v.cases[i])
				n += static_cast<size_t>(
				    snprintf(text + n, size - n, "%s%s", m++ == 0 ? "" : ", ", diagnosis::cases[i].title));
		break;
	}
	case verdict_kind::fault:
		snprintf(text, size, "a check of a list failed, a fault of resolve_host: please report it");
		break;
	}
}

// "N nodes: a, b, and 3 more": the count, then the names, in natural
// order, as many as fit the line's width of columns after used.
void print_names(FILE *out, int g, size_t used)
{
	static int list[max_entries];
	const group &gr = sum.groups[g];
	used += static_cast<size_t>(
	    fprintf(out, "%d %s", gr.count, gr.count == 1 ? words_of(gr.kind).one : words_of(gr.kind).many));
	if (gr.v.kind == verdict_kind::nothing)
		return;
	const int n = entries_of(g, list);
	int shown = 0;
	for (; shown < n; shown++) {
		const char *name = sum.arena + sum.entries[list[shown]].name;
		const int more = gr.count - shown - 1;
		// Room for this name, and for what says how many are left.
		const size_t after = more > 0 ? strlen(", and 99999 more") : 0;
		if (shown > 0 && used + 2 + strlen(name) + after > columns)
			break;
		used += static_cast<size_t>(fprintf(out, "%s%s", shown == 0 ? ": " : ", ", name));
	}
	const int more = gr.count - shown;
	if (more > 0)
		fprintf(out, "%sand %d more", shown > 0 ? ", " : ": ", more);
}

// The setups that a group's sources were judged with, the most sources
// first, each "with servers A B and search X Y: N nodes".
void print_setups(FILE *out, const group &gr)
{
	const source_words &w = words_of(gr.kind);
	int past = gr.other_setups;
	for (int k = 0; k < gr.setup_count; k++) {
		const kept_setup &c = gr.setups[k];
		if (k >= shown_setups) {
			past += c.count;
			continue;
		}
		const char *search = sum.arena + c.search;
		char line[3 * setup_size];
		snprintf(line, sizeof line, "with servers %s and %s%s: %d %s", sum.arena + c.servers,
		         search[0] != '\0' ? "search " : "no search domain", search, c.count,
		         c.count == 1 ? w.one : w.many);
		fold(out, "    ", "      ", line);
	}
	if (past > 0)
		fprintf(out, "    and %d more %s of other setups\n", past, past == 1 ? w.one : w.many);
}

// "  VERDICT: N nodes: names", folded: a verdict too long to share its
// line has the count and the names on a line of their own; then the
// setups that its sources were judged with.
void print_group(FILE *out, int g)
{
	char words[2 * verdict_size + 1];
	verdict_text(sum.groups[g], words, sizeof words - 1);
	strcat(words, ":");
	const size_t used = 2 + strlen(words);
	if (used + 24 > columns) {
		fold(out, "  ", "    ", words);
		fputs("    ", out);
		print_names(out, g, 4);
	} else {
		fprintf(out, "  %s ", words);
		print_names(out, g, used + 1);
	}
	fputc('\n', out);
	if (sum.groups[g].v.kind != verdict_kind::nothing)
		print_setups(out, sum.groups[g]);
}

// What each confirmed cause means and what to do, once each.
void print_meanings(FILE *out, const int *order, int n)
{
	const cause *shown[max_groups * max_verdict_causes];
	int count = 0;
	for (int i = 0; i < n; i++) {
		const group &g = sum.groups[order[i]];
		for (int k = 0; g.v.kind == verdict_kind::confirmed && k < g.v.cause_count; k++) {
			bool seen = false;
			for (int j = 0; j < count; j++)
				seen |= shown[j] == g.v.causes[k];
			if (seen)
				continue;
			if (count == 0)
				fputs("\nThe causes confirmed, what they mean and what to do:\n", out);
			shown[count++] = g.v.causes[k];
			fprintf(out, "  %s\n", g.v.causes[k]->name);
			fold(out, "    ", "    ", g.v.causes[k]->means);
		}
	}
}

// Prints the names of the entries that pick takes, folded, at most three
// lines of them, then how many more.
template <typename Pick> void print_picked(FILE *out, Pick pick)
{
	static int list[max_entries];
	static char text[3 * columns];
	int n = 0;
	for (int e = 0; e < sum.entry_count; e++)
		if (sum.entries[e].group >= 0 && pick(sum.entries[e]))
			list[n++] = e;
	qsort(list, n, sizeof *list, by_name);
	size_t used = 0;
	int shown = 0;
	for (; shown < n; shown++) {
		const char *name = sum.arena + sum.entries[list[shown]].name;
		const size_t room = sizeof text - used - strlen(", and 99999 more") - 1;
		if (strlen(name) + 2 > room)
			break;
		used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s%s", shown == 0 ? "" : ", ", name));
	}
	if (shown < n)
		snprintf(text + used, sizeof text - used, "%sand %d more", shown == 0 ? "" : ", ", n - shown);
	fold(out, "  ", "  ", text);
}

// The nodes that do not come to most nodes' verdict, where most agree.
void print_odd_nodes(FILE *out, const int *order, int n)
{
	int largest = -1, nodes = 0;
	for (int i = 0; i < n; i++) {
		if (sum.groups[order[i]].kind != source_kind::node)
			continue;
		nodes += sum.groups[order[i]].count;
		if (largest < 0)
			largest = order[i];
	}
	if (largest < 0 || 2 * sum.groups[largest].count <= nodes || sum.groups[largest].count == nodes)
		return;
	char words[2 * verdict_size];
	verdict_text(sum.groups[largest], words, sizeof words);
	char head[3 * verdict_size];
	snprintf(head, sizeof head, "Most nodes (%d of %d): %s. These do not:", sum.groups[largest].count, nodes,
	         words);
	fputc('\n', out);
	fold(out, "", "", head);
	print_picked(out, [&](const entry &e) {
		return sum.groups[e.group].kind == source_kind::node && e.group != largest;
	});
}

// The node entry of the name, or -1.
int node_entry(const char *name)
{
	for (int e = 0; e < sum.entry_count; e++)
		if (sum.entries[e].group >= 0 && sum.groups[sum.entries[e].group].kind == source_kind::node &&
		    strcmp(sum.arena + sum.entries[e].name, name) == 0)
			return e;
	return -1;
}

// Whether a pod's entry has trouble that its node's report, among those
// read, does not share.
bool trouble_of_its_own(const entry &e)
{
	const group &g = sum.groups[e.group];
	if (g.kind != source_kind::pod || g.v.kind == verdict_kind::nothing || e.node == none)
		return false;
	const int n = node_entry(sum.arena + e.node);
	return n >= 0 && strcmp(sum.groups[sum.entries[n].group].words, g.words) != 0;
}

void print_pods_apart(FILE *out)
{
	bool any = false;
	for (int e = 0; e < sum.entry_count && !any; e++)
		any = sum.entries[e].group >= 0 && trouble_of_its_own(sum.entries[e]);
	if (!any)
		return;
	fputc('\n', out);
	fold(out, "", "",
	     "Pods whose trouble their node does not share: look at the pod's own resolv.conf (its dnsConfig, "
	     "the cluster's search list and ndots:5) and at the cluster's DNS service (CoreDNS, a NetworkPolicy "
	     "in front of it):");
	print_picked(out, trouble_of_its_own);
}

// Whether a report of kind k came to anything but nothing to explain;
// and whether there is one of k at all.
bool troubled(source_kind k, bool *any)
{
	bool bad = false;
	for (int g = 0; g < sum.group_count; g++) {
		if (sum.groups[g].kind != k)
			continue;
		*any = true;
		bad |= sum.groups[g].v.kind != verdict_kind::nothing;
	}
	return bad;
}

void print_pods_against_nodes(FILE *out)
{
	// troubled only ever sets these to true, so they must start false.
	bool nodes = false, pods = false;
	const bool bad_nodes = troubled(source_kind::node, &nodes);
	const bool bad_pods = troubled(source_kind::pod, &pods);
	if (!nodes || !pods)
		return;
	// Trouble on a node takes precedence, even if pods have trouble too; when neither kind has
	// any, nothing is printed.
	if (bad_pods && !bad_nodes)
		fputs("\nEvery node resolves and a pod does not: the trouble is in the cluster's DNS\n"
		      "(its DNS service, a NetworkPolicy in front of it, or the pods' search list\n"
		      "and ndots:5), not in the nodes' own resolvers.\n",
		      out);
	else if (bad_nodes)
		fputs("\nA node's own resolver has trouble: mend the nodes first.  The cluster's DNS\n"
		      "service asks the servers of the node that it runs on, so its pods may fail\n"
		      "alike.\n",
		      out);
}

} // namespace

void print_summary(FILE *out)
{
	fprintf(out, "Read %d report%s", sum.reports + sum.broken, sum.reports + sum.broken == 1 ? "" : "s");
	if (sum.broken > 0)
		fprintf(out, ", %d of them broken", sum.broken);
	fputs(".\n", out);
	if (sum.aged > 0) {
		char newest[32], oldest[32];
		format_age(sum.newest, newest, sizeof newest);
		format_age(sum.oldest, oldest, sizeof oldest);
		if (strcmp(newest, oldest) == 0)
			fprintf(out, "Their last lines are %s old.\n", newest);
		else
			fprintf(out, "Their last lines are from %s to %s old.\n", newest, oldest);
	}
	static int order[max_groups];
	const int n = ordered_groups(order);
	for (const source_words &s : sources) {
		const source_kind k = s.kind;
		bool any = false;
		for (int i = 0; i < n; i++) {
			if (sum.groups[order[i]].kind != k)
				continue;
			if (!any)
				fprintf(out, "\n%s\n", words_of(k).heading);
			any = true;
			print_group(out, order[i]);
		}
	}
	print_odd_nodes(out, order, n);
	print_pods_apart(out);
	print_meanings(out, order, n);
	print_pods_against_nodes(out);
	if (sum.broken == 0)
		return;
	static int list[max_entries];
	const int b = entries_of(-1, list);
	fputs("\nBroken, left out of the summary:\n", out);
	for (int k = 0; k < b; k++)
		fprintf(out, "  %s: %s\n", sum.arena + sum.entries[list[k]].name,
		        sum.arena + sum.entries[list[k]].why);
	if (sum.broken > b)
		fprintf(out, "  and %d more\n", sum.broken - b);
}

namespace {

void json_group(FILE *out, int g, bool first)
{
	static int list[max_entries];
	const group &gr = sum.groups[g];
	fprintf(out, "%s\n    {\"source\": \"%s\", \"verdict\": \"%s\", \"causes\": [", first ? "" : ",",
	        words_of(gr.kind).json, words_of(gr.v.kind).json);
	for (int k = 0; names_causes(gr.v.kind) && k < gr.v.cause_count; k++) {
		fputs(k == 0 ? "" : ", ", out);
		json_escaped(out, gr.v.causes[k]->name);
	}
	fputs("], \"cases\": [", out);
	for (int i = 0, m = 0; names_cases(gr.v.kind) && i < case_count; i++) {
		if (!gr.v.cases[i])
			continue;
		fputs(m++ == 0 ? "" : ", ", out);
		json_escaped(out, diagnosis::cases[i].title);
	}
	fprintf(out, "], \"count\": %d, \"names\": [", gr.count);
	const int n = entries_of(g, list);
	for (int k = 0; k < n; k++) {
		const entry &e = sum.entries[list[k]];
		fputs(k == 0 ? "{\"name\": " : ", {\"name\": ", out);
		json_escaped(out, sum.arena + e.name);
		fputs(", \"node\": ", out);
		e.node == none ? (void)fputs("null", out) : json_escaped(out, sum.arena + e.node);
		fputs(", \"pod\": ", out);
		e.pod == none ? (void)fputs("null", out) : json_escaped(out, sum.arena + e.pod);
		fputc('}', out);
	}
	fprintf(out, "], \"unnamed\": %d, \"setups\": [", gr.count - n);
	for (int k = 0; k < gr.setup_count; k++) {
		const kept_setup &c = gr.setups[k];
		fputs(k == 0 ? "{\"servers\": " : ", {\"servers\": ", out);
		json_words(out, sum.arena + c.servers);
		fputs(", \"search\": ", out);
		json_words(out, sum.arena + c.search);
		fprintf(out, ", \"count\": %d}", c.count);
	}
	fprintf(out, "], \"other_setups\": %d}", gr.other_setups);
}

} // namespace

void print_summary_json(FILE *out)
{
	fprintf(out, "{\n  \"reports\": %d,\n", sum.reports);
	// The ages of the sources' last lines, where kubectl or a watch gave
	// their times.
	if (sum.aged > 0)
		fprintf(out, "  \"last_line_minutes\": {\"newest\": %ld, \"oldest\": %ld},\n",
		        static_cast<long>(sum.newest / 60), static_cast<long>(sum.oldest / 60));
	fputs("  \"groups\": [", out);
	static int order[max_groups];
	const int n = ordered_groups(order);
	for (int i = 0; i < n; i++)
		json_group(out, order[i], i == 0);
	fputs("],\n  \"broken\": [", out);
	static int list[max_entries];
	const int b = entries_of(-1, list);
	for (int k = 0; k < b; k++) {
		fputs(k == 0 ? "\n    {\"source\": " : ",\n    {\"source\": ", out);
		json_escaped(out, sum.arena + sum.entries[list[k]].name);
		fputs(", \"why\": ", out);
		json_escaped(out, sum.arena + sum.entries[list[k]].why);
		fputc('}', out);
	}
	fprintf(out, "],\n  \"unnamed_broken\": %d\n}\n", sum.broken - b);
}

} // namespace diagnosis
