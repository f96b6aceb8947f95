#!/usr/bin/env bash
# Unpacks the source of the installed cpp-httplib (Debian's source package, with Debian's patches) into
# ~/.cache/zefrig/cpp-httplib: the header-only form, which the address-sanitizer build compiles with
# our code, and the source part split off as Debian splits it, which the thread-sanitizer build
# compiles into a library of its own. Debian's library package ships it precompiled, uninstrumented.
# Uses a private apt configuration: the machine's own package sources are left as they are.
set -euo pipefail

target="${ZEF_HTTPLIB_SOURCE:-${XDG_CACHE_HOME:-$HOME/.cache}/zefrig/cpp-httplib}"
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
if [ -f "$target/split/httplib.cc" ] && [ "$(cat "$target/debian-version.txt" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
cat >"$work/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
SOURCES
apt_options=(-q -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update >/dev/null
(cd "$work" && apt-get "${apt_options[@]}" source --download-only "cpp-httplib=$version" >/dev/null)
(cd "$work" && dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)

# Split as Debian's build splits it: the header must be the one installed, so that the library
# compiled from the source part matches what our code was compiled against.
(cd "$work/unpacked" && python3 ./split.py -o "$work/split" >/dev/null)
if ! cmp -s "$work/split/httplib.h" /usr/include/httplib.h; then
  echo "cpp-httplib's source does not split into the installed header" >&2
  exit 1
fi

# The folder goes on the include path: nothing in it may be named like a standard header.
rm -rf "$target"
mkdir -p "$target/split"
cp "$work/unpacked/httplib.h" "$work/unpacked/LICENSE" "$target/"
cp "$work/split/httplib.h" "$work/split/httplib.cc" "$target/split/"
echo "$version" >"$target/debian-version.txt"
echo "cpp-httplib $version source in $target"
