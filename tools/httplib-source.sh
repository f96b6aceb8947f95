#!/usr/bin/env bash
# Unpacks the source of the installed cpp-httplib (Debian's source package, with Debian's patches) into
# ~/.cache/zefrig/cpp-httplib. The address-sanitizer build compiles its header-only form with our code,
# so its buffers are checked too; Debian's library package ships it precompiled, uninstrumented.
# Uses a private apt configuration: the machine's own package sources are left as they are.
set -euo pipefail

target="${ZEF_HTTPLIB_SOURCE:-${XDG_CACHE_HOME:-$HOME/.cache}/zefrig/cpp-httplib}"
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
if [ -f "$target/httplib.h" ] && [ "$(cat "$target/debian-version.txt" 2>/dev/null)" = "$version" ]; then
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

# The folder goes on the include path: nothing in it may be named like a standard header.
mkdir -p "$target"
rm -f "$target/version"
cp "$work/unpacked/httplib.h" "$work/unpacked/LICENSE" "$target/"
echo "$version" >"$target/debian-version.txt"
echo "cpp-httplib $version source in $target"
