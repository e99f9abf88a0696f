// SPDX-License-Identifier: MIT
//
// The release archives, as release/make-archives made them into
// ARCHIVES_DIR for the archives' ctest entries: what each holds, and that
// another folder makes the same bytes later.  That their programs print
// every world's golden is the Report test's, in Archive/*.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// The plain build's alone, as the archives' entries are.
#ifdef MUSL_PROGRAM
const char *const targets[] = {"aarch64-linux-gnu", "aarch64-linux-musl", "x86_64-linux-gnu",
                               "x86_64-linux-musl"};

std::string archive_name(const std::string &target)
{
	return std::string("test_resolve_host-") + VERSION + "-" + target;
}

#define SKIP_WITHOUT_ARCHIVES()                                                        \
	if (read_file(ARCHIVES_DIR "/SHA256SUMS").empty())                             \
		GTEST_SKIP() << "SKIPPED: no release archives in " ARCHIVES_DIR            \
		             << ": ctest -L archives makes them first";

// Names, owners, modes and times: tar's listing, sorted as stored.
TEST(Archives, HoldTheProgramsTheirPagesTheReadmeAndTheLicence)
{
	SKIP_WITHOUT_ARCHIVES();
	// The commit's time, as tar shows it.
	const outcome when = run({"/usr/bin/env", "TZ=UTC", "git", "-C", SOURCE_DIR, "log", "-1",
	                          "--format=%cd", "--date=format-local:%Y-%m-%d %H:%M"});
	ASSERT_EQ(when.status, 0) << when.err;
	const std::string epoch = when.out.substr(0, when.out.find('\n'));
	for (const std::string target : targets) {
		SCOPED_TRACE(target);
		const std::string name = archive_name(target);
		const outcome listed = run({"/usr/bin/env", "TZ=UTC", "tar", "-tvzf",
		                            std::string(ARCHIVES_DIR "/") + name + ".tar.gz"});
		ASSERT_EQ(listed.status, 0) << listed.err;
		std::string expected;
		const bool musl = target.find("-musl") != std::string::npos;
		for (const char *entry :
		     {"/", "/LICENSE", "/LICENSE.musl", "/README.md", "/bin/", "/bin/explain_resolver_report",
		      "/bin/test_resolve_host", "/deploy/", "/deploy/daemonset.yaml", "/deploy/job.yaml",
		      "/deploy/prometheus-rules.yaml",
		      "/share/", "/share/man/", "/share/man/man1/",
		      "/share/man/man1/explain_resolver_report.1", "/share/man/man1/test_resolve_host.1"})
			if (musl || std::string(entry) != "/LICENSE.musl")
				expected += name + entry + "\n";
		std::string names;
		for (const std::string &line : lines_of(listed.out)) {
			EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
			EXPECT_NE(line.find(" " + epoch + " "), std::string::npos) << line;
			names += line.substr(line.rfind(' ') + 1) + "\n";
		}
		EXPECT_EQ(names, expected);
	}
	const outcome sums = run({"/bin/sh", "-c", "cd \"$1\" && sha256sum -c SHA256SUMS", "sh",
	                          ARCHIVES_DIR});
	EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
	EXPECT_EQ(std::count(sums.out.begin(), sums.out.end(), '\n'), 6) << sums.out;
}

// The Debian package of the machine's architecture: both programs and
// their pages where Debian puts them, the licence as Debian writes it, the
// project's version, and nothing that lintian calls an error or a warning.
TEST(Archives, HoldADebianPackageThatLintianPasses)
{
	SKIP_WITHOUT_ARCHIVES();
	const outcome arch = run({"/usr/bin/dpkg", "--print-architecture"});
	const std::string deb = std::string(ARCHIVES_DIR "/test-resolve-host_") + VERSION + "_" +
	                        arch.out.substr(0, arch.out.find('\n')) + ".deb";
	const outcome version = run({"/usr/bin/dpkg-deb", "--field", deb, "Version"});
	EXPECT_EQ(version.out, VERSION "\n") << version.err;
	const outcome listed = run({"/usr/bin/dpkg-deb", "--contents", deb});
	ASSERT_EQ(listed.status, 0) << listed.err;
	for (const char *file :
	     {"./usr/bin/test_resolve_host", "./usr/bin/explain_resolver_report",
	      "./usr/share/man/man1/test_resolve_host.1.gz", "./usr/share/man/man1/explain_resolver_report.1.gz",
	      "./usr/share/doc/test-resolve-host/copyright", "./usr/share/doc/test-resolve-host/changelog.gz"})
		EXPECT_NE(listed.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << " in\n" << listed.out;
	EXPECT_EQ(listed.out.find("/usr/lib/debug"), std::string::npos) << listed.out;
	const outcome lintian = run({"/usr/bin/env", "lintian", "--fail-on", "error,warning", deb});
	if (lintian.status == 127)
		GTEST_SKIP() << "SKIPPED: lintian not found (Debian package lintian)";
	EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
	EXPECT_EQ(lintian.out, "") << "lintian's tags";
}

// The paths of the text that an archive unpacked at folder does not hold:
// those of the sources' folders, and those under the archive's own that
// are not there (a path is a word that begins with one of these folders,
// after no other path's characters).
std::vector<std::string> paths_not_held(const std::string &text, const std::string &folder)
{
	const auto in_path = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./-", c); };
	std::vector<std::string> out;
	for (std::size_t at = 0; at < text.size(); at++) {
		if (at > 0 && in_path(text[at - 1]))
			continue;
		std::size_t end = at;
		while (end < text.size() && in_path(text[end]))
			end++;
		std::string path = text.substr(at, end - at);
		while (!path.empty() && std::strchr(".,", path.back()))
			path.pop_back();
		const std::string head = path.substr(0, path.find('/') + 1);
		if (path.find('/') == std::string::npos)
			continue;
		const bool ours = head == "bin/" || head == "share/" || head == "deploy/";
		const bool sources = head == "tests/" || head == "diagnosis/" || head == "release/" || head == "bench/" ||
		                     head == "lab/" || head == "cmake/" || head == "debian/" || head == "docs/" ||
		                     head == "build/" || head == "build-musl/";
		if (sources || (ours && access((folder + "/" + path).c_str(), F_OK) != 0))
			out.push_back(path);
		at = end;
	}
	return out;
}

// The archives' README is the user's: how to install, run and explain,
// the container and the cluster, and why a case fails, with no part of the
// contributor's, no link that the archive cannot follow, no path that it
// does not hold, and the commands that run the arm64 programs under qemu.
TEST(Archives, HoldTheUsersReadme)
{
	SKIP_WITHOUT_ARCHIVES();
	for (const std::string target : targets) {
		const std::string path = ARCHIVES_DIR "/unpacked/" + archive_name(target) + "/README.md";
		SCOPED_TRACE(path);
		const std::string text = read_file(path);
		EXPECT_EQ(text.rfind("# test_resolve_host " VERSION "\n", 0), 0u) << text.substr(0, 80);
		for (const char *heading :
		     {"## Installing a release", "## In a container or a cluster", "## Usage and exit status",
		      "## Reading a report for its causes", "## Why a case fails", "## Licence"})
			EXPECT_NE(text.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
		for (const char *contributors :
		     {"## Tests and contributing", "tests/run-all", "## Alpine and containers: the musl build",
		      "`release/make-archives [FOLDER]`"})
			EXPECT_EQ(text.find(contributors), std::string::npos) << contributors;
		int links = 0;
		EXPECT_EQ(broken_links(path, &links), std::vector<std::string>{});
		EXPECT_GT(links, 10);
		for (const char *command : {"bin/test_resolve_host | bin/explain_resolver_report --here",
		                            "\nqemu-aarch64 -L /usr/aarch64-linux-gnu bin/test_resolve_host\n",
		                            "\nqemu-aarch64 bin/test_resolve_host\n"})
			EXPECT_NE(text.find(command), std::string::npos) << command;
		EXPECT_EQ(paths_not_held(text, ARCHIVES_DIR "/unpacked/" + archive_name(target)),
		          std::vector<std::string>{});
	}
}

// What a command prints, less its last newline.
std::string said(const std::vector<std::string> &argv)
{
	const outcome r = run(argv);
	EXPECT_EQ(r.status, 0) << r.err;
	return r.out.substr(0, r.out.find('\n'));
}

const std::string image = ARCHIVES_DIR "/test_resolve_host-" VERSION "-oci.tar";

// The layout's one image, named after the program and the version, is an
// index of both architectures' images.
TEST(Image, IndexesBothArchitectures)
{
	SKIP_WITHOUT_ARCHIVES();
	const std::string index = said({"/usr/bin/env", "tar", "-xOf", image, "./index.json"});
	const std::string nested =
	    R"({"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.index.v1+json","digest":"sha256:)";
	ASSERT_EQ(index.rfind(nested, 0), 0u) << index;
	const std::string named =
	    R"("annotations":{"org.opencontainers.image.ref.name":"test_resolve_host:)" VERSION
	    R"("}}]})";
	EXPECT_EQ(index.substr(index.size() - std::min(index.size(), named.size())), named) << index;
	const std::string blob = "./blobs/sha256/" + index.substr(nested.size(), 64);
	const std::string list = said({"/usr/bin/env", "tar", "-xOf", image, blob});
	for (const char *arch : {"amd64", "arm64"})
		EXPECT_NE(list.find(std::string(R"("platform":{"architecture":")") + arch +
		                    R"(","os":"linux"})"),
		          std::string::npos)
		    << list;
}

// The digest that a JSON text gives after key (as "key":"sha256:…"), from
// at on; "" where it gives none.
std::string digest_after(const std::string &json, const std::string &key, std::size_t at = 0)
{
	const std::string head = "\"" + key + "\":\"sha256:";
	const std::size_t found = json.find(head, at);
	return found == std::string::npos ? "" : json.substr(found + head.size(), 64);
}

// The number of kB that docs/cluster.md gives before words, "about 480"
// of "about 480 kB on x86_64", wherever its lines break; 0 where none.
long documented_kb(const std::string &words)
{
	std::string text = read_file(SOURCE_DIR "/docs/cluster.md");
	std::replace(text.begin(), text.end(), '\n', ' ');
	const std::size_t at = text.find(words);
	const std::size_t number = at == std::string::npos ? std::string::npos : text.rfind(' ', at - 1);
	return number == std::string::npos ? 0 : std::atol(text.c_str() + number + 1);
}

// Each architecture's image runs as user 65534, says what it is, whose
// commit and when, under which licence, holds its programs as that user
// may run them and the licences of what they carry, and is as large as
// the documents say.
TEST(Image, RunsAsNobodyAndNamesItsCommitAndLicences)
{
	SKIP_WITHOUT_ARCHIVES();
	const std::string blobs = "./blobs/sha256/";
	const std::string index = said({"/usr/bin/env", "tar", "-xOf", image, "./index.json"});
	const std::string list =
	    said({"/usr/bin/env", "tar", "-xOf", image, blobs + digest_after(index, "digest")});
	const std::string revision = said({"/usr/bin/env", "git", "-C", SOURCE_DIR, "rev-parse", "HEAD"});
	const std::string created = said({"/usr/bin/env", "TZ=UTC", "git", "-C", SOURCE_DIR, "log", "-1",
	                                  "--format=%cd", "--date=format-local:%Y-%m-%dT%H:%M:%SZ"});
	for (const char *arch : {"amd64", "arm64"}) {
		SCOPED_TRACE(arch);
		const std::size_t at = list.find(std::string(R"("platform":{"architecture":")") + arch);
		ASSERT_NE(at, std::string::npos) << list;
		const std::string manifest = said({"/usr/bin/env", "tar", "-xOf", image,
		                                   blobs + digest_after(list.substr(0, at), "digest",
		                                                        list.substr(0, at).rfind("\"digest\""))});
		const std::string config =
		    said({"/usr/bin/env", "tar", "-xOf", image, blobs + digest_after(manifest, "digest")});
		for (const std::string &member : std::vector<std::string>{
		         R"("User":"65534:65534")", R"("Cmd":["/test_resolve_host"])",
		      R"("org.opencontainers.image.version":")" VERSION "\"",
		      R"("org.opencontainers.image.revision":")" + revision + "\"",
		      R"("org.opencontainers.image.created":")" + created + "\"",
		         R"("org.opencontainers.image.licenses":"MIT")",
		         R"("org.opencontainers.image.description":"test_resolve_host: )"})
			EXPECT_NE(config.find(member), std::string::npos) << member << " in " << config;
		// A command that podman run gives replaces the default one, as users
		// of images expect: no entry point swallows it.
		EXPECT_EQ(config.find("Entrypoint"), std::string::npos) << config;
		const std::string layer = digest_after(manifest, "digest", manifest.find("\"layers\""));
		const outcome files = run({"/bin/sh", "-c", "tar -xOf \"$1\" \"$2\" | tar -tvzf -", "sh",
		                           image, blobs + layer});
		ASSERT_EQ(files.status, 0) << files.err;
		// As large as docs/cluster.md says, give or take a tenth.
		const outcome size = run({"/bin/sh", "-c", "tar -xOf \"$1\" \"$2\" | gzip -dc | wc -c", "sh", image,
		                          blobs + layer});
		const long kb = documented_kb(std::string(" kB on ") + (arch == std::string("amd64") ? "x86_64" : "arm64"));
		EXPECT_NEAR(std::atol(size.out.c_str()) / 1000.0, kb, kb / 10.0) << "docs/cluster.md says " << kb << " kB";
		for (const char *file : {"-rwxr-xr-x 0/0 .* test_resolve_host$",
		                         "-rwxr-xr-x 0/0 .* explain_resolver_report$",
		                         "-rw-r--r-- 0/0 .* LICENSE$", "-rw-r--r-- 0/0 .* LICENSE.musl$",
		                         "drwxr-xr-x 0/0 .* \\.$"}) {
			const outcome found = run({"/bin/sh", "-c", "printf '%s' \"$1\" | grep -q -- \"$2\"",
			                           "sh", files.out, file});
			EXPECT_EQ(found.status, 0) << file << " in\n" << files.out;
		}
	}
}

// The version of the musl that the image of the machine's architecture
// carries, as the archives' list of programs says.
std::string image_musl_version()
{
	const std::string target = said({"/bin/uname", "-m"}) + "-linux-musl";
	for (const std::vector<std::string> &program : tab_rows(ARCHIVES_DIR "/programs"))
		if (program.size() > 2 && program[0] == target)
			return program[2];
	ADD_FAILURE() << "no " << target << " in " ARCHIVES_DIR "/programs";
	return "";
}

#define SKIP_OUTSIDE_A_WORLD(world)                                                    \
	const char *world = std::getenv("RESOLVER_WORLD");                             \
	if (world == nullptr)                                                          \
		GTEST_SKIP() << "SKIPPED: runs inside a resolver world (lab/world)";

// In runc, inside the world of its entry, the image of the machine's
// architecture prints the golden of the musl that it carries.
TEST(Image, RunsInRuncAndPrintsTheWorldsMuslGolden)
{
	SKIP_OUTSIDE_A_WORLD(world);
	SKIP_WITHOUT_ARCHIVES();
	const std::string arch = said({"/usr/bin/dpkg", "--print-architecture"});

	const outcome r = run({SOURCE_DIR "/release/run-image", image, arch});
	if (r.status == skip_status)
		GTEST_SKIP() << r.err;
	EXPECT_EQ(r.status, 0) << r.err;
	expect_golden(world, r.out, libc::musl, image_musl_version());
}

// The image's reader, fed the report of the image's program, confirms the
// world's cause from the evidence that it gathers in the container alone:
// the scratch image has no shell and no other tool.
TEST(Image, RunsTheReaderWithTheContainersEvidence)
{
	SKIP_OUTSIDE_A_WORLD(world);
	SKIP_WITHOUT_ARCHIVES();
	const std::string arch = said({"/usr/bin/dpkg", "--print-architecture"});
	const std::string golden = golden_path(world, libc::musl, image_musl_version());

	const outcome r = run({SOURCE_DIR "/release/run-image", image, arch, "/explain_resolver_report",
	                       "--here", "--json"},
	                      stdout_to::capture, golden);
	if (r.status == skip_status)
		GTEST_SKIP() << r.err;
	// A cause is confirmed: something is wrong.
	EXPECT_EQ(r.status, 1) << r.err;
	const std::vector<std::string> lines = lines_of(r.out);
	const auto first_cause = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
		return l.rfind("    {\"cause\": ", 0) == 0;
	});
	ASSERT_NE(first_cause, lines.end()) << r.out;
	EXPECT_EQ(first_cause->rfind("    {\"cause\": \"dns64\", ", 0), 0u) << r.out;
	EXPECT_NE(first_cause->find("\"confirmed\": true"), std::string::npos) << r.out;
}

// As a Pod under podman kube play (deploy/checks/pod.yaml), whose dnsConfig makes
// the resolv.conf of the world of its entry, on a network of the pod's own:
// the world's golden of that musl.
TEST(Image, PlaysAsAPodWithThePodsDns)
{
	SKIP_OUTSIDE_A_WORLD(world);
	SKIP_WITHOUT_ARCHIVES();

	const outcome r =
	    run({SOURCE_DIR "/deploy/checks/play-pod", image, SOURCE_DIR "/deploy/checks/pod.yaml", "report"});
	if (r.status == skip_status)
		GTEST_SKIP() << r.err;
	EXPECT_EQ(r.status, 0) << r.err;
	expect_golden(world, r.out, libc::musl, image_musl_version());
}

// The glibc programs load the C library alone; the musl ones nothing.
TEST(Archives, ProgramsNeedNoMoreThanTheCLibrary)
{
	SKIP_WITHOUT_ARCHIVES();
	for (const std::string target : targets) {
		const bool musl = target.find("musl") != std::string::npos;
		for (const char *program : {"test_resolve_host", "explain_resolver_report"}) {
			const std::string path = std::string(ARCHIVES_DIR "/unpacked/") +
			                         archive_name(target) + "/bin/" + program;
			SCOPED_TRACE(path);
			const outcome dynamic = run({READELF, "-d", path});
			ASSERT_EQ(dynamic.status, 0) << dynamic.err;
			std::string needed;
			for (const std::string &line : lines_of(dynamic.out))
				if (line.find("(NEEDED)") != std::string::npos)
					needed += line.substr(line.find('[')) + "\n";
			// On arm64 the stack protector's guard is the loader's, which is
			// glibc's too.
			const bool arm64 = target.rfind("aarch64", 0) == 0;
			EXPECT_EQ(needed, musl ? "" : arm64 ? "[libc.so.6]\n[ld-linux-aarch64.so.1]\n" : "[libc.so.6]\n");
			const outcome symbols = run({READELF, "-S", path});
			EXPECT_EQ(symbols.out.find(".debug_info"), std::string::npos) << "not stripped";
			// Stripped, the static programs keep no symbol to tell their stack
			// protector by; the tests' own build has them checked.
			if (!musl)
				expect_hardened(path, true);
			else
				EXPECT_NE(readelf({"--program-headers"}, path).find("GNU_RELRO"), std::string::npos);
		}
	}
}

// Another copy of the sources, in another folder and no git checkout (so
// given the commit's time and revision), made later, by a builder of umask
// 077, in another time zone and locale: the same bytes, archive for
// archive, the image among them.
TEST(Archives, AreTheSameBytesFromAnotherFolderAndTime)
{
	SKIP_WITHOUT_ARCHIVES();
	const temp_folder copy("archives-again");
	ASSERT_NE(copy.path, "");
	const std::string script = R"(set -e
umask 077
mkdir "$2/src"
git -C "$1" ls-files -z | (cd "$1" && xargs -0 cp --parents -t "$2/src")
export SOURCE_DATE_EPOCH=$(git -C "$1" log -1 --format=%ct) SOURCE_REVISION=$(git -C "$1" rev-parse HEAD)
export SOURCE_URL=$(git -C "$1" remote get-url origin 2>/dev/null | grep '^https://' || true)
TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 "$2/src/release/make-archives" "$2/out" >/dev/null)";
	const outcome again = run({"/bin/bash", "-c", script, "bash", SOURCE_DIR, copy.path});
	ASSERT_EQ(again.status, 0) << again.err;

	EXPECT_EQ(read_file(copy.path + "/out/SHA256SUMS"), read_file(ARCHIVES_DIR "/SHA256SUMS"));
	for (const std::string target : targets) {
		const std::string file = "/" + archive_name(target) + ".tar.gz";
		EXPECT_TRUE(read_file(copy.path + "/out" + file) == read_file(ARCHIVES_DIR + file))
		    << file << " differs";
	}
}
#endif

} // namespace
