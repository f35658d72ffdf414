# SPDX-License-Identifier: MIT
# The checks of a .deb, sourced by check-packages and by its self-test,
# which hands each one a package broken in one way. They work in $work.
# lintian warns about being run as root: run it as nobody, on a copy that
# nobody can read, from the copy's folder (nobody may not enter the
# project's).
lint() {
  local copy findings
  copy=$(mktemp -d "$work/lintian.XXXXXX")
  cp "$1" "$copy/"
  chmod -R a+rX "$copy"
  if [ "$(id -u)" = 0 ]; then
    findings=$(cd "$copy" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$copy" \
      lintian --pedantic --display-info "$copy"/*.deb 2>&1) || true
  else
    findings=$(lintian --pedantic --display-info "$copy"/*.deb 2>&1) || true
  fi
  [ -z "$findings" ] || { echo "$findings"; return 1; }
  echo "lintian: nothing to report on ${1##*/}"
}

# Every check but those that cannot hold. Control flow integrity needs every
# object linked in, the C library's start files too, to be built for it
# (Debian's own programs lack it as well); Debian 13's hardening-check also
# asks for branch protection, which its own /usr/bin/ls lacks too, and which
# Debian 12's hardening-check does not know. GCC has no stack protector for
# Alpha or PA-RISC, and Debian builds its packages there without one. Stack
# clash protection shows only in functions with large frames: "unknown"
# here, and not a failure.
hardening_help=$(hardening-check --help 2>&1 || true)
hardened() {
  local options=(--nocfprotection)
  if [[ $hardening_help == *--nobranchprotection* ]]; then
    options+=(--nobranchprotection)
  fi
  case $2 in alpha | hppa) options+=(--nostackprotector) ;; esac
  hardening-check "${options[@]}" "$1" > "$work/hardening" || { cat "$work/hardening"; return 1; }
  cat "$work/hardening"
}

# The newest version of the C library's symbols that the program needs, as
# readelf reads it off the program: the least version its package may ask for.
needed_glibc() {
  local readelf=readelf
  command -v "$readelf" > /dev/null || return 1
  "$readelf" --version-info --wide "$1" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' |
    sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1
}

# What a .deb holds, with which modes, its Depends (the C library, by
# Debian's name for it on the architecture, from the newest of its symbol
# versions that the program needs), its program's hardening and lintian's
# silence.
check_deb() {
  local deb=$1 architecture=$2 root libc depends newest
  local contents
  contents=$(dpkg-deb -c "$deb")
  for file in usr/bin/disk-perf-layout usr/share/man/man1/disk-perf-layout.1.gz \
              usr/share/doc/disk-perf-layout/copyright usr/share/doc/disk-perf-layout/changelog.gz; do
    grep -q "\./$file\$" <<< "$contents" || { echo "$deb lacks $file"; return 1; }
  done
  if grep '^d' <<< "$contents" | grep -qv '^drwxr-xr-x root/root '; then
    echo "$deb has folders other than 0755 root's:"
    grep '^d' <<< "$contents" | grep -v '^drwxr-xr-x root/root '
    return 1
  fi
  root=$(mktemp -d "$work/root.XXXXXX")
  dpkg-deb -x "$deb" "$root"
  libc=libc6
  [ "$architecture" != alpha ] || libc=libc6.1
  newest=$(needed_glibc "$root/usr/bin/disk-perf-layout") || { echo "no readelf here"; return 1; }
  depends=$(dpkg-deb -f "$deb" Depends)
  [ "$depends" = "$libc (>= $newest)" ] ||
    { echo "$deb: Depends: $depends, not $libc (>= $newest)"; return 1; }
  echo "Depends: $depends"
  # Each failure said and returned at once: the callers may be conditions,
  # where errexit stops nothing.
  hardened "$root/usr/bin/disk-perf-layout" "$architecture" || return 1
  lint "$deb" || return 1
}
