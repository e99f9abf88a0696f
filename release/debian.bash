# SPDX-License-Identifier: MIT
# Sourced by the scripts that fetch from Debian's archive or build for
# its architectures: which release this machine is, which one it is not,
# where its apt fetches from, and what release/programs lists.

debian_programs=$(dirname -- "${BASH_SOURCE[0]}")/programs

# Prints the fields of release/programs' lines of the kind $1 ("arch",
# "release"), a line each, one blank between them.
listed() {
	sed -n "s/^$1[[:blank:]]\{1,\}//p" "$debian_programs" | tr -s '[:blank:]' ' '
}

# Prints this machine's Debian release by its codename.
machine_release() {
	(
		[[ -r /etc/os-release ]] && . /etc/os-release
		[[ ${ID:-} == debian && -n ${VERSION_CODENAME:-} ]] || exit 1
		printf '%s\n' "$VERSION_CODENAME"
	)
}

# Prints the Debian release that the tests pair with this machine's: the
# first of release/programs' releases that it is not.
other_release() {
	local release codename _
	release=$(machine_release) || return 1
	while read -r codename _; do
		[[ $codename == "$release" ]] || {
			echo "$codename"
			return 0
		}
	done < <(listed release)
	return 1
}

# Prints the address of the archive from which this machine's apt fetches
# its release's own packages (not its updates or security fixes).  apt
# knows it from its sources alone, before any list is fetched.
archive_site() {
	local release site
	release=$(machine_release) || return 1
	site=$(apt-get indextargets --format '$(SITE)' 'Created-By: Packages' \
		"Release: $release" 2>/dev/null | sort -u | head -n 1)
	[[ -n $site ]] || return 1
	printf '%s\n' "$site"
}
