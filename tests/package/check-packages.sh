#!/bin/sh
# The Debian packages as an operator gets them (make package): lintian finds no error and no
# warning; every package has its debug-symbol package with the symbols of its programs and
# libraries; the servers' purge removes /etc/lrc and a removal keeps it.
#   check-packages.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
cd "$work/out"
ls ./*.deb >/dev/null 2>&1 || fail "no package built"

# Errors and warnings both fail: none is justified today (README, "Packages").
lintian --tag-display-limit 0 ./*.deb ./*.ddeb >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -E '^(E|W): ' "$work/lintian.txt"; then fail "lintian"; fi

for deb in ./*.deb; do
  ddeb=${deb%.deb}.ddeb
  ddeb=$(echo "$ddeb" | sed 's/_\([^_]*\)_\([^_]*\)\.ddeb$/-dbgsym_\1_\2.ddeb/')
  [ -f "$ddeb" ] || fail "$deb has no debug-symbol package"
  rm -rf "$work/x" && mkdir "$work/x" && dpkg-deb -x "$deb" "$work/x"
  for elf in $(find "$work/x/usr/lib" -type f \( -name '*.so' -o -perm -u+x \)); do
    id=$(readelf -n "$elf" | sed -n 's/.*Build ID: //p')
    dpkg-deb -c "$ddeb" | grep -q "usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ||
      fail "the symbols of $(basename "$elf") are not in $ddeb"
  done
done

# The month close's user units where a user's manager finds them, their settings as an example.
for f in usr/lib/systemd/user/lrc47300-fechamento.service usr/lib/systemd/user/lrc47300-fechamento.timer \
  usr/share/doc/lrc47300-host/examples/fechamento.env \
  usr/share/doc/lrc47300-host/examples/fechamento.json; do
  dpkg-deb -c ./lrc47300-host_*.deb | grep -q " \./$f\$" || fail "lrc47300-host has no /$f"
done

# The servers' maintainer scripts, on a root of their own.
dpkg-deb -e ./lrc-appserver_*.deb "$work/ctl"
for script in postinst prerm postrm; do [ -x "$work/ctl/$script" ] || fail "no $script"; done
mkdir -p "$work/root/etc/lrc" && echo "[database]" >"$work/root/etc/lrc/erp-host.ini"
DPKG_ROOT="$work/root" "$work/ctl/postrm" remove
[ -f "$work/root/etc/lrc/erp-host.ini" ] || fail "a removal deleted /etc/lrc"
said=$(DPKG_ROOT="$work/root" "$work/ctl/postrm" purge)
[ ! -e "$work/root/etc/lrc" ] || fail "a purge left /etc/lrc"
echo "$said" | grep -q "/etc/lrc removido" || fail "the purge did not say it removed /etc/lrc"
echo "packages: ok"
