#!/bin/sh
# The servers' unit as the package installs it, rated by systemd-analyze security: an
# exposure of at most 3.0. Skipped (77) where systemd-analyze is not installed.
#   check-units.sh SOURCE_DIR
set -eu
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1/deploy/systemd/lrc-appserver@.service" "$work/lrc-appserver@8221.service"
cd "$work"
systemd-analyze security --offline=true --threshold=30 ./lrc-appserver@8221.service >out.txt 2>&1 ||
  { cat out.txt; echo "FAIL: exposure above 3.0"; exit 1; }
tail -1 out.txt
