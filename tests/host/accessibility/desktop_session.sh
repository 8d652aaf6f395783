#!/bin/sh
# desktop_session.sh [--window-manager] [--screen WxH] [--text-dpi DPI] -- COMMAND...
# Runs COMMAND in a desktop session of its own, as a screen reader meets the host: an Xvfb on
# a display number the server picks itself, a session bus of its own (dbus-run-session) with
# the accessibility bus launched on it, openbox when asked for, a home and runtime folder in a
# temporary folder, and with --text-dpi the desktop's text size (Xft.dpi, what a desktop's
# large-text setting changes). Everything started here is stopped when COMMAND ends; COMMAND's status
# is the script's.
set -eu
wm=0
screen=1280x900
dpi=""
while [ $# -gt 0 ]; do
  case "$1" in
    --window-manager) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --text-dpi) dpi=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

if [ -z "${LRC_IN_DESKTOP_SESSION:-}" ]; then
  export LRC_IN_DESKTOP_SESSION=1
  exec dbus-run-session -- "$0" $( [ $wm = 1 ] && echo --window-manager ) \
    $( [ -n "$dpi" ] && echo --text-dpi "$dpi" ) --screen "$screen" -- "$@"
fi

tmp=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# Xvfb writes the display number it took to the descriptor once it listens; it keeps what
# was set on it (the text size) while no client is connected.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -nolisten unix -noreset \
  3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids="$!"
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$tmp/display" ] || { echo "Xvfb did not start:"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")" LRC_SCREEN_SIZE="$screen"
if [ -n "$dpi" ]; then
  echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
  export LRC_TEXT_DPI="$dpi"
fi
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
unset QT_ACCESSIBILITY_DISABLED 2>/dev/null || true

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || { echo "at-spi-bus-launcher not found (Debian: at-spi2-core)"; exit 1; }
"$launcher" --launch-immediately >"$tmp/atspi.log" 2>&1 &
pids="$! $pids"

if [ $wm = 1 ]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids="$! $pids"
fi
sleep 1

status=0
"$@" || status=$?
exit $status
