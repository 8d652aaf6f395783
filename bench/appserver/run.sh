#!/usr/bin/env bash
# Load benchmark of the application server beside nginx, on loopback only.
#
#   bench/appserver/run.sh [build folder] [seconds per run]
#
# lrc-appserver (2 threads) and nginx (2 workers) serving the same reply bytes as a static
# file run one after the other pinned to the same two cores; wrk runs on two other cores with
# 64, 512 and then 1,024 keep-alive connections. Then one client call (invoke,
# CheckResultServ, load) is timed with Google Benchmark. Needs erp-host built, wrk, nginx, curl and
# taskset.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
ulimit -n "$(ulimit -Hn)"  # 1,024 connections and more
server_cpus=${SERVER_CPUS:-2,3}
load_cpus=${LOAD_CPUS:-4,5}

work=$(mktemp -d)
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== demo database"
# Written by the host itself: the SQLite scripts hold isql's SET TERM, which the sqlite3 shell
# does not read.
QT_QPA_PLATFORM=offscreen "$build/bin/erp-host" --init-db "$work/demo.db" > /dev/null

echo "== lrc-appserver on cores $server_cpus"
taskset -c "$server_cpus" "$build/bin/lrc-appserver" --listen 127.0.0.1:0 --database "$work/demo.db" \
  --threads 2 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.out")
url="http://127.0.0.1:$port/rpc/LRC47300.rdmRegApurContrib"
body=$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$src/bench/appserver/post.lua")
curl -s -X POST -H 'Content-Type: application/json' --data-binary "$body" "$url" > "$work/reply.json"
echo "reply: $(wc -c < "$work/reply.json") bytes: $(cat "$work/reply.json")"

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
    location / { root $work; }
  }
}
CONF

run_wrk() {  # name connections url [script]
  local name=$1 conns=$2 target=$3 script=${4:-}
  local out="$work/wrk-$name-$conns.txt"
  if [ -n "$script" ]; then
    taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency -s "$script" "$target" > "$out"
  else
    taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency "$target" > "$out"
  fi
  local rps p50 p99 max errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p50=$(awk '$1 == "50%" {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  max=$(awk '$1 == "Latency" {print $4; exit}' "$out")
  errors=$(grep -E "Non-2xx|Socket errors" "$out" | tr '\n' ' ' || true)
  printf '%-14s %5s conns  %12s req/s  p50 %9s  p99 %9s  max %9s  %s\n' "$name" "$conns" "$rps" \
    "$p50" "$p99" "$max" "$errors" | tee -a "$work/summary.txt"
  echo "$rps" > "$work/rps-$name-$conns"
}

echo "== load (wrk on cores $load_cpus, ${seconds}s per run)"
for conns in 64 512 1024; do
  run_wrk lrc-appserver "$conns" "$url" "$src/bench/appserver/post.lua"
done
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/reply.json" && break; sleep 0.05; done
cmp <(curl -s "http://127.0.0.1:$nport/reply.json") "$work/reply.json"
for conns in 64 512 1024; do
  run_wrk nginx "$conns" "http://127.0.0.1:$nport/reply.json"
done

for conns in 64 512 1024; do
  awk -v a="$(cat "$work/rps-lrc-appserver-$conns")" -v b="$(cat "$work/rps-nginx-$conns")" -v c="$conns" \
    'BEGIN { printf "ratio at %s connections: %.2f x nginx\n", c, a / b }' | tee -a "$work/summary.txt"
done

echo "== one client call (Google Benchmark)"
"$build/bin/bench_appserver_client" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== summary"
cat "$work/summary.txt"
