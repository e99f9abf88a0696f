# SPDX-License-Identifier: MIT
# Sourced by the scripts that fetch from Debian's archive: which release
# this machine is, which one it is not, and where its apt fetches from.

# Prints this machine's Debian release by its codename.
machine_release() {
	(
		[[ -r /etc/os-release ]] && . /etc/os-release
		[[ ${ID:-} == debian && -n ${VERSION_CODENAME:-} ]] || exit 1
		printf '%s\n' "$VERSION_CODENAME"
	)
}

# Prints the Debian release that the tests pair with this machine's: the
# stable one, or, on a machine of the stable release, the one before it.
other_release() {
	local release
	release=$(machine_release) || return 1
	case $release in
	trixie) echo bookworm ;;
	*) echo trixie ;;
	esac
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
