#!/bin/sh
# debian-root.sh [--through-qemu] ARCH ROOT [PACKAGE...]: makes a minimal Debian root of the
# architecture ARCH (e.g. i386, amd64) in the folder ROOT, of this machine's
# own release and from the mirror that this machine's apt sources name, and
# installs PACKAGEs in it without their recommended packages.
#
# A root that was made whole with the same PACKAGEs is kept
# (ROOT/.quellot-root marks it and lists them); a root left half-made by an
# earlier run, or made with other packages, is removed and made again.
#
# An i386 root on a 64-bit x86 machine is made on either kind of kernel, one
# that runs i386 programs or one that runs none. Where the kernel runs none,
# or with --through-qemu, its programs (debootstrap's second stage, the
# packages' maintainer scripts) run through qemu-i386 in a user namespace of
# their own (tools/qemu_i386_ns.py); elsewhere on the processor, three times
# as fast. Other roots' programs run as they are.
#
# No mount outlives this command: debootstrap mounts /proc and /sys inside
# the root, and here it runs in a mount namespace of its own, which ends with
# it even when it is killed; apt-get runs in the root through bubblewrap,
# whose mounts are its own too. So `rm -rf` of a folder that holds ROOT is
# always safe. Needs root (debootstrap creates device nodes and owners).
set -eu

through_qemu=""
if [ "${1:-}" = --through-qemu ]; then
    through_qemu=yes
    shift
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 [--through-qemu] ARCH ROOT [PACKAGE...]" >&2
    exit 2
fi
arch=$1
root=$2
shift 2

if [ -f "$root/.quellot-root" ] && [ "$(cat "$root/.quellot-root")" = "$*" ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root.sh: making a Debian root needs root (debootstrap)" >&2
    exit 1
fi
for program in debootstrap bwrap unshare; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "debian-root.sh: '$program' is not installed (tools/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# This machine's release, and the first mirror its apt sources give for it.
release_mirror=$("$(dirname "$0")/apt-mirror.sh")
release=${release_mirror%% *}
mirror=${release_mirror#* }

rm -rf "$root"
mkdir -p "$root"
echo "debian-root.sh: $arch root of $release from $mirror in $root"
started=$(date +%s)
took() { echo "debian-root.sh: $1 in $(($(date +%s) - started)) s"; started=$(date +%s); }
unshare --mount debootstrap --arch="$arch" --variant=minbase --foreign "$release" "$root" "$mirror" \
    >"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
took "first stage"

if [ "$arch" = i386 ] && [ "$(uname -m)" = x86_64 ] &&
    { [ -n "$through_qemu" ] || ! python3 "$(dirname "$0")/../cmake/runs_i386.py" >/dev/null; }; then
    # The user namespace may mount no /proc of its own (this machine's
    # processes are not its): bubblewrap binds this machine's.
    through="$(dirname "$0")/qemu_i386_ns.py"
    proc="--bind /proc /proc"
    # A user namespace makes no device node: the first stage made the
    # root's, and debootstrap's test that it can make one is skipped as in
    # an LXC container.
    second_stage_env="env container=lxc"
else
    through=""
    proc="--proc /proc"
    second_stage_env=""
    # The root's own programs run on this processor only where the kernel
    # runs programs of its architecture.
    if ! bwrap --bind "$root" / --dev /dev /bin/true 2>"$root.check"; then
        if grep -q "Exec format error" "$root.check"; then
            echo "debian-root.sh: this kernel runs no $arch program, so the $arch root cannot be used" >&2
        else
            cat "$root.check" >&2
        fi
        exit 1
    fi
    rm -f "$root.check"
fi
# A process namespace of its own too, so that nothing the second stage
# starts outlives it.
$through $second_stage_env unshare --mount --pid --fork --kill-child chroot "$root" /debootstrap/debootstrap --second-stage \
    >>"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
took "second stage${through:+, through qemu-i386}"

if [ $# -gt 0 ]; then
    in_root() {
        $through bwrap --bind "$root" / $proc --dev /dev --perms 1777 --tmpfs /tmp \
            --ro-bind /etc/resolv.conf /etc/resolv.conf --cap-add ALL \
            env DEBIAN_FRONTEND=noninteractive "$@"
    }
    { in_root apt-get update && in_root apt-get install -y --no-install-recommends "$@" &&
        in_root apt-get clean; } >>"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
    took "$*${through:+, through qemu-i386}"
fi
echo "$*" >"$root/.quellot-root"
