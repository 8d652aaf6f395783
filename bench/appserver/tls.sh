#!/usr/bin/env bash
# What TLS costs the application server's calls, on loopback only.
#
#   bench/appserver/tls.sh [build folder] [seconds per run] [rounds] [connections]
#
# One lrc-appserver (2 threads) serves plain HTTP, a second one (2 threads) the same database
# over HTTPS with its own certificate (--tls-certificate, --tls-key), both pinned to the same
# two cores; HAProxy (the configuration of deploy/haproxy, 2 threads, two cores of its own)
# forwards to the plain one, once from a plain bind and once from a TLS bind with the site's
# certificate (TLS 1.2 at least, as shipped). The certificates are made as the README makes
# the site's (a CA and a P-256 key). wrk (2 threads, two other cores, 64 keep-alive
# connections: one handshake per connection) posts GetVdDtInicial (post.lua) to each in turn,
# every round, so that a machine loaded by others weighs on all alike; the load average is
# printed with each round. Every reply is the same bytes. Needs erp-host built, wrk, haproxy,
# openssl, curl and taskset.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-8}
rounds=${3:-3}
conns=${4:-64}
server_cpus=${SERVER_CPUS:-2,3}
balancer_cpus=${BALANCER_CPUS:-6,7}
load_cpus=${LOAD_CPUS:-4,5}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

echo "== demo database and certificates"
QT_QPA_PLATFORM=offscreen "$build/bin/erp-host" --init-db "$work/demo.db" > /dev/null
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
    -out ca.pem -days 30 -subj "/CN=LRC CA do banco de provas" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
    -out server.csr -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.crt \
    -days 30 -extfile server.ext
  cat server.crt server.key > server.pem
) > /dev/null 2>&1
body=$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$src/bench/appserver/post.lua")
target=/rpc/LRC47300.rdmRegApurContrib

declare -A pid
start_server() {  # name [options...]: sets port_<name> and pid[name]
  local name=$1
  shift
  taskset -c "$server_cpus" "$build/bin/lrc-appserver" --listen 127.0.0.1:0 \
    --database "$work/demo.db" --threads 2 "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  pid[$name]=$!
  for _ in $(seq 1 100); do grep -q listening "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
  printf -v "port_$name" '%s' "$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$name.out")"
}
start_server plain
start_server tls --tls-certificate "$work/server.crt" --tls-key "$work/server.key"

# The shipped balancer: its binds on free ports with the test's certificate, its stats
# socket in the work folder, one server (the plain one), two threads.
haproxy_tls=$(free_port)
haproxy_plain=$(free_port)
sed -e "s|bind :8443 ssl crt /etc/haproxy/lrc.pem|bind 127.0.0.1:$haproxy_tls ssl crt $work/server.pem|" \
  -e "s|bind 127.0.0.1:8211|bind 127.0.0.1:$haproxy_plain|" \
  -e "s|/run/haproxy/lrc-appserver.sock|$work/haproxy.sock|" \
  -e "s|server app1 127.0.0.1:8221|server app1 127.0.0.1:$port_plain|" \
  -e "/server app[23] /d" \
  -e "s|^global$|global\n    nbthread 2|" \
  "$src/deploy/haproxy/lrc-appserver.cfg" > "$work/haproxy.cfg"
# The stick table counts connections of one source: wrk's 64 come from one address.
taskset -c "$balancer_cpus" haproxy -db -f "$work/haproxy.cfg" > "$work/haproxy.log" 2>&1 &
pids+=($!)
pid[haproxy]=$!

declare -A url=(
  [plain]="http://127.0.0.1:$port_plain$target"
  [server-tls]="https://localhost:$port_tls$target"
  [haproxy-plain]="http://127.0.0.1:$haproxy_plain$target"
  [haproxy-tls]="https://localhost:$haproxy_tls$target"
)
contenders=(plain server-tls haproxy-plain haproxy-tls)
for name in "${contenders[@]}"; do
  for _ in $(seq 1 100); do
    curl -s --cacert "$work/ca.pem" -o "$work/reply-$name.json" -X POST \
      -H 'Content-Type: application/json' --data-binary "$body" "${url[$name]}" && break
    sleep 0.1
  done
  cmp "$work/reply-plain.json" "$work/reply-$name.json"
done
echo "reply: $(wc -c < "$work/reply-plain.json") bytes, the same through each path"

# The CPU time a process has used, in clock ticks (user and system, all its threads).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
declare -A server_of=([plain]=plain [server-tls]=tls [haproxy-plain]=plain [haproxy-tls]=plain)

# The load on the machine moves req/s by half between runs; the CPU each request took of the
# server and of HAProxy (their own time over the run, divided by the requests) moves less.
run_wrk() {  # round name
  local round=$1 name=$2
  local out="$work/wrk-$round-$name.txt"
  local server=${pid[${server_of[$name]}]}
  local s0 h0 s1 h1
  s0=$(ticks "$server")
  h0=$(ticks "${pid[haproxy]}")
  taskset -c "$load_cpus" wrk -t2 -c"$conns" -d"${seconds}s" --latency \
    -s "$src/bench/appserver/post.lua" "${url[$name]}" > "$out"
  s1=$(ticks "$server")
  h1=$(ticks "${pid[haproxy]}")
  local rps p50 p99 errors requests
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  requests=$(awk '/requests in/ {print $1}' "$out")
  p50=$(awk '$1 == "50%" {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(grep -E "Non-2xx|Socket errors" "$out" | tr '\n' ' ' || true)
  local cpu
  cpu=$(awk -v s=$((s1 - s0)) -v h=$((h1 - h0)) -v n="$requests" -v hz="$hz" -v b="$name" \
    'BEGIN { printf "server %5.2f us/req", s * 1e6 / hz / n;
             if (b ~ /^haproxy/) printf "  haproxy %5.2f us/req", h * 1e6 / hz / n }')
  printf '%s %-14s %4s conns  %12s req/s  p50 %9s  p99 %9s  %s  %s\n' "$round" "$name" \
    "$conns" "$rps" "$p50" "$p99" "$cpu" "$errors" | tee -a "$work/summary.txt"
  echo "$rps" > "$work/rps-$round-$name"
}

echo "== load (wrk on cores $load_cpus, servers on $server_cpus, HAProxy on $balancer_cpus)"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/summary.txt"
  for name in "${contenders[@]}"; do run_wrk "$round" "$name"; done
  for pair in "server-tls plain" "haproxy-tls haproxy-plain"; do
    set -- $pair
    awk -v a="$(cat "$work/rps-$round-$1")" -v b="$(cat "$work/rps-$round-$2")" -v n="$1" \
      -v m="$2" -v r="$round" 'BEGIN { printf "%s ratio %s / %s: %.2f\n", r, n, m, a / b }' |
      tee -a "$work/summary.txt"
  done
done

echo "== summary"
cat "$work/summary.txt"
