// SPDX-License-Identifier: MIT
// explain_resolver_report: read a report of test_resolve_host on standard
// input and name the causes that fit it, with the check that tells each
// from the others: those of diagnosis/causes, compiled in, each of which a
// world of the tests shows.  Addresses differ from machine to machine, so a
// report is matched by its marks, its codes and the shape of its lists.
// With --here, the report is this machine's: the evidence of its files and
// of its DNS servers confirms one cause and rules out the others.  With
// --json, the same as one JSON object.
//
// Exits 0 when nothing is wrong (every case has its ✓, and no cause is
// found), 1 when something is (a cause, a ✗ explained or not, a fault of
// resolve_host), and 2 when the input is no whole report or the
// explanation cannot be written: for one report and for many alike.
//
// Only the C library's headers are included, as in test_resolve_host.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ask.h"
#include "explain.h"
#include "files.h"
#include "logs.h"
#include "report.h"
#include "summary.h"
#include "text.h"
#include "probe.h"
#include "serve.h"
#include "watch.h"

namespace {

using namespace diagnosis;

// Reads from fd into buf until it is full or the input ends; returns how
// much it read, or -1 when it could not read.
ssize_t read_some(int fd, char *buf, size_t size, bool *ended)
{
	size_t got = 0;
	*ended = false;
	while (got < size) {
		const ssize_t n = read(fd, buf + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "explain_resolver_report: cannot read the report: %s\n",
			        strerror(errno));
			return -1;
		}
		if (n == 0) {
			*ended = true;
			break;
		}
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

// The process group of the program beside while it runs, which a signal
// that ends this program ends with it: 0 while none runs.
volatile sig_atomic_t running_group = 0;

// Ends the program on a signal, whatever its PID: as a container's first
// process it has no default action for SIGTERM, and the program beside
// (blocked, it may be, in the library's read of a silent server) would
// outlive it.
void end_on_signal(int signal)
{
	const pid_t group = running_group;
	if (group > 0)
		kill(-group, SIGKILL);
	metrics_file_abandon();
	_exit(128 + signal);
}

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

void end_on_signals()
{
	struct sigaction sa{};
	sa.sa_handler = end_on_signal;
	sigemptyset(&sa.sa_mask);
	for (const int s : ending_signals)
		sigaddset(&sa.sa_mask, s);
	for (const int s : ending_signals)
		sigaction(s, &sa, nullptr);
}

// Spawns program, its standard output fd, in a process group of its own,
// with the signals that end this program blocked until running_group
// names it: no signal can come between its start and its naming.
int spawn_in_group(pid_t *pid, const char *program, char *const *args, int fd)
{
	sigset_t ending, was;
	sigemptyset(&ending);
	for (const int s : ending_signals)
		sigaddset(&ending, s);
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	int failed = posix_spawn_file_actions_init(&actions);
	if (failed != 0)
		return failed;
	failed = posix_spawnattr_init(&attr);
	if (failed != 0) {
		posix_spawn_file_actions_destroy(&actions);
		return failed;
	}
	sigprocmask(SIG_BLOCK, &ending, &was);
	failed = posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
	if (failed == 0)
		failed = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
	if (failed == 0)
		failed = posix_spawnattr_setsigmask(&attr, &was);
	if (failed == 0)
		failed = posix_spawn(pid, program, &actions, &attr, args, environ);
	if (failed == 0)
		running_group = *pid;
	sigprocmask(SIG_SETMASK, &was, nullptr);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&actions);
	return failed;
}

// Starts the test_resolve_host that stands beside this program, with
// this one's environment, no shell and no search of PATH, its standard
// output fd: where no shell can pipe one into the other, as in a pod of
// the scratch image.  Returns its pid, or -1.
pid_t start_beside(int fd)
{
	char program[PATH_MAX];
	const ssize_t len = readlink("/proc/self/exe", program, sizeof program);
	char *slash = len > 0 && static_cast<size_t>(len) < sizeof program
	                  ? static_cast<char *>(memrchr(program, '/', len))
	                  : nullptr;
	constexpr char name[] = "test_resolve_host";
	if (slash == nullptr || static_cast<size_t>(slash + 1 - program) + sizeof name > sizeof program) {
		fprintf(stderr, "explain_resolver_report: cannot tell where this program is\n");
		return -1;
	}
	memcpy(slash + 1, name, sizeof name);
	char arg0[sizeof name];
	memcpy(arg0, name, sizeof name);
	char *const args[] = {arg0, nullptr};
	pid_t pid = -1;
	const int failed = spawn_in_group(&pid, program, args, fd);
	if (failed != 0) {
		fprintf(stderr, "explain_resolver_report: cannot run %s: %s\n", program, strerror(failed));
		return -1;
	}
	return pid;
}

// A terminal of this process's own, raw, whose other side the program
// writes to: the C library flushes a terminal's output at each line, so
// each line comes as it is printed.  false where none can be had.
bool open_terminal(int *master, int *slave)
{
	*master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	char name[128];
	if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0 ||
	    ptsname_r(*master, name, sizeof name) != 0 ||
	    (*slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
		if (*master >= 0)
			close(*master);
		return false;
	}
	termios t;
	if (tcgetattr(*slave, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(*slave, TCSANOW, &t);
	}
	return true;
}

// Each case's lookup in milliseconds, from its "Hostname:" line to its
// "Result:" line, stamped as the lines of the size bytes at buf came
// (from seen on: the lines before were stamped already).
void stamp_lines(const char *buf, size_t seen, size_t size, long now, long *started, long *case_ms, int *c)
{
	const char *line = buf + seen;
	while (line > buf && line[-1] != '\n')
		line--;
	for (const char *end = buf + size; *c < case_count;) {
		const char *nl = static_cast<const char *>(memchr(line, '\n', end - line));
		if (nl == nullptr)
			return;
		if (nl >= buf + seen && starts_with(line, nl, "Hostname: "))
			*started = now;
		else if (nl >= buf + seen && starts_with(line, nl, "Result: ") && *started >= 0) {
			case_ms[(*c)++] = now - *started;
			*started = -1;
		}
		line = nl + 1;
	}
}

// How the program beside ended, as --run saw it.
struct run_end {
	enum kind { exited, signaled, late, too_much } how = exited;
	int code = 0;       // the exit status, or the signal
	long limit = 0;     // ms, of a program that was late; bytes, of one that printed too much
};

// What went wrong with the run, into why; false where nothing did.
bool run_trouble(const run_end &e, char *why, size_t size)
{
	switch (e.how) {
	case run_end::exited:
		if (e.code == 0)
			return false;
		snprintf(why, size, "test_resolve_host exited with status %d", e.code);
		return true;
	case run_end::signaled:
		snprintf(why, size, "test_resolve_host was killed by signal %d (%s)", e.code, strsignal(e.code));
		return true;
	case run_end::late:
		snprintf(why, size, "test_resolve_host did not finish within %ld s, the longest that its lookups "
		         "can take here, and was stopped", (e.limit + 999) / 1000);
		return true;
	case run_end::too_much:
		snprintf(why, size, "test_resolve_host printed more than %ld bytes, more than any report, and was "
		         "stopped", e.limit);
		return true;
	}
	return false;
}

// Whether pid has ended (or there is none to wait for), its status into e
// unless e says that it was stopped.
bool has_ended(pid_t pid, run_end *e)
{
	int status = 0;
	const pid_t done = waitpid(pid, &status, WNOHANG);
	if (done != pid && !(done < 0 && errno != EINTR))
		return false;
	running_group = 0;
	if (done != pid)
		return true;
	if (e->how != run_end::late && e->how != run_end::too_much) {
		e->how = WIFSIGNALED(status) ? run_end::signaled : run_end::exited;
		e->code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
	}
	return true;
}

// Waits for pid until deadline (monotonic ms), killing it past then.
void reap(pid_t pid, long deadline, run_end *e)
{
	while (!has_ended(pid, e)) {
		const long left = deadline - monotonic_ms();
		if (left <= 0 && e->how != run_end::late) {
			e->how = run_end::late;
			kill(-pid, SIGKILL);
		}
		poll(nullptr, 0, left <= 0 ? 10 : left < 100 ? static_cast<int>(left) : 100);
	}
}

// Reads what pid writes to fd into buf, until the program has ended and
// its output with it, or deadline (monotonic ms) has come, or buf is full
// (too much), stamping each case's time into case_ms where it is not
// nullptr.  A program whose output some child of its holds open has ended
// when it has: what is there is read, and no more is waited for.  The
// program is killed where it is late or prints too much.
size_t read_beside(int fd, pid_t pid, char *buf, size_t size, long deadline, long *case_ms, run_end *e)
{
	size_t got = 0;
	long started = -1;
	int c = 0;
	bool running = true;
	for (;;) {
		const long left = deadline - monotonic_ms();
		if (left <= 0) {
			e->how = run_end::late;
			kill(-pid, SIGKILL);
			break;
		}
		pollfd p = {fd, POLLIN, 0};
		const int ready = poll(&p, 1, !running ? 0 : left < 100 ? static_cast<int>(left) : 100);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0) {
			if (!running)
				break;
			running = !has_ended(pid, e);
			continue;
		}
		if (got == size) {
			e->how = run_end::too_much;
			e->limit = static_cast<long>(size);
			kill(-pid, SIGKILL);
			break;
		}
		const ssize_t n = read(fd, buf + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		// The last writer closed (a terminal says EIO): the output ended.
		if (n <= 0)
			break;
		if (case_ms != nullptr)
			stamp_lines(buf, got, got + static_cast<size_t>(n), monotonic_ms(), &started, case_ms, &c);
		got += static_cast<size_t>(n);
	}
	if (running)
		reap(pid, deadline, e);
	return got;
}

// Runs the test_resolve_host beside this program and reads its report
// into buf, through a terminal where one can be had, with each case's time
// into case_ms (-1 where it was not seen; nullptr: untimed), waiting
// bound_ms at most.  Returns the report's size, or -1 where it could not be
// started.
ssize_t run_beside(char *buf, size_t size, long bound_ms, long *case_ms, run_end *e)
{
	const long deadline = monotonic_ms() + bound_ms;
	for (int c = 0; case_ms != nullptr && c < case_count; c++)
		case_ms[c] = -1;
	int reader, writer;
	if (case_ms == nullptr || !open_terminal(&reader, &writer)) {
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0) {
			fprintf(stderr, "explain_resolver_report: pipe: %s\n", strerror(errno));
			return -1;
		}
		reader = fds[0], writer = fds[1];
		case_ms = nullptr;
	}
	const pid_t pid = start_beside(writer);
	close(writer);
	if (pid < 0) {
		close(reader);
		return -1;
	}
	const size_t got = read_beside(reader, pid, buf, size, deadline, case_ms, e);
	close(reader);
	if (e->how == run_end::late)
		e->limit = bound_ms;
	return static_cast<ssize_t>(got);
}

// Whether the text is one report and no more: no prefix of kubectl's, no
// record, one banner at most.
bool one_report(const char *text, size_t size)
{
	int banners = 0;
	for (const char *at = text, *end = text + size; at < end;) {
		if (starts_with(at, end, "[pod/") || starts_with(at, end, record_head))
			return false;
		banners += starts_with(at, end, banner) &&
		           starts_with(at + strlen(banner), end, "\n");
		const char *nl = static_cast<const char *>(memchr(at, '\n', end - at));
		at = nl != nullptr ? nl + 1 : end;
	}
	return banners <= 1;
}

// A report saved with CR LF line ends is the same report, and so is one
// with CR alone where no line ends in LF (as old Macs saved text).
size_t without_cr(char *text, size_t size)
{
	if (memchr(text, '\n', size) == nullptr) {
		for (size_t i = 0; i < size; i++)
			if (text[i] == '\r')
				text[i] = '\n';
		return size;
	}
	size_t n = 0;
	for (size_t i = 0; i < size; i++)
		if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
			text[n++] = text[i];
	return n;
}

// Where the explanations and the summaries go, outside input among them:
// standard output and error, through streams that escape what a terminal
// would take for a command (set in main).
FILE *text_out = stdout, *text_err = stderr;

// Sums up the stream on standard input, of which the size bytes at buf
// are read already.
int sum_up_input(char *buf, size_t size, size_t room, bool json)
{
	bool ended = false;
	for (;;) {
		sum_up_part(buf, size);
		if (ended)
			break;
		const ssize_t n = read_some(STDIN_FILENO, buf, room, &ended);
		if (n < 0)
			return not_a_report;
		size = static_cast<size_t>(n);
	}
	return sum_up_end(text_out, json);
}

// An explanation lost to a full disk or a closed stdout must not pass for
// one that was written.
int close_output(int status)
{
	const bool failed_earlier = ferror(stdout) != 0 || ferror(text_out) != 0;
	errno = 0;
	const bool escaped = text_out == stdout || fclose(text_out) == 0;
	if (escaped && fclose(stdout) == 0 && !failed_earlier)
		return status;
	fprintf(stderr, "explain_resolver_report: cannot write the explanation: %s\n",
	        errno != 0 ? strerror(errno) : "write error");
	return not_a_report;
}

// What --run allows beyond the lookups: the program's start and its
// printing, on a machine under load.
constexpr long run_margin_ms = 10000;

// This machine's resolv.conf as glibc reads it (LOCALDOMAIN's and
// RES_OPTIONS' too, which the program beside inherits), or musl: read
// again at each call, into one reading that the next call replaces.
const resolv_conf &read_resolv_conf(bool glibc)
{
	static char bytes[65536];
	static resolv_conf rc;
	text_file f;
	read_text_file("/etc/resolv.conf", bytes, sizeof bytes, &f);
	char host[256] = "";
	if (gethostname(host, sizeof host - 1) != 0)
		host[0] = '\0';
	if (glibc)
		parse_resolv_glibc(f, true, getenv("LOCALDOMAIN"), getenv("RES_OPTIONS"), host, &rc);
	else
		parse_resolv_musl(f, &rc);
	return rc;
}

// The longest that test_resolve_host can take on this machine, by the
// time-outs of its resolv.conf and the hosts line of its nsswitch.conf,
// and the margin.
long run_bound_ms()
{
	static char nsswitch_bytes[16384];
	static nsswitch_conf ns;
	text_file nf;
	read_text_file("/etc/nsswitch.conf", nsswitch_bytes, sizeof nsswitch_bytes, &nf);
	parse_nsswitch(nf, &ns);
	bool resolve = false;
	for (int i = 0; i < ns.count; i++)
		resolve |= strcmp(ns.services[i].name, "resolve") == 0;
	return lookups_bound_ms(read_resolv_conf(true), case_count, resolve) + run_margin_ms;
}

// Whether the size bytes at text are a whole report of the program.
bool whole_report(const char *text, size_t size)
{
	static report r;
	parse_error e{};
	return parse_report(text, size, &r, &e);
}

// Whether the report of a run is there to read; says on standard error
// what went wrong with the run, where something did.
bool run_gave_report(const char *text, size_t size, const run_end &e)
{
	char why[256];
	if (!run_trouble(e, why, sizeof why))
		return true;
	const bool whole = whole_report(text, size);
	fprintf(stderr, "explain_resolver_report: %s%s\n", why,
	        whole ? " after printing its whole report, which is read" : ", and printed no whole report");
	return whole;
}

struct arguments {
	explain_options options;
	bool run = false; // the report is the one of test_resolve_host beside this program
	long watch = 0;   // seconds between runs, for ever; 0: one run
	long timeout = 0; // seconds that --run waits at most; 0: as long as the lookups can take here
	const char *metrics_file = nullptr;
	const char *listen = nullptr; // ADDRESS:PORT
	long probe = 0;               // seconds between the probe's lookups; 0: none
	// What the probe looks up: the report's public name, then --name's.
	const char *names[max_probe_names] = {public_name};
	int name_count = 1;
};

// A watch's period, a probe's: whole seconds, at least one, at most a day.
bool read_seconds(const char *text, long *seconds)
{
	char *end = nullptr;
	*seconds = text[0] >= '0' && text[0] <= '9' ? decimal_long(text, &end) : 0;
	return end != nullptr && *end == '\0' && *seconds >= 1 && *seconds <= 86400;
}

// Why the command line is none that is known, into why; false where it is
// one.
bool refused(char *why, size_t size, const char *what, const char *arg = nullptr)
{
	char arg_shown[80];
	if (arg != nullptr)
		snprintf(why, size, "%s: %s", what, shown(arg, arg_shown, sizeof arg_shown));
	else
		snprintf(why, size, "%s", what);
	return false;
}

// The options that take a value (a watch's, --timeout), after the others:
// false, saying why, where they are none that is known.
bool read_valued_argument(int argc, char **argv, int *i, arguments *a, char *why, size_t size)
{
	const char *option = argv[*i];
	const bool watch = strcmp(option, "--watch") == 0, file = strcmp(option, "--metrics-file") == 0,
	           listen = strcmp(option, "--listen") == 0, timeout = strcmp(option, "--timeout") == 0,
	           probe = strcmp(option, "--probe") == 0, name = strcmp(option, "--name") == 0;
	if (!watch && !file && !listen && !timeout && !probe && !name)
		return refused(why, size, "unknown argument", option);
	if (*i + 1 >= argc)
		return refused(why, size, "this option needs a value", option);
	const char *value = argv[++*i];
	if (watch && !read_seconds(value, &a->watch))
		return refused(why, size, "--watch: not whole seconds from 1 to 86400", value);
	if (probe && !read_seconds(value, &a->probe))
		return refused(why, size, "--probe: not whole seconds from 1 to 86400", value);
	if (name && !valid_name(value))
		return refused(why, size, "--name: not a host name (a-z, 0-9, '-' and '.')", value);
	if (name && a->name_count == max_probe_names)
		return refused(why, size, "--name: more names than the probe looks up", value);
	if (name)
		a->names[a->name_count++] = value;
	if (timeout && !read_seconds(value, &a->timeout))
		return refused(why, size, "--timeout: not whole seconds from 1 to 86400", value);
	if (file && value[0] == '\0')
		return refused(why, size, "--metrics-file takes a path, not an empty one");
	if (file)
		a->metrics_file = value;
	if (listen)
		a->listen = value;
	return true;
}

// Reads the command line into a: false, saying why into why, where it is
// none that is known.
bool read_arguments(int argc, char **argv, arguments *a, char *why, size_t size)
{
	for (int i = 1; i < argc; i++) {
		const char **name = strcmp(argv[i], "--node") == 0  ? &a->options.node
		                    : strcmp(argv[i], "--pod") == 0 ? &a->options.pod
		                                                    : nullptr;
		if (name != nullptr && i + 1 >= argc)
			return refused(why, size, "this option needs a NAME", argv[i]);
		if (name != nullptr && !valid_name(argv[i + 1]))
			return refused(why, size, "not a name of Kubernetes' (a-z, 0-9, '-' and '.')", argv[i + 1]);
		if (name != nullptr)
			*name = argv[++i];
		else if (strcmp(argv[i], "--here") == 0)
			a->options.here = true;
		else if (strcmp(argv[i], "--json") == 0)
			a->options.json = true;
		else if (strcmp(argv[i], "--run") == 0)
			a->run = true;
		else if (!read_valued_argument(argc, argv, &i, a, why, size))
			return false;
	}
	const bool recorded = a->options.node[0] != '\0' || a->options.pod[0] != '\0';
	if (a->watch > 0 && !(a->run && a->options.here))
		return refused(why, size, "--watch goes with --run --here");
	if (a->watch == 0 && (a->metrics_file != nullptr || a->listen != nullptr || a->probe > 0 || a->name_count > 1))
		return refused(why, size, "--metrics-file, --listen, --probe and --name go with --watch");
	if (a->name_count > 1 && a->probe == 0)
		return refused(why, size, "--name names what --probe looks up, and goes with it");
	if (a->timeout > 0 && !a->run)
		return refused(why, size, "--timeout goes with --run");
	if (a->watch == 0 && recorded && a->options.json)
		return refused(why, size, "--node and --pod write a record, which --json does not");
	if (!a->run && isatty(STDIN_FILENO))
		return refused(why, size, "standard input is a terminal: pipe a report in, or give --run");
	return true;
}

constexpr char usage[] =
	"usage: test_resolve_host | explain_resolver_report [--here] [--json]\n"
	"       explain_resolver_report [--json] < SAVED-REPORTS\n"
	"       explain_resolver_report --run [--here] [--node NAME] [--pod NAME] [--timeout SECONDS]\n"
	"       explain_resolver_report --run --here --watch SECONDS [--json] [--node NAME] [--pod NAME]\n"
	"                               [--metrics-file PATH] [--listen ADDRESS:PORT]\n"
	"                               [--probe SECONDS [--name HOST]...]\n"
	"       explain_resolver_report --help | --version\n"
	"NAME: a node's or a pod's name of Kubernetes' (a-z, 0-9, '-' and '.')\n"
	"Exit status: 0 nothing wrong, 1 a cause or a \u2717 (explained or not), 2 no whole report\n";

// --help and --version, alone: what they print goes to standard output,
// and the program has then done its work.
bool asked_about(int argc, char **argv, int *status)
{
	if (argc != 2 || (strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "--version") != 0))
		return false;
	if (strcmp(argv[1], "--help") == 0)
		fputs(usage, stdout);
	else
		puts("explain_resolver_report (test_resolve_host) " PROGRAM_VERSION);
	*status = close_output(nothing_wrong);
	return true;
}

// Why a run of a watch gave no whole report, for its line.
void why_broken(ssize_t got, const parse_error &e, const run_end &end, char *why, size_t size)
{
	char trouble[200];
	if (got < 0)
		snprintf(why, size, "test_resolve_host could not be run");
	else if (run_trouble(end, trouble, sizeof trouble))
		snprintf(why, size, "%s, and printed no whole report", trouble);
	else
		snprintf(why, size, "not a whole report: line %d: %s", e.line, e.what);
}

watch_setup setup_of(const arguments &a)
{
	return {PROGRAM_VERSION, a.options.node, a.options.pod, a.watch, a.names, a.name_count};
}

// The page of w's metrics, in a buffer that the next call writes again:
// nullptr, saying so, where they are more than it holds.
const char *page_of(const arguments &a, const watch_state &w, size_t *size)
{
	static char page[metrics_max];
	*size = render_metrics(page, sizeof page, w, setup_of(a));
	if (*size > 0)
		return page;
	fputs("explain_resolver_report: the metrics are more than a page holds, and are not updated\n", stderr);
	return nullptr;
}

// The page of w: served from now on and written to a.metrics_file.
void publish(const arguments &a, const watch_state &w, http_server *server, bool serving)
{
	size_t size = 0;
	const char *page = page_of(a, w, &size);
	char path_shown[160];
	if (page == nullptr)
		return;
	if (serving && !serve_publish(server, page, size))
		fputs("explain_resolver_report: no memory for the metrics, which are not updated\n", stderr);
	if (a.metrics_file != nullptr && !write_metrics_file(a.metrics_file, page, size))
		fprintf(stderr, "explain_resolver_report: cannot write %s: %s\n",
		        shown(a.metrics_file, path_shown, sizeof path_shown), strerror(errno));
}

// Waits until deadline (monotonic ms).
void wait_until(long deadline)
{
	for (long left; (left = deadline - monotonic_ms()) > 0;)
		poll(nullptr, 0, static_cast<int>(left));
}

// How the library of the last run's report reads resolv.conf and names a
// name with no address of a family: glibc's until a run says otherwise.
struct probe_library {
	bool glibc = true;
	const char *nodata_error = "EAI_NODATA";
};

// Looks up each of a.names as the library would, into w.
void probe_names(const arguments &a, const probe_library &lib, watch_state *w)
{
	const resolv_conf &rc = read_resolv_conf(lib.glibc);
	for (int n = 0; n < a.name_count; n++) {
		probe_lookup l;
		probe_lookup_name(rc, a.names[n], lib.nodata_error, &l);
		watch_add_probe(w, n, l);
	}
}

// Until deadline: a probe every a.probe seconds from the first due (at
// *due, monotonic ms), each published as it ends.
void probe_until(const arguments &a, const probe_library &lib, long deadline, long *due, watch_state *w,
                 http_server *server, bool serving)
{
	for (;;) {
		const long now = monotonic_ms();
		if (now >= deadline)
			return;
		if (a.probe == 0 || *due > deadline) {
			wait_until(deadline);
			return;
		}
		wait_until(*due);
		probe_names(a, lib, w);
		publish(a, *w, server, serving);
		*due += a.probe * 1000;
		if (*due < monotonic_ms())
			*due = monotonic_ms() + a.probe * 1000;
	}
}

// Runs the report beside this program and its explanation every
// a.watch seconds, for ever: a line a run (in words, or JSON with --json),
// the metrics written
// whole to a.metrics_file, and served on a.listen all the while, by a
// thread of their own, from the last run's.  A run that lasts past the
// period is counted, and the next starts at once.
int watch(const arguments &a)
{
	char why[256];
	const int fd = a.listen != nullptr ? listen_on(a.listen, why, sizeof why) : -1;
	if (a.listen != nullptr && fd < 0) {
		fprintf(stderr, "explain_resolver_report: %s\n", why);
		return not_a_report;
	}
	static watch_state w;
	static http_server server;
	size_t first_size = 0;
	const char *first = page_of(a, w, &first_size);
	if (first == nullptr)
		return not_a_report;
	if (fd >= 0 && !serve_start(&server, fd, first, first_size, why, sizeof why)) {
		fprintf(stderr, "explain_resolver_report: %s\n", why);
		return not_a_report;
	}
	static char input[report_max];
	static report r;
	// Judged into again each run; megabytes, so not on the stack.
	static explanation x;
	static here_reading here;
	probe_library lib;
	long probe_due = 0;
	// Words for a person, with what a terminal would obey in outside input
	// (a server's text) escaped; JSON escapes its own.
	FILE *words = a.options.json ? stdout : escaping(stdout);
	run_memory said{};
	for (long run = 1;; run++) {
		const long start = monotonic_ms();
		long case_ms[case_count];
		run_end end;
		const ssize_t got =
		    run_beside(input, sizeof input, a.timeout > 0 ? a.timeout * 1000 : run_bound_ms(), case_ms, &end);
		parse_error e{};
		const bool whole =
		    got >= 0 && parse_report(input, without_cr(input, static_cast<size_t>(got)), &r, &e);
		if (whole) {
			judge_report(r, a.options, &here, &x);
			if (x.here)
				lib = {here.e.glibc, here.e.glibc || !here.e.musl_1_2_3 ? "EAI_NODATA" : "EAI_NONAME"};
			if (run_trouble(end, why, sizeof why))
				fprintf(stderr, "explain_resolver_report: %s after printing its whole report, which is read\n",
				        why);
		}
		const double seconds = static_cast<double>(monotonic_ms() - start) / 1000;
		why_broken(got, e, end, why, sizeof why);
		const double ended = wall_seconds();
		watch_add(&w, {whole ? &r : nullptr, whole ? &x.v : nullptr, whole && x.here ? &here.e : nullptr, case_ms, seconds},
		          ended);
		const long next = start + a.watch * 1000;
		w.overruns += monotonic_ms() >= next;
		// Before the run's line: a reader of the line finds the run's page.
		publish(a, w, &server, fd >= 0);
		const run_line line = {run, a.options.node, a.options.pod, seconds, ended, whole ? &r : nullptr,
		                       whole ? &x.v : nullptr, why, case_ms,
		                       whole && x.here ? slowest_server(here.e, 1000) : ""};
		if (a.options.json)
			print_run_json(stdout, line);
		else
			print_run_words(words, line, &said);
		if (fflush(words) != 0 || fflush(stdout) != 0)
			return close_output(not_a_report);
		if (run == 1)
			probe_due = monotonic_ms();
		probe_until(a, lib, next, &probe_due, &w, &server, fd >= 0);
	}
}

} // namespace

int main(int argc, char **argv)
{
	int status = nothing_wrong;
	if (asked_about(argc, argv, &status))
		return status;
	arguments a;
	char why[160];
	if (!read_arguments(argc, argv, &a, why, sizeof why)) {
		fprintf(stderr, "explain_resolver_report: %s\n%s", why, usage);
		return not_a_report;
	}
	end_on_signals();
	if (a.watch > 0)
		return watch(a);
	// JSON escapes its strings itself, and \xNN is none of its escapes.
	text_out = a.options.json ? stdout : escaping(stdout);
	text_err = escaping(stderr);
	// Unbuffered as stderr is: a message is out before the program ends.
	setvbuf(text_err, nullptr, _IONBF, 0);
	static char input[report_max];
	bool ended = true;
	run_end e;
	ssize_t got = a.run ? run_beside(input, sizeof input, a.timeout > 0 ? a.timeout * 1000 : run_bound_ms(),
	                                 nullptr, &e)
	                    : read_some(STDIN_FILENO, input, sizeof input, &ended);
	if (got < 0)
		return not_a_report;
	size_t size = ended ? without_cr(input, static_cast<size_t>(got)) : static_cast<size_t>(got);
	if (a.run && !run_gave_report(input, size, e))
		return not_a_report;
	const bool recorded = a.options.node[0] != '\0' || a.options.pod[0] != '\0';
	if (recorded && (!ended || !one_report(input, size))) {
		fputs("explain_resolver_report: --node and --pod name one report, and this is more\n",
		      stderr);
		return not_a_report;
	}
	if (ended && (recorded || one_report(input, size))) {
		const int status = recorded ? explain_record(input, size, text_out, text_err, a.options)
		                            : explain_report(input, size, text_out, text_err, a.options);
		return close_output(status);
	}
	// Many reports, or a watch's lines.
	if (!ended && memmem(input, size, banner, strlen(banner)) == nullptr &&
	    memmem(input, size, watch_head, strlen(watch_head)) == nullptr) {
		fprintf(stderr, "explain_resolver_report: more than any report holds: "
		                "this is not a report of test_resolve_host\n");
		return not_a_report;
	}
	if (a.options.here) {
		fputs("explain_resolver_report: --here explains this machine's own report, and these "
		      "are many: sum them up without it\n",
		      stderr);
		return not_a_report;
	}
	return close_output(sum_up_input(input, size, sizeof input, a.options.json));
}
