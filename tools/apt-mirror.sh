#!/bin/sh
# apt-mirror.sh: prints this machine's Debian release and the first mirror its
# apt sources give for it, as "RELEASE MIRROR" on one line, so that nothing in
# the repository names a mirror. Exits 1, saying why, where there is none.
set -eu

. /etc/os-release
release=${VERSION_CODENAME:-}
mirror=$(
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        # deb [options] URI SUITE COMPONENT...
        sed -e 's/\[[^]]*\]//' "$file" | awk -v r="$release" '$1 == "deb" && $3 == r { print $2 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Records of "Field: value" lines, separated by blank lines.
        awk -v r="$release" '
            function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " r " ") && uris != "") print uris; types = suites = uris = "" }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, " "); uris = u[1] }
            END { flush() }' "$file"
    done | head -n 1
)
if [ -z "$release" ] || [ -z "$mirror" ]; then
    echo "apt-mirror.sh: this machine's apt sources name no Debian mirror for release '$release'" >&2
    exit 1
fi
echo "$release $mirror"
