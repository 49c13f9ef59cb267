#!/usr/bin/env bash
# Accounts made in bulk through the REST API of telmond, each run on a fresh
# data directory with domain "localhost": COUNT extensions posted one by one
# on one keep-alive connection (POST /rest/domain/localhost/addacc), and
# COUNT extensions as one CSV import, timed by the client from its first
# request to the last answer (tests/app/peers/bulk_accounts.py). Each path
# runs with the gathered writes (one flush per request or import) and with
# the file-by-file writes of before (TELMOND_ROW_BATCH=off), alternately,
# REPEAT times; the figures are accounts/s with the slowest and fastest run,
# and with STRACE=1 the exchange's sync and rename calls per account (strace
# -c attached after the start, one more run of each; STRACE_TABLE=1 prints
# strace's table, STRACE_WALL=1 makes its times wall-clock times).
#
#   bench/app/bulk_accounts.sh [COUNT [REPEAT]]   (defaults: 1000 3)
#
# Targets: the CSV import of 1,000 accounts within 1 s, 1,000 posts within
# 2 s. Needs: make release (build/release/telmond and its telmond.dat),
# python3; TELMOND_CPUS (default 6,7) pins the exchange, the client runs
# beside it unpinned; BENCH_DIR (default /tmp) holds the data directories
# (/dev/shm: the figure without the disk's syncs). The figures follow the disk's fsync: on a shared
# machine whose other work keeps the disk busy they vary from run to run.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-1000}
repeat=${2:-3}
cpus=${TELMOND_CPUS:-6,7}
telmond_bin=${TELMOND:-$root/build/release/telmond}
client=$root/tests/app/peers/bulk_accounts.py
for need in "$telmond_bin" "$(dirname "$telmond_bin")/telmond.dat" "$client"; do
  [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
done
work=$(mktemp -d "${BENCH_DIR:-/tmp}/pbx_bulk_bench_XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start BATCH: telmond on a fresh data directory (TELMOND_ROW_BATCH=BATCH)
# with domain "localhost"; sets pid, http and admin.
start() {
  local data=$work/data-$RANDOM$RANDOM
  mkdir -p "$data"
  http=$(free_port)
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<pbx-config>'
    echo "<ip_http_port>$http</ip_http_port><ip_https_port>$(free_port)</ip_https_port>"
    echo "<ip_sip_udp_port>$(free_port)</ip_sip_udp_port><ip_sip_tcp_port>$(free_port)</ip_sip_tcp_port>"
    echo "<ip_sip_tls_port>$(free_port)</ip_sip_tls_port>"
    echo '<ip_ldap_port></ip_ldap_port><ip_ldaps_port></ip_ldaps_port><ip_snmp_port></ip_snmp_port>'
    echo '<ip_syslog_port></ip_syslog_port><ip_dhcp_monitor>0</ip_dhcp_monitor>'
    echo '<log_filename>telmond.log</log_filename>'
    echo '</pbx-config>'
  } >"$data/pbx.xml"
  TELMOND_ROW_BATCH=$1 taskset -c "$cpus" "$telmond_bin" --dir "$data" --no-daemon --ipv6 false \
    >"$data/console.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    ss -lntH | grep -q ":$http " && break
    sleep 0.1
  done
  admin="admin:$(sed -n 's/.*initial admin password: //p' "$data/console.txt" | head -1)"
  curl -s -o /dev/null -u "$admin" -H 'Content-Type: application/json' --data '["localhost"]' \
    "http://127.0.0.1:$http/rest/system/domains"
}

stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}

# run HOW BATCH: seconds of one run of COUNT accounts.
run() {
  start "$2"
  local elapsed
  elapsed=$(python3 "$client" "$http" "$admin" localhost "$1" "$count" 10000 2>&1 >/dev/null | sed -n 's/^elapsed //p')
  stop
  echo "${elapsed:-nan}"
}

echo "$count accounts per run, telmond on cores $cpus, $repeat runs each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-22s %10s %10s %10s %12s\n' path writes "median s" "min s" "max s" "accounts/s"
for how in csv posts; do
  declare -A times=()
  for i in $(seq 1 "$repeat"); do
    for batch in on off; do
      times[$batch]="${times[$batch]:-} $(run "$how" "$batch")"
    done
  done
  for batch in on off; do
    label=$([ "$batch" = on ] && echo "one flush per request" || echo "file by file (before)")
    echo "${times[$batch]}" | tr ' ' '\n' | grep -v '^$' | sort -g | awk -v how="$how" -v label="$label" -v n="$count" '
      { t[NR] = $1 }
      END { m = t[int((NR + 1) / 2)]; printf "%-8s %-22s %10.3f %10.3f %10.3f %12.0f\n", how, label, m, t[1], t[NR], n / m }'
  done
  unset times
done

if [ "${STRACE:-0}" = 1 ] && command -v strace >/dev/null; then
  echo "exchange's sync and rename calls per account (strace -f -c)"
  for how in csv posts; do
    for batch in on off; do
      # Attached to every thread once the exchange is up: the start's
      # own files are not counted.
      start "$batch"
      strace -f -c ${STRACE_WALL:+-w} -o "$work/strace.txt" -e trace=fsync,fdatasync,syncfs,rename,renameat,renameat2 -p "$pid" 2>/dev/null &
      tracer=$!
      sleep 1
      python3 "$client" "$http" "$admin" localhost "$how" "$count" 10000 >/dev/null 2>&1
      sleep 0.5
      kill -INT "$tracer"
      wait "$tracer" 2>/dev/null
      stop
      awk -v how="$how" -v batch="$batch" -v n="$count" '
        $NF ~ /^(fsync|fdatasync|syncfs)$/ { s += $4 } $NF ~ /^rename/ { r += $4 }
        END { printf "%-8s batch %-4s syncs %6.2f renames %6.2f\n", how, batch, s / n, r / n }' "$work/strace.txt"
      [ "${STRACE_TABLE:-0}" = 1 ] && cat "$work/strace.txt"
    done
  done
fi
