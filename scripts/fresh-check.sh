#!/usr/bin/env bash
# Proves the README's promise: makes a fresh Debian 12 root (debootstrap's
# minbase with git and ca-certificates, /etc/hosts as an installed system
# has it), clones this checkout's committed HEAD into it, and runs the
# README's test command there as root. Nothing else of this machine goes in
# but what reaching the package registries needs: its Debian package
# sources, its apt settings for fetching, its name servers and the
# certificate authorities it trusts.
#
# Usage: scripts/fresh-check.sh [folder]   (default: a new folder in /var/tmp)
# The root is removed afterwards unless KR_KEEP_ROOT=1. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "scripts/fresh-check.sh makes a system root: run it as root." >&2
  exit 2
fi
ROOT=${1:-$(mktemp -d /var/tmp/kestrum-fresh.XXXXXX)}
mkdir -p "$ROOT"
ROOT=$(cd "$ROOT" && pwd)
started=$(date +%s)

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

# The Debian archive this machine installs bookworm from.
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 2>/dev/null | awk '$2 == "bookworm" {print $1; exit}')
if [[ -z $mirror ]]; then
  echo "This machine's package sources name no Debian 12 (bookworm) archive." >&2
  exit 1
fi

cleanup() {
  # The mounts live in the namespace of the run below and are gone with it;
  # never remove a root that still has something mounted inside.
  if [[ ${KR_KEEP_ROOT:-0} != 1 ]] && ! findmnt -rn -o TARGET | grep -q "^$ROOT"; then
    rm -rf "$ROOT"
  fi
}
trap cleanup EXIT

echo "== Making a Debian 12 minbase root in $ROOT"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$ROOT" "$mirror" >"$ROOT.debootstrap.log" 2>&1 ||
  { tail -n 30 "$ROOT.debootstrap.log" >&2; exit 1; }
rm -f "$ROOT.debootstrap.log"

# What reaching the registries takes, as on this machine.
rm -f "$ROOT"/etc/apt/sources.list "$ROOT"/etc/apt/sources.list.d/*
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] && grep -q 'debian' "$f" && cp "$f" "$ROOT$f"
done
for f in /etc/apt/apt.conf.d/*; do
  [[ -f $f ]] && grep -q 'Acquire::' "$f" && cp "$f" "$ROOT/etc/apt/apt.conf.d/"
done
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$ROOT/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$ROOT/usr/local/share/ca-certificates/"
  chroot "$ROOT" update-ca-certificates >/dev/null
fi
cat >"$ROOT/etc/hosts" <<'EOF'
127.0.0.1	localhost
127.0.1.1	kestrum-fresh
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
EOF
echo kestrum-fresh >"$ROOT/etc/hostname"

echo "== Cloning $(git rev-parse --short HEAD) into the root"
git clone -q "$SRC" "$ROOT/root/kestrum"

# The environment a new user's shell has, and the variables by which this
# machine's programs find the certificate authorities.
envs=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for v in $(compgen -e); do
  case $v in
    *_CA_*|*CA_BUNDLE*|*CA_CERTS*|SSL_CERT_*|*_SSL_CAINFO|CI) envs+=("$v=${!v}") ;;
  esac
done

echo "== Running scripts/test.sh in the root"
set +e
unshare --mount --pid --fork --kill-child bash -euo pipefail -c '
  root=$1; shift
  mount --make-rprivate /
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --rbind /dev "$root/dev"
  # The root shares this computer'"'"'s network: the program'"'"'s lock port and
  # the virtual displays are this computer'"'"'s, so the root takes turns
  # through the same files as the test runs outside it.
  mkdir -p /tmp/.X11-unix "$root/tmp/.X11-unix"
  chmod 1777 /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  touch /tmp/kestrum-lock-port.turn "$root/tmp/kestrum-lock-port.turn"
  mount --bind /tmp/kestrum-lock-port.turn "$root/tmp/kestrum-lock-port.turn"
  exec chroot "$root" /usr/bin/env -i "$@" bash -c "cd /root/kestrum && scripts/test.sh"
' fresh "$ROOT" "${envs[@]}"
rc=$?
set -e
took=$(($(date +%s) - started))
node=$(chroot "$ROOT" sh -c '/root/kestrum/tests/browser/node/node_modules/node-linux-*/bin/node --version' 2>/dev/null || echo "none")
echo "== Fresh Debian 12: scripts/test.sh exited $rc after $((took / 60)) min $((took % 60)) s in all (Node.js $node)"
exit $rc
