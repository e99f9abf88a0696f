// SPDX-License-Identifier: MIT
// nsswitch.conf's hosts line as glibc reads it: nss/nss_database.c's
// reading of the file (the last hosts line counts; with none, "files
// dns") and nss/nss_action_parse.c's sources and [STATUS=action] lists,
// in 2.36 and 2.41.

#include "conf_reading.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

namespace diagnosis {

nss_action action_on(const nss_service &s, nss_status st)
{
	return s.on[static_cast<int>(st) + 2];
}

namespace {

void service_defaults(nss_service *s)
{
	for (nss_action &a : s->on)
		a = nss_action::cont;
	s->on[static_cast<int>(nss_status::success) + 2] = nss_action::ret;
}

void set_action(nss_service *s, nss_status st, nss_action a)
{
	s->on[static_cast<int>(st) + 2] = a;
}

// glibc's nss_action_parse: sources, each with actions in brackets; false
// where the line cannot be parsed.
bool parse_services(const char *line, nsswitch_conf *n)
{
	n->count = 0;
	for (;;) {
		while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
			line++;
		if (*line == '\0')
			return true;
		const char *name = line;
		while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '[')
			line++;
		if (name == line)
			return true;
		nss_service s;
		const size_t len = static_cast<size_t>(line - name);
		snprintf(s.name, sizeof s.name, "%.*s", static_cast<int>(len < sizeof s.name ? len : sizeof s.name - 1), name);
		service_defaults(&s);
		while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
			line++;
		if (*line == '[') {
			line++;
			while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
				line++;
			do {
				const bool negate = *line == '!';
				line += negate;
				const char *st = line;
				while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '=' && *line != ']')
					line++;
				const size_t sl = static_cast<size_t>(line - st);
				nss_status status;
				if (ci_prefix(st, sl, "SUCCESS"))
					status = nss_status::success;
				else if (ci_prefix(st, sl, "UNAVAIL"))
					status = nss_status::unavail;
				else if (ci_prefix(st, sl, "NOTFOUND"))
					status = nss_status::notfound;
				else if (ci_prefix(st, sl, "TRYAGAIN"))
					status = nss_status::tryagain;
				else
					return false;
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
				if (*line != '=')
					return false;
				line++;
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
				const char *ac = line;
				while (*line != '\0' && !c_space(static_cast<unsigned char>(*line)) && *line != '=' && *line != ']')
					line++;
				const size_t al = static_cast<size_t>(line - ac);
				nss_action action;
				if (ci_prefix(ac, al, "RETURN"))
					action = nss_action::ret;
				else if (ci_prefix(ac, al, "CONTINUE"))
					action = nss_action::cont;
				else if (ci_prefix(ac, al, "MERGE"))
					action = nss_action::merge;
				else
					return false;
				if (negate) {
					const nss_action keep = action_on(s, status);
					for (nss_action &a : s.on)
						a = action;
					set_action(&s, status, keep);
				} else {
					set_action(&s, status, action);
				}
				while (*line != '\0' && c_space(static_cast<unsigned char>(*line)))
					line++;
			} while (*line != ']' && *line != '\0');
			if (*line == '\0')
				return false;
			line++;
		}
		if (n->count < max_services)
			n->services[n->count++] = s;
		else
			n->dropped++;
	}
}

} // namespace

void parse_nsswitch(const text_file &f, nsswitch_conf *n)
{
	memset(n, 0, sizeof *n);
	const char *chosen = nullptr;
	char buf[conf_line_size];
	line_reader lines = lines_of(f);
	const char *line;
	size_t len;
	while (lines.next(&line, &len)) {
		as_string(line, len, buf, sizeof buf);
		const char *p = buf;
		while (c_space(static_cast<unsigned char>(*p)))
			p++;
		const char *name = p;
		while (*p != '\0' && !c_space(static_cast<unsigned char>(*p)) && *p != ':')
			p++;
		if (*p == '\0' || name == p || static_cast<size_t>(p - name) != 5 || strncmp(name, "hosts", 5) != 0)
			continue;
		while (*p != '\0' && (c_space(static_cast<unsigned char>(*p)) || *p == ':'))
			p++;
		chosen = line;
		n->line = lines.number;
		const size_t shown = strcspn(buf, "\n");
		snprintf(n->text, sizeof n->text, "%.*s", static_cast<int>(shown < sizeof n->text ? shown : sizeof n->text - 1), buf);
		n->failed = !parse_services(p, n);
		if (n->failed)
			return;
	}
	if (chosen != nullptr)
		return;
	n->from_default = true;
	parse_services("files dns", n);
}

nss_load glibc_nsswitch_load(const text_file &f)
{
	switch (f.state) {
	case file_state::read:
		return nss_load::lines;
	case file_state::missing:
	case file_state::dangling:
	case file_state::unreadable:
		return nss_load::defaults;
	case file_state::not_regular:
		// fopen takes a folder; its first read fails.
		return strcmp(f.kind, "a folder") == 0 ? nss_load::fails : nss_load::blocks;
	default:
		// nss_database_reload ignores these errors of fopen's alone.
		return f.error == ELOOP ? nss_load::defaults : nss_load::fails;
	}
}

} // namespace diagnosis
