// SPDX-License-Identifier: MIT
// The helpers of the reader's tests, shared by explain_test.cpp,
// here_test.cpp, watch_test.cpp and summary_test.cpp.
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <strings.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reader_tests {

namespace {

// Whether text is one JSON value and nothing more: objects, arrays,
// strings with their escapes, numbers and the three words.
bool json_value(const std::string &t, std::size_t *at)
{
	// Moves *at past the four blanks that JSON allows between tokens, and stops at the end of the
	// text.
	const auto skip = [&] {
		while (*at < t.size() && std::strchr(" \n\t\r", t[*at]) != nullptr)
			++*at;
	};
	skip();
	// Nothing but blanks is no value, so an empty text fails here, and so does an array that ends
	// after a comma.
	if (*at >= t.size())
		return false;
	const char c = t[*at];
	if (c == '"') {
		// The loop stands on the first byte of each character; the checks below move *at on over
		// an escape or the later bytes of a UTF-8 sequence, and the loop's own step leaves the
		// character.
		for (++*at; *at < t.size() && t[*at] != '"'; ++*at) {
			if (static_cast<unsigned char>(t[*at]) < 0x20)
				return false;
			if (t[*at] == '\\' && (++*at >= t.size() || std::strchr("\"\\/bfnrtu", t[*at]) == nullptr))
				return false;
			// The lead byte says how many continuation bytes follow: 0xc3 takes one, 0xe2 two,
			// 0xf0 three. Four marks a byte that cannot start a character, such as 0x80 or 0xff,
			// and makes the loop below refuse it on its first pass.
			const auto lead = static_cast<unsigned char>(t[*at]);
			const std::size_t more = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
			                         : lead >= 0xe0 && lead <= 0xef ? 2
			                         : lead >= 0xf0 && lead <= 0xf4 ? 3 : 4;
			for (std::size_t k = 0; k < more; k++)
				if (more == 4 || ++*at >= t.size() || (static_cast<unsigned char>(t[*at]) & 0xc0) != 0x80)
					return false;
		}
		// At the closing quote this steps past it and holds. In a string that was never closed *at
		// is already t.size(), so the step goes one beyond it and the answer is false.
		return ++*at <= t.size();
	}
	if (c == '{' || c == '[') {
		const char end = c == '{' ? '}' : ']';
		++*at;
		skip();
		// An empty object or array ends here. The loop below asks for a member before it looks for
		// the end, so it would refuse {} and [], and it does refuse [1,].
		if (*at < t.size() && t[*at] == end)
			return ++*at, true;
		for (;;) {
			if (c == '{') {
				skip();
				// A key must be a string, so the quote is checked before json_value, which would
				// take any kind of value.
				if (*at >= t.size() || t[*at] != '"' || !json_value(t, at))
					return false;
				skip();
				if (*at >= t.size() || t[(*at)++] != ':')
					return false;
			}
			if (!json_value(t, at))
				return false;
			skip();
			if (*at >= t.size())
				return false;
			if (t[*at] == end)
				return ++*at, true;
			if (t[(*at)++] != ',')
				return false;
		}
	}
	for (const char *word : {"true", "false", "null"})
		if (t.compare(*at, std::strlen(word), word) == 0)
			return *at += std::strlen(word), true;
	// What is left can only be a number. A character of no value, such as a stray bracket, leaves
	// *at where it was, and that is the refusal.
	const std::size_t start = *at;
	while (*at < t.size() && std::strchr("-0123456789.eE+", t[*at]) != nullptr)
		++*at;
	return *at > start;
}

} // namespace

// What the module explains of text, and its exit status.
outcome explain_in_process(const std::string &text, explain_options options)
{
	char *out = nullptr, *err = nullptr;
	std::size_t out_size = 0, err_size = 0;
	std::FILE *out_stream = open_memstream(&out, &out_size);
	std::FILE *err_stream = open_memstream(&err, &err_size);
	if (out_stream == nullptr || err_stream == nullptr)
		return {-1, "", "open_memstream failed"};
	const int status = explain_report(text.data(), text.size(), out_stream, err_stream, options);
	// open_memstream settles the buffer and its size only at a flush or a close, so both streams
	// are closed before out and err are read. The buffers are then the caller's to free.
	std::fclose(out_stream);
	std::fclose(err_stream);
	outcome o = {status, std::string(out, out_size), std::string(err, err_size)};
	std::free(out);
	std::free(err);
	return o;
}

// The explanation of the report in the file at path, by the program given.
outcome explain_file(const std::string &path, const std::string &program)
{
	// The program gets no arguments: the report reaches it on its standard input.
	return run({program}, stdout_to::capture, path);
}

// The same of a text, through a file of the test's own.
outcome explain_text(const std::string &text)
{
	// dir lives until the return, so the folder is there while the program runs and is removed
	// with the report after it.
	const temp_folder dir("explain");
	const std::string path = dir.path + "/report";
	// The unnamed stream is destroyed at the end of this statement, which writes the text out and
	// closes the file before the program opens it.
	std::ofstream(path, std::ios::binary) << text;
	return explain_file(path);
}

// Looks the name up in the table of causes. The pointer leads into that table, so it is not to be
// freed; an unknown name gives nullptr.
const diagnosis::cause *cause_named(const std::string &name)
{
	for (int i = 0; i < diagnosis::cause_count; i++)
		if (name == diagnosis::causes[i].name)
			return &diagnosis::causes[i];
	return nullptr;
}

bool is_json(const std::string &text)
{
	std::size_t at = 0;
	if (!json_value(text, &at))
		return false;
	// json_value stops right after the value, so only the blanks of the end may remain: "{}\n"
	// passes, while "{} x" stops at the x, one short of its size.
	while (at < text.size() && std::strchr(" \n", text[at]) != nullptr)
		at++;
	return at == text.size();
}

// What a JSON line of --json says of a field: "name": "value" or
// "name": true.
std::string json_field(const std::string &line, const std::string &name)
{
	// The key is matched with its quotes, colon and single space, so this reads the layout that
	// the program prints and not JSON in general. A field that is not there gives "".
	const std::string key = "\"" + name + "\": ";
	std::size_t at = line.find(key);
	if (at == std::string::npos)
		return "";
	at += key.size();
	// An unquoted value runs to the next comma or brace: of "harmless": true, it gives true.
	if (line[at] != '"')
		return line.substr(at, line.find_first_of(",}", at) - at);
	std::string value;
	// The character after a backslash is taken as it is, so an escaped quote joins the value and
	// does not end it.
	for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; i++)
		value += line[i] == '\\' ? line[++i] : line[i];
	return value;
}

std::vector<here_verdict> verdicts_of(const std::string &json)
{
	// Relies on each cause standing on a line of its own, indented by four spaces. confirmed stays
	// text because it has three values; a harmless or in_report that is not there counts as false.
	std::vector<here_verdict> all;
	for (const std::string &line : lines_of(json))
		if (line.rfind("    {\"cause\": ", 0) == 0)
			all.push_back({json_field(line, "cause"), json_field(line, "confirmed"),
			               json_field(line, "harmless") == "true", json_field(line, "in_report") == "true"});
	return all;
}

replay_view view_of_json(const std::string &json)
{
	replay_view v;
	// The index of the case being read. It starts before the first, and each title line moves it
	// on, so the titles must come in the order of diagnosis::cases.
	int c = -1;
	for (const std::string &line : lines_of(json)) {
		const std::size_t end = line.find("\": {\"holds\": ");
		// A fact's name starts at column 5, after four spaces and a quote. With resolv-stub the
		// end is found at 16, and 16 - 5 gives its 11 letters.
		if (line.rfind("    \"", 0) == 0 && end != std::string::npos)
			v.facts[line.substr(5, end - 5)] = json_field(line, "holds");
		if (line.rfind("  \"replay\": ", 0) == 0)
			v.glibc = json_field(line, "library") == "glibc";
		if (line.rfind("    {\"title\": ", 0) == 0)
			c++;
		// A step belongs to the last title seen; one before any title has no case and is left out.
		if (line.rfind("      {\"source\": ", 0) == 0 && c >= 0)
			v.steps.push_back({c, json_field(line, "source"), json_field(line, "server"), json_field(line, "name"),
			                   json_field(line, "says")});
	}
	return v;
}

replay_view view_of(const diagnosis::evidence &e, const diagnosis::replay &rp)
{
	// Fills the same form as view_of_json, with the same words for truth and sources, so that
	// contradictions can read either.
	replay_view v;
	v.glibc = rp.lib.glibc;
	for (int f = 0; f < diagnosis::fact_count; f++) {
		const diagnosis::truth t = e.facts[f].is;
		v.facts[diagnosis::fact_name(static_cast<diagnosis::fact>(f))] =
		    t == diagnosis::truth::yes ? "true" : t == diagnosis::truth::no ? "false" : "null";
	}
	// Indexed by the value of step_source, so the order here must follow that enum, and a new
	// source needs its word here.
	static const char *const sources[] = {"numeric", "files", "dns", "myhostname", "resolve", "nsswitch", "config",
	                                      "sort"};
	for (int c = 0; c < case_count; c++) {
		const diagnosis::case_replay &cr = rp.cases[c];
		for (int k = 0; k < cr.step_count; k++) {
			// The steps of all cases lie in one array; each case has a run of step_count of them
			// from first_step on.
			const diagnosis::replay_step &s = rp.steps[cr.first_step + k];
			// Only a dns step with a server has asked a name of someone. For the others server and
			// name stay empty, which is how contradictions knows them, and rp.servers is not
			// indexed with a negative number.
			const bool asked = s.source == diagnosis::step_source::dns && s.server >= 0;
			v.steps.push_back({c, sources[static_cast<int>(s.source)], asked ? rp.servers[s.server].text : "",
			                   asked ? s.name : "", s.text});
		}
	}
	return v;
}

namespace {

// A server as the steps name it: its address, without what the line held
// after it.
std::string address_of(const std::string &server)
{
	return server.substr(0, server.find_first_of(" \t\r#"));
}

// The address that a files step takes: "line 2 of /etc/hosts gives ::1",
// not "gives it ::1, of the other family".
std::string given_address(const std::string &says)
{
	// The address starts 7 characters after the match, the length of " gives ", and runs to the
	// next space or the end.
	const std::size_t at = says.find(" gives ");
	if (says.rfind("line ", 0) != 0 || at == std::string::npos || says.compare(at + 7, 3, "it ") == 0)
		return "";
	const std::string rest = says.substr(at + 7);
	return rest.substr(0, rest.find(' '));
}

} // namespace

std::vector<std::string> contradictions(const replay_view &v, const diagnosis::report &r)
{
	std::vector<std::string> found;
	// A fact that is not in the view reads as "missing", which is not "true": a step that needs
	// the fact is then reported, with that word in the message.
	const auto fact = [&](const char *name) {
		const auto f = v.facts.find(name);
		return f != v.facts.end() ? f->second : std::string("missing");
	};
	const auto say = [&](const replay_view::step &s, const std::string &what) {
		found.push_back(std::string(diagnosis::cases[s.case_index].title) + ": the replay " + what + " (\"" + s.says +
		                "\")");
	};
	// How many lines of the hosts file each case took, by its index; the checks of host-conf-multi
	// after the loop need the totals.
	std::map<int, int> lines_given;
	for (const replay_view::step &s : v.steps) {
		const std::string hostname = r.cases[s.case_index].hostname;
		if (s.source == "myhostname" && fact("nsswitch-myhostname") != "true")
			say(s, "walks myhostname, where nsswitch-myhostname is " + fact("nsswitch-myhostname"));
		if (s.source == "resolve" && fact("nsswitch-resolve") != "true")
			say(s, "walks resolve, where nsswitch-resolve is " + fact("nsswitch-resolve"));
		// Asked of glibc alone, since musl does not read nsswitch.conf and goes to DNS whatever
		// that file says.
		if (v.glibc && s.source == "dns" && !s.server.empty() && fact("nsswitch-dns") != "true")
			say(s, "asks DNS, where nsswitch-dns is " + fact("nsswitch-dns"));
		const std::string server = address_of(s.server);
		// These two are the loopback addresses on which systemd-resolved listens as a stub.
		if (!server.empty() && (server == "127.0.0.53" || server == "127.0.0.54") && fact("resolv-stub") != "true")
			say(s, "asks resolved's stub, where resolv-stub is " + fact("resolv-stub"));
		if (!server.empty() && server != "127.0.0.1" && fact("resolv-no-server") == "true")
			say(s, "asks " + server + ", where resolv-no-server holds");
		// DNS names ignore case, and a final dot only marks the name as complete. Any other name
		// must have had a search domain put after it, as when "db" is asked as "db.example.org".
		const bool as_it_stands = strcasecmp(s.name.c_str(), hostname.c_str()) == 0 ||
		                          strcasecmp(s.name.c_str(), (hostname + ".").c_str()) == 0;
		if (!s.name.empty() && !as_it_stands && fact("resolv-search") != "true" &&
		    fact("resolv-search-root") != "true")
			say(s, "asks " + s.name + " under a search domain, where resolv-search is " + fact("resolv-search"));
		const std::string given = given_address(s.says);
		if (s.source != "files" || given.empty())
			continue;
		if (fact("hosts-unreadable") == "true")
			say(s, "reads a line of the hosts file, where hosts-unreadable holds");
		// Counted for every name, before the checks that hold for localhost only.
		lines_given[s.case_index]++;
		if (strcasecmp(hostname.c_str(), "localhost") != 0)
			continue;
		const bool ipv6 = given.find(':') != std::string::npos;
		const char *family_fact = ipv6 ? "hosts-localhost-v6" : "hosts-localhost-v4";
		if (fact(family_fact) != "true")
			say(s, "takes " + given + " from the hosts file for localhost, where " + family_fact + " is " +
			           fact(family_fact));
	}
	// glibc reads on past the first line that names the name with multi
	// on, and stops there with it off.
	for (int c = 0; v.glibc && c < case_count; c++) {
		if (strcasecmp(r.cases[c].hostname, "localhost") != 0 || r.cases[c].family != AF_INET)
			continue;
		// A case with no files step that gave an address has no entry in the map, and counts as 0.
		const int given = lines_given.count(c) > 0 ? lines_given[c] : 0;
		if (given > 1 && fact("host-conf-multi") != "true")
			found.push_back(std::string(diagnosis::cases[c].title) + ": the replay takes " + std::to_string(given) +
			                " lines of the hosts file, where host-conf-multi is " + fact("host-conf-multi"));
		// The other direction: with multi on and a localhost line of each family present, stopping
		// after one line disagrees with the facts.
		if (given == 1 && fact("host-conf-multi") == "true" && fact("hosts-localhost-v4") == "true" &&
		    fact("hosts-localhost-v6") == "true")
			found.push_back(std::string(diagnosis::cases[c].title) + ": the replay takes one line of the hosts file, "
			                "where host-conf-multi holds and both lines are there");
	}
	return found;
}

// Starts argv in a process group of its own, its standard output into
// *out, its standard error into the file err: its pid, or -1.
pid_t start_group(const std::vector<std::string> &argv, int *out, const std::string &err)
{
	// Made before the fork: the child of a process of many threads may do
	// no more than what a signal handler may.
	std::vector<char *> args;
	// The pointers borrow the strings of argv, which outlive the call. execv does not write to
	// them, so the cast is only for its signature.
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	int fds[2];
	// Close-on-exec keeps both ends out of the command. The copy that dup2 makes for standard
	// output does not carry the flag, so that one stays open.
	if (pipe2(fds, O_CLOEXEC) != 0)
		return -1;
	const pid_t pid = fork();
	if (pid == 0) {
		// The child leads a new group whose number is its pid, so a signal to the group also
		// reaches what the command starts.
		setpgid(0, 0);
		dup2(fds[1], STDOUT_FILENO);
		const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (e >= 0)
			dup2(e, STDERR_FILENO);
		execv(args[0], args.data());
		// Reached only when execv failed. 127 is what a shell gives for a command not found, and
		// _exit leaves alone the buffers and exit handlers copied from the parent.
		_exit(127);
	}
	// While this process held the write end, a reader of *out would not see the end of file after
	// the command is gone.
	close(fds[1]);
	*out = fds[0];
	return pid;
}

// The lines that fd gives until it has given count, or seconds have gone.
std::vector<std::string> lines_from(int fd, std::size_t count, int seconds)
{
	std::string text;
	const auto whole = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
	// Each round waits at most 100 ms, so ten rounds make up a second: the default of 60 seconds
	// is 600 rounds.
	for (int waited = 0; whole() < count && waited < seconds * 10; waited++) {
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		char buf[4096];
		const ssize_t n = read(fd, buf, sizeof buf);
		// The end of the file or an error: what came so far is still returned.
		if (n <= 0)
			break;
		text.append(buf, static_cast<std::size_t>(n));
	}
	// May hold more than count lines, as one read can bring several, and a last line that is not
	// finished counts as one.
	return lines_of(text);
}

} // namespace reader_tests
