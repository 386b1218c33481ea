#!/bin/bash
# What it costs a server that one client's connections are spread over its workers.
#
#   bench/worker_spread.sh shared|apart quernix BINARY
#   bench/worker_spread.sh shared|apart lighttpd
#
# Three wrk processes (4 threads, 21 connections each, on CPUs 3-14) load the 1 KiB file for
# 5 s. "shared": one server with 3 workers on CPUs 0-2 and one port, so every wrk's connections
# end up on all three workers. "apart": three servers with 1 worker each, one per CPU and port,
# each loaded by its own wrk. Prints the answers per second and the servers' user and system
# CPU microseconds per answer, measured over the middle 3 s. Needs 15 CPUs; loopback only.
set -euo pipefail
mode=${1:?shared or apart}
server=${2:?quernix or lighttpd}
binary=${3:-}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/root"
head -c 1024 /dev/urandom >"$work/root/1k.bin"
base=$((20000 + RANDOM % 20000))

start() {  # start CPUS PORT WORKERS
  if [[ $server == quernix ]]; then
    setsid taskset -c "$1" "$binary" --ip 127.0.0.1 -p "$2" -t "$3" -s -- "$work/root" \
      >/dev/null 2>&1 &
  else
    local workers=""
    [[ $3 -gt 1 ]] && workers="server.max-worker = $3"
    printf '%s\n' "server.document-root = \"$work/root\"" 'server.bind = "127.0.0.1"' \
      "server.port = $2" "server.errorlog = \"$work/error-$2.log\"" "$workers" \
      'server.max-keep-alive-requests = 65535' >"$work/$2.conf"
    setsid taskset -c "$1" lighttpd -D -f "$work/$2.conf" &
  fi
  pids+=($!)
}

if [[ $mode == shared ]]; then
  start 0-2 "$base" 3
  ports=("$base" "$base" "$base")
else
  for i in 0 1 2; do start "$i" $((base + i)) 1; done
  ports=("$base" $((base + 1)) $((base + 2)))
fi
sleep 0.7

cpu_ticks() {  # user and system ticks of every process of the servers' sessions
  for s in "${pids[@]}"; do
    for p in $(pgrep -s "$s"); do cat /proc/"$p"/task/*/stat; done
  done | awk '{u += $14; s += $15} END {print u, s}'
}

loads=()
for i in 0 1 2; do
  first=$((3 + 4 * i))
  taskset -c "$first-$((first + 3))" wrk -t4 -c21 -d5s "http://127.0.0.1:${ports[$i]}/1k.bin" \
    >"$work/wrk$i.out" &
  loads+=($!)
done
sleep 1
read -r u0 s0 < <(cpu_ticks)
sleep 3
read -r u1 s1 < <(cpu_ticks)
wait "${loads[@]}"
rps=$(awk '/Requests\/sec/ {s += $2} END {print s}' "$work"/wrk*.out)
hz=$(getconf CLK_TCK)
awk -v rps="$rps" -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v hz="$hz" -v what="$server $mode" \
  'BEGIN {n = rps * 3; printf "%s: %.0f answers/s, user %.2f us, system %.2f us per answer\n",
          what, rps, u / hz * 1e6 / n, s / hz * 1e6 / n}'
