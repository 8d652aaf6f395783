#!/usr/bin/env bash
# Load benchmark of the application server beside nginx, on loopback only.
#
#   bench/appserver/run.sh [build folder] [seconds per run] [rounds]
#   BEFORE=/path/to/an/older/lrc-appserver bench/appserver/run.sh ...   # that one too, alike
#
# lrc-appserver (2 threads) and nginx (2 workers) run side by side pinned to the same two
# cores; nginx returns the very reply bytes the server gave, from memory (`return`) and as a
# static file. wrk runs on two other cores with 64, 512 and then 1,024 keep-alive connections,
# each round taking every contender in turn (the server, the older one when given, nginx's
# return, its file), so that a machine loaded by others weighs on all alike; the load average
# is printed with each round. Then one client call (invoke, CheckResultServ, load) is timed with
# Google Benchmark. Needs erp-host built, wrk, nginx, curl and taskset.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
rounds=${3:-1}
ulimit -n "$(ulimit -Hn)"  # 1,024 connections and more
server_cpus=${SERVER_CPUS:-2,3}
load_cpus=${LOAD_CPUS:-4,5}

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== demo database"
# Written by the host itself: the SQLite scripts hold isql's SET TERM, which the sqlite3 shell
# does not read.
QT_QPA_PLATFORM=offscreen "$build/bin/erp-host" --init-db "$work/demo.db" > /dev/null
body=$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$src/bench/appserver/post.lua")

start_server() {  # name binary: sets url_<name>
  local name=$1 bin=$2
  taskset -c "$server_cpus" "$bin" --listen 127.0.0.1:0 --database "$work/demo.db" \
    --threads 2 > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q listening "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
  local port
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$name.out")
  printf -v "url_${name//-/_}" '%s' "http://127.0.0.1:$port/rpc/LRC47300.rdmRegApurContrib"
}

contenders=(lrc-appserver)
echo "== lrc-appserver on cores $server_cpus"
start_server lrc-appserver "$build/bin/lrc-appserver"
if [ -n "${BEFORE:-}" ]; then
  echo "== the older server $BEFORE on the same cores"
  start_server before "$BEFORE"
  contenders+=(before)
fi
curl -s -X POST -H 'Content-Type: application/json' --data-binary "$body" "$url_lrc_appserver" \
  > "$work/reply.json"
echo "reply: $(wc -c < "$work/reply.json") bytes: $(cat "$work/reply.json")"
# The reply goes into nginx's configuration as a quoted text: none of its quote, escape or
# variable characters.
if grep -q "[\\'\$]" "$work/reply.json"; then
  echo "the reply holds a character nginx's return would read" >&2
  exit 1
fi

nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat > "$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type application/json;
  server {
    listen 127.0.0.1:$nport;
    location = /return { return 200 '$(cat "$work/reply.json")'; }
    location / { root $work; }
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/reply.json" && break; sleep 0.05; done
cmp <(curl -s "http://127.0.0.1:$nport/reply.json") "$work/reply.json"
cmp <(curl -s "http://127.0.0.1:$nport/return") "$work/reply.json"
url_nginx_return="http://127.0.0.1:$nport/return"
url_nginx_file="http://127.0.0.1:$nport/reply.json"
contenders+=(nginx-return nginx-file)

run_wrk() {  # round name connections
  local round=$1 name=$2 conns=$3
  local var="url_${name//-/_}"
  local target=${!var}
  local out="$work/wrk-$round-$name-$conns.txt"
  if [[ $name == nginx-* ]]; then
    taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency "$target" > "$out"
  else
    taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency \
      -s "$src/bench/appserver/post.lua" "$target" > "$out"
  fi
  local rps p50 p99 max errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p50=$(awk '$1 == "50%" {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  max=$(awk '$1 == "Latency" {print $4; exit}' "$out")
  errors=$(grep -E "Non-2xx|Socket errors" "$out" | tr '\n' ' ' || true)
  printf '%s %-14s %5s conns  %12s req/s  p50 %9s  p99 %9s  max %9s  %s\n' "$round" "$name" \
    "$conns" "$rps" "$p50" "$p99" "$max" "$errors" | tee -a "$work/summary.txt"
  echo "$rps" > "$work/rps-$round-$name-$conns"
}

echo "== load (wrk on cores $load_cpus, ${seconds}s per run, $rounds round(s))"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/summary.txt"
  for conns in 64 512 1024; do
    for name in "${contenders[@]}"; do run_wrk "$round" "$name" "$conns"; done
    for name in "${contenders[@]}"; do
      [[ $name == nginx-* ]] && continue
      for anchor in nginx-return nginx-file; do
        awk -v a="$(cat "$work/rps-$round-$name-$conns")" \
          -v b="$(cat "$work/rps-$round-$anchor-$conns")" -v c="$conns" -v n="$name" \
          -v m="$anchor" -v r="$round" \
          'BEGIN { printf "%s ratio %s / %s at %s connections: %.2f\n", r, n, m, c, a / b }' |
          tee -a "$work/summary.txt"
      done
    done
  done
done

echo "== one client call (Google Benchmark)"
"$build/bin/bench_appserver_client" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== summary"
cat "$work/summary.txt"
