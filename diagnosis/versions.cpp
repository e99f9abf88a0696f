// SPDX-License-Identifier: MIT
// Which version of its library a report comes from: the reader's own,
// where it runs on the report's library (glibc's gnu_get_libc_version, a
// static musl's __libc_version, a dynamic musl's answers), else each
// version that the report could come from, replayed, and the one that it
// agrees with kept.

#include "judging.h"

#include <netdb.h>
#include <string.h>

#ifdef __GLIBC__
#include <gnu/libc-version.h>
#elif defined(READER_MUSL_STATIC)
// musl's own version: hidden in its libc.so, but linked from libc.a.
extern "C" const char __libc_version[];
#endif

#include "text.h"

namespace diagnosis {

namespace {

#if defined(__GLIBC__) || defined(READER_MUSL_STATIC)
// The first n numbers of a version, "2.36" or "1.2.5", apart by dots.
bool version_parts(const char *s, int *parts, int n)
{
	for (int k = 0; k < n; k++) {
		char *end;
		if (!(*s >= '0' && *s <= '9'))
			return false;
		parts[k] = static_cast<int>(decimal_long(s, &end));
		if (k + 1 < n && *end != '.')
			return false;
		s = end + 1;
	}
	return true;
}
#endif

#if !defined(__GLIBC__) && !defined(READER_MUSL_STATIC)
// A musl of the reader's own, linked dynamically, whose version no symbol
// gives: musl 1.2.4 and later say EAI_NODATA of an address of the other
// family, 1.2.3 EAI_NONAME.  Asked of a literal, which reads no file and
// sends nothing.
library_version musl_by_answers()
{
	addrinfo hints = {};
	hints.ai_family = AF_INET6;
	hints.ai_flags = AI_NUMERICHOST;
	addrinfo *list = nullptr;
	const int code = getaddrinfo("127.0.0.1", nullptr, &hints, &list);
	if (code == 0)
		freeaddrinfo(list);
	if (code == EAI_NONAME)
		return {false, 1, 2, 3, true, learnt_by::answers, false};
	return {false, 1, 2, 4, true, learnt_by::answers, true};
}
#endif

} // namespace

// The library that the replay follows: the report's, at this reader's
// own version where the reader runs on it, else the newest one known,
// which judge_here may set right by the report.
library_version version_of(origin o, bool glibc)
{
	library_version v = {glibc, glibc ? 2 : 1, glibc ? 41 : 2, glibc ? 0 : 5, false, learnt_by::assumed, false};
#ifdef __GLIBC__
	int parts[2];
	if (glibc && version_parts(gnu_get_libc_version(), parts, 2))
		v = {true, parts[0], parts[1], 0, true, learnt_by::library, false};
#elif defined(READER_MUSL_STATIC)
	int parts[3];
	if (!glibc && version_parts(__libc_version, parts, 3))
		v = {false, parts[0], parts[1], parts[2], true, learnt_by::library, false};
#else
	if (!glibc)
		v = musl_by_answers();
#endif
	// A report with a code that this musl never gives is another musl's.
	if (!glibc && o.after_musl_1_2_3 && v.major == 1 && v.minor == 2 && v.patch < 4)
		v = {false, 1, 2, 5, false, learnt_by::assumed, false};
	return v;
}

namespace {

// The other version that a report could come from where the reader knows
// none: the older of the two that the replay tells apart, or none.
bool other_version(const library_version &v, origin o, library_version *other)
{
	if (v.known)
		return false;
	if (v.glibc)
		*other = {true, 2, 36, 0, false, learnt_by::report, false};
	else if (!o.after_musl_1_2_3)
		*other = {false, 1, 2, 3, false, learnt_by::report, false};
	else
		return false;
	return true;
}

int agreeing(const replay &rp)
{
	int n = 0;
	for (const case_replay &c : rp.cases)
		n += c.agrees;
	return n;
}

} // namespace

// Replays r as lib into x, or, where the reader knows no version, as each
// that the report could come from, keeping the one that it agrees with.
void replay_as_the_report(const report &r, library_version lib, explanation *x)
{
	here_reading *h = x->h;
	h->kept = 0;
	replay_report(r, lib, h->machines[0], &h->rp);
	library_version other;
	if (agreeing(h->rp) == case_count || !other_version(lib, x->o, &other))
		return;
	read_machine(other, &h->machines[1]);
	replay_report(r, other, h->machines[1], &h->other);
	const int first = agreeing(h->rp), second = agreeing(h->other);
	if (second > first) {
		memcpy(&h->rp, &h->other, sizeof h->rp);
		h->kept = 1;
	} else if (first > second) {
		h->rp.lib.by = learnt_by::report;
		h->machines[0].lib.by = learnt_by::report;
	}
}


} // namespace diagnosis
