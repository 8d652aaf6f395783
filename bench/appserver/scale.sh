#!/usr/bin/env bash
# Scale-out benchmark: GetVdDtInicial through HAProxy to 1, 2 and 4 lrc-appserver instances on
# one Firebird server, beside one server alone, all on loopback.
#
#   bench/appserver/scale.sh [build folder] [seconds per run] [connections]
#
# Cores (16-core machine; override with the variables): application server k on its own two
# cores (APP_CPUS, one pair per server), HAProxy (2 threads) on BALANCER_CPUS, the Firebird
# server on DB_CPUS, wrk (2 threads) on LOAD_CPUS. The Firebird server is this script's own
# (its own folder, security database, user and a free port), never the system service.
# FB_SERVER_MODE sets the engine's ServerMode (Super by default, or SuperClassic).
# Needs firebird3.0-server, firebird3.0-utils, haproxy, wrk, curl and taskset.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
conns=${3:-64}
read -r -a app_cpus <<< "${APP_CPUS:-0,1 2,3 4,5 6,7}"
balancer_cpus=${BALANCER_CPUS:-8,9}
db_cpus=${DB_CPUS:-10,11,12,13}
load_cpus=${LOAD_CPUS:-14,15}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The Firebird server does not always end on SIGTERM: a few seconds, then SIGKILL.
  for _ in $(seq 1 50); do
    alive=""
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Firebird server on cores $db_cpus"
fb="$work/fb"
mkdir -p "$fb/data" "$fb/lock" "$fb/tmp"
fbport=$(free_port)
cat > "$fb/firebird.conf" <<CONF
RemoteServicePort = $fbport
RemoteBindAddress = 127.0.0.1
ServerMode = ${FB_SERVER_MODE:-Super}
AuthServer = Srp
UserManager = Srp
SecurityDatabase = $fb/security3.fdb
DatabaseAccess = Restrict $fb/data
TempDirectories = $fb/tmp
CONF
echo "security.db = $fb/security3.fdb" > "$fb/databases.conf"
export LRC_DB_PASSWORD
LRC_DB_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
FIREBIRD=$fb FIREBIRD_LOCK=$fb/lock FIREBIRD_TMP=$fb/tmp isql-fb -q -user SYSDBA > /dev/null <<SQL
CREATE DATABASE '$fb/security3.fdb';
CREATE USER LRC PASSWORD '$LRC_DB_PASSWORD' USING PLUGIN Srp;
GRANT CREATE DATABASE TO USER LRC;
COMMIT;
SQL
FIREBIRD=$fb FIREBIRD_LOCK=$fb/lock FIREBIRD_TMP=$fb/tmp taskset -c "$db_cpus" /usr/sbin/firebird \
  > "$fb/server.log" 2>&1 &
fb_pid=$!
pids+=($!)
for _ in $(seq 1 200); do (echo > "/dev/tcp/127.0.0.1/$fbport") 2>/dev/null && break; sleep 0.05; done
cat > "$work/server.ini" <<INI
[database]
driver=firebird
host=127.0.0.1
port=$fbport
path=$fb/data/empresa.fdb
user=LRC
passwordEnv=LRC_DB_PASSWORD
INI
"$build/bin/erp-host" --settings "$work/server.ini" --init-db

start_servers() {  # count: starts that many servers, sets ports[]
  ports=()
  server_pids=()
  for ((k = 0; k < $1; k++)); do
    local out="$work/app$k.out"
    taskset -c "${app_cpus[$k]}" "$build/bin/lrc-appserver" --listen 127.0.0.1:0 \
      --settings "$work/server.ini" --threads 2 > "$out" 2> "$work/app$k.err" &
    server_pids+=($!)
    pids+=($!)
    for _ in $(seq 1 200); do grep -q listening "$out" 2>/dev/null && break; sleep 0.05; done
    ports+=("$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out")")
  done
}
stop_servers() {
  for p in "${server_pids[@]}"; do kill "$p"; wait "$p" 2>/dev/null || true; done
}

balancer() {  # writes and starts HAProxy over ports[], sets bport
  bport=$(free_port)
  {
    sed -e '/^\s*\(user\|group\|log \/dev\/log\)\b/d' -e '/^\s*server\s/d' \
      -e "s/^\(\s*\)bind\s.*/\1bind 127.0.0.1:$bport/" \
      -e 's/^global$/global\n    nbthread 2/' "$src/deploy/haproxy/lrc-appserver.cfg"
    for ((k = 0; k < ${#ports[@]}; k++)); do
      echo "    server app$((k + 1)) 127.0.0.1:${ports[$k]}"
    done
  } > "$work/haproxy.cfg"
  taskset -c "$balancer_cpus" haproxy -db -f "$work/haproxy.cfg" > "$work/haproxy.log" 2>&1 &
  haproxy_pid=$!
  pids+=($!)
  # Until every server has passed its health check.
  for _ in $(seq 1 100); do
    local seen=""
    for _ in $(seq 1 $((4 * ${#ports[@]}))); do
      seen+=$(curl -s -D - -o /dev/null -X POST --data-binary @"$work/body.json" \
        "http://127.0.0.1:$bport/rpc/LRC47300.rdmRegApurContrib" | tr -d '\r' |
        sed -n 's/^x-lrc-server: //Ip' || true)" "
    done
    [ "$(echo "$seen" | tr ' ' '\n' | sort -u | grep -c app)" -eq "${#ports[@]}" ] && return
    sleep 0.2
  done
  echo "HAProxy did not reach every server" >&2
  exit 1
}

ticks() {  # CPU time (clock ticks) of the processes given
  local sum=0
  for p in "$@"; do
    sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$sum"
}

run_wrk() {  # name url [balancer pid]
  local out="$work/wrk-$1.txt"
  local hz fb0 app0 lb0=0 fb1 app1 lb1=0
  hz=$(getconf CLK_TCK)
  fb0=$(ticks "$fb_pid"); app0=$(ticks "${server_pids[@]}")
  [ -z "${3:-}" ] || lb0=$(ticks "$3")
  taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency \
    -s "$src/bench/appserver/post.lua" "$2" > "$out"
  fb1=$(ticks "$fb_pid"); app1=$(ticks "${server_pids[@]}")
  [ -z "${3:-}" ] || lb1=$(ticks "$3")
  local cpu
  cpu=$(awk -v f=$((fb1 - fb0)) -v a=$((app1 - app0)) -v l=$((lb1 - lb0)) -v hz="$hz" \
    -v s="$seconds" 'BEGIN { printf "CPU: firebird %3.0f%%  servers %3.0f%%  haproxy %3.0f%%",
      100 * f / hz / s, 100 * a / hz / s, 100 * l / hz / s }')
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p50=$(awk '$1 == "50%" {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(grep -E "Non-2xx|Socket errors" "$out" | tr '\n' ' ' || true)
  printf '%-26s %12s req/s  p50 %9s  p99 %9s  %s %s\n' "$1" "$rps" "$p50" "$p99" "$cpu" \
    "$errors" |
    tee -a "$work/summary.txt"
  echo "$rps" > "$work/rps-$1"
}

sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$src/bench/appserver/post.lua" > "$work/body.json"
echo "== load: $conns keep-alive connections, ${seconds}s per run, wrk on cores $load_cpus"

start_servers 1
curl -s -X POST --data-binary @"$work/body.json" \
  "http://127.0.0.1:${ports[0]}/rpc/LRC47300.rdmRegApurContrib"
echo
run_wrk "1 server alone" "http://127.0.0.1:${ports[0]}/rpc/LRC47300.rdmRegApurContrib"
stop_servers

for n in 1 2 4; do
  start_servers "$n"
  balancer
  run_wrk "HAProxy + $n server(s)" "http://127.0.0.1:$bport/rpc/LRC47300.rdmRegApurContrib" \
    "$haproxy_pid"
  kill "$haproxy_pid"; wait "$haproxy_pid" 2>/dev/null || true
  stop_servers
done

# The same four servers without the balancer, one wrk per server (a quarter of the
# connections each), summed: what the servers and the database give when HAProxy is not there.
start_servers 4
hz=$(getconf CLK_TCK)
fb0=$(ticks "$fb_pid"); app0=$(ticks "${server_pids[@]}")
wrk_pids=()
for ((k = 0; k < 4; k++)); do
  taskset -c "$load_cpus" wrk -t1 -c$((conns / 4)) -d"${seconds}s" --latency \
    -s "$src/bench/appserver/post.lua" \
    "http://127.0.0.1:${ports[$k]}/rpc/LRC47300.rdmRegApurContrib" > "$work/wrk-direct-$k.txt" &
  wrk_pids+=($!)
done
for p in "${wrk_pids[@]}"; do wait "$p"; done
fb1=$(ticks "$fb_pid"); app1=$(ticks "${server_pids[@]}")
stop_servers
direct=$(awk '/^Requests\/sec:/ {s += $2} END {printf "%.2f", s}' "$work"/wrk-direct-*.txt)
awk -v r="$direct" -v f=$((fb1 - fb0)) -v a=$((app1 - app0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "%-26s %12s req/s  (sum of 4 wrk)       CPU: firebird %3.0f%%  servers %3.0f%%\n",
    "4 servers, no balancer", r, 100 * f / hz / s, 100 * a / hz / s }' | tee -a "$work/summary.txt"
echo "$direct" > "$work/rps-4 servers, no balancer"

echo "== summary (ratios to one server alone)"
alone=$(cat "$work/rps-1 server alone")
while read -r line; do
  name=$(echo "$line" | sed 's/ *[0-9.]* req\/s.*//')
  awk -v a="$(cat "$work/rps-$name")" -v b="$alone" -v n="$name" \
    'BEGIN { printf "%-26s %.2f x\n", n, a / b }'
done < "$work/summary.txt"
cat "$work/summary.txt"
