#!/bin/sh
# The month close's user timer and service (deploy/systemd/user): systemd-analyze verify
# loads them as the user's manager would and says nothing (a setting it cannot parse is only
# a warning, "ignoring", so any word fails); the service's commands, as systemd expands them
# from its defaults and the user's settings file, refuse a settings file that others may read
# and run a run list on a demo database of their own: the outputs and resumo.csv in the
# folder, and a second start keeps what the first wrote. Skipped (77) where systemd-analyze is
# not installed.
#   check-user-units.sh SOURCE_DIR BUILD_DIR
set -eu
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The units as installed, the program where this build has it (verify runs nothing, but looks
# that the program exists), the manual page they name where man finds it.
mkdir -p "$work/units" "$work/man/man1" "$work/runtime" "$work/home/.config/lrc47300"
chmod 700 "$work/runtime"
cp "$src/deploy/systemd/user/lrc47300-fechamento.service" \
  "$src/deploy/systemd/user/lrc47300-fechamento.timer" "$work/units/"
sed -i "s|/usr/bin/erp-host|$build/bin/erp-host|" "$work/units/lrc47300-fechamento.service"
cp "$src/deploy/man/erp-host.1" "$work/man/man1/"
(cd "$work/units" && XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
  systemd-analyze --user verify ./lrc47300-fechamento.timer ./lrc47300-fechamento.service) \
  >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; fail "systemd-analyze verify"; }
[ ! -s "$work/verify.txt" ] || { cat "$work/verify.txt"; fail "systemd-analyze verify warned"; }
grep -q '^OnCalendar=\*-\*-05 06:00$' "$work/units/lrc47300-fechamento.timer" ||
  fail "the timer does not run on the 5th"
grep -q '^Persistent=true$' "$work/units/lrc47300-fechamento.timer" ||
  fail "a missed run would not run later"

# A command of the service as systemd runs it: its lines joined, %h the home folder, $$ a
# dollar; the shell then expands ${NAME} and $NAME from the environment below.
unit=$work/units/lrc47300-fechamento.service
home=$work/home
command_of() {
  sed -n "/^$1=/,/[^\\\\]\$/p" "$unit" | sed "s/^$1=//; s/\\\\\$//" | tr '\n' ' ' |
    sed "s|%h|$home|g; s/\\\$\\\$/\$/g"
}
run() {  # KEY: the command, in the unit's environment (its defaults, then the settings file)
  (
    set -a
    eval "$(sed -n 's/^Environment=//p' "$unit" | sed "s|%h|$home|g; s/^\([A-Z_]*\)=\(.*\)$/\1='\2'/")"
    set +a
    # NAME=value, the value the rest of the line, as systemd reads an environment file.
    if [ -e "$settings" ]; then
      while IFS= read -r line; do
        case $line in '' | \#*) continue ;; esac
        export "${line%%=*}=${line#*=}"
      done <"$settings"
    fi
    eval "set -- $(command_of "$1")"
    "$@"
  )
}

settings=$home/.config/lrc47300/fechamento.env
cp "$src/deploy/etc/fechamento.env" "$settings"
chmod 644 "$settings"
if run ExecStartPre >"$work/pre.txt" 2>&1; then fail "a settings file others may read was taken"; fi
grep -q "pode ser lido por outros usuários" "$work/pre.txt" || { cat "$work/pre.txt"; fail "no reason"; }
chmod 600 "$settings"
run ExecStartPre >"$work/pre.txt" 2>&1 || { cat "$work/pre.txt"; fail "a settings file of mode 0600"; }
rm "$settings"
run ExecStartPre >"$work/pre.txt" 2>&1 || { cat "$work/pre.txt"; fail "no settings file"; }

# The service's run, as the timer starts it, of the run list the package gives as an example
# (every company, the month before the day given) on a demo database of its own: every job
# written, its file as made, resumo.csv in the folder of the settings file.
export HOME="$home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$home/.config"
export LRC_USER_REPORTS_DIR="$work/user" LRC_USER_VARIANTS_DIR="$work/user"
"$build/bin/erp-host" --init-db "$work/demo.db" >/dev/null
printf '[database]\ndriver=sqlite\npath=%s\n' "$work/demo.db" >"$work/erp-host.ini"
cp "$src/deploy/etc/fechamento.json" "$home/.config/lrc47300/fechamento.json"
cat >"$settings" <<SETTINGS
LRC_RUN_OUT=$work/saida
LRC_SETTINGS=$work/erp-host.ini
LRC_RUN_OPTIONS=--jobs 4 --hoje 15/02/2025
SETTINGS
chmod 600 "$settings"
run ExecStart >"$work/run.txt" 2>&1 || { cat "$work/run.txt"; fail "the service's run"; }
summary=$work/saida/resumo.csv
jobs=$(($(wc -l <"$summary") - 1))
[ "$jobs" -gt 40 ] || { cat "$summary"; fail "resumo.csv has $jobs jobs"; }
[ "$(grep -c ';gravado;' "$summary")" = "$jobs" ] || { cat "$summary"; fail "a job not written"; }
tail -n +2 "$summary" | cut -d';' -f7 | while IFS= read -r f; do
  case $f in */2025-01/*) ;; *) fail "$f is not of January 2025" ;; esac
  "$build/bin/erp-host" --verify "$work/saida/$f" >/dev/null || fail "$f is not as made"
done
# Started again (by hand, or the timer's missed run at the next login): what was written
# is kept.
run ExecStart >"$work/run.txt" 2>&1 || { cat "$work/run.txt"; fail "the second run"; }
[ "$(grep -c ';mantido;' "$summary")" = "$jobs" ] ||
  { cat "$summary"; fail "the second run did not keep the files"; }
echo "user units: ok"
