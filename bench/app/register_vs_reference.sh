#!/usr/bin/env bash
# REGISTER/s with digest through telmond against Debian's kamailio as a plain
# in-memory registrar (the reference), on the same harness: sipp processes on
# loopback offering RATE REGISTER/s for 5 s each (a users file of USERS
# extensions, password "secret", cycled), the registrar pinned with taskset
# to the first CORES cores and sipp to the others. kamailio also runs
# without digest; telmond does too with PLAIN=1 (users without a password,
# registered without a challenge, on a data directory of their own).
#
#   bench/app/register_vs_reference.sh [CORES [RATE...]]   (defaults: 1, 5000 10000 20000 30000 40000 50000 60000 80000)
#
# The ladder goes past 40,000/s because the reference answers that fully on
# two cores with most of a core to spare: its peak lies higher, and a ladder
# that stops below it understates it. It steps by 10,000/s up to 60,000/s:
# without digest both registrars peak between 40,000 and 60,000/s on two
# cores, and a coarser ladder gives one of them the step below its peak as
# its peak.
#
# Needs: make release (build/release/telmond), make test-build (its
# app_tests makes the data directory with the exchange's own functions),
# Debian's sip-tester and kamailio; PEERS (default ../shared/peers) holds
# kamailio-registrar.cfg and register-auth.xml. USERS (default 2000), PROCS
# (default 6), SIPP_PORT (see below), TELMOND_RATES (the exchange's offered rates when they differ),
# REGISTRAR_CPUS (the registrar's cores, default the first CORES) and
# SIPP_CPUS (default the cores after them) from the environment.
# REFERENCE=0 skips kamailio; AUTH=0 skips the exchange's digest run;
# PERF=DIR records `perf record -g` of telmond over its runs into
# DIR/telmond.perf; TELMOND (default build/release/telmond)
# names the exchange's binary; THREAD_CPU=1 prints the CPU time per completed
# REGISTER of each of its threads after each rate, and of the whole process
# (kamailio: of all its processes): a figure that the other load of a shared
# machine moves less than the rate. BASELINE (a second telmond binary, the
# code before a change) and REPEAT: see the end of the script. CDR_STORE
# names a store of call records made by bench/db/make_cdr_rows.py: its
# tables are those of each digest run's data directory (and go back to it
# when the run's exchange has stopped), so that the figures are those of an
# exchange that holds that many records.
#
# Each rate prints what sipp counted: completed and failed registrations,
# time-outs (retransmissions ran out, or no answer came), refusals (an
# unexpected answer: the 503 of an exchange that is behind), the
# retransmissions sent, the offered rate reached, the completed
# registrations per second of the step's wall time, and the requests the
# registrar's socket dropped with its receive buffer full.
#
# A storm at twice the peak, main's build against this one on two cores:
#   REFERENCE=0 PLAIN=1 REPEAT=3 BASELINE=/tmp/main/telmond REGISTRAR_CPUS=11,12 SIPP_CPUS=13,14 \
#     TELMOND_RATES="20000 30000 40000 60000 80000" bench/app/register_vs_reference.sh 2
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
peers=${PEERS:-$root/../shared/peers}
cores=${1:-1}
shift || true
rates=${*:-5000 10000 20000 30000 40000 50000 60000 80000}
users=${USERS:-2000} procs=${PROCS:-6}
# SIPP_PORT (default 6100): the sipp processes send from the first ports
# above it that no socket holds; another value lets two runs share a
# machine.
sipp_port=${SIPP_PORT:-6100}
# The exchange's own offered rates (default: the same).
telmond_rates=${TELMOND_RATES:-$rates}
# TMPDIR (default /tmp) holds the data directories: a tmpfs keeps a busy disk
# out of the start-up of each run.
work=$(mktemp -d "${TMPDIR:-/tmp}/pbx_register_bench_XXXXXX")
pids=() store_data=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "$store_data" ] && python3 "$root/bench/db/make_cdr_rows.py" --back "$CDR_STORE" "$store_data"
  rm -rf "$work"
}
trap cleanup EXIT

data_maker=$root/build/test/app_tests
[ -n "${DATA_TEMPLATE:-}" ] && data_maker=$DATA_TEMPLATE/sip_udp.txt
telmond_bin=${TELMOND:-$root/build/release/telmond}
# The packed data file beside the program holds the built-in pages and
# scripts: an exchange started without it runs no script, and every call
# then logs script errors (a copy of the program needs its telmond.dat).
for need in "$telmond_bin" "$(dirname "$telmond_bin")/telmond.dat" "$data_maker" \
  ${BASELINE:+"$BASELINE" "$(dirname "$BASELINE")/telmond.dat"}; do
  [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
done
if [ "${REFERENCE:-1}" != 0 ]; then
  [ -e "$peers/kamailio-registrar.cfg" ] || { echo "missing: $peers/kamailio-registrar.cfg" >&2; exit 1; }
  command -v kamailio >/dev/null || { echo "missing: kamailio (apt-get install kamailio)" >&2; exit 1; }
fi

# The users and the scenario of both registrars: domain "localhost".
{ echo SEQUENTIAL; for i in $(seq 0 $((users - 1))); do
    echo "u$((10000 + i));[authentication username=u$((10000 + i)) password=secret]"; done; } >"$work/users.csv"
# Each sipp process registers a slice of its own (every PROCS-th user): one
# contact per user, as one phone each, so that no account reaches the
# exchange's limit of registrations per account.
for k in $(seq 1 "$procs"); do
  { echo SEQUENTIAL; tail -n +2 "$work/users.csv" | awk -v p="$procs" -v k="$k" '(NR - 1) % p == k - 1'; } >"$work/users_$k.csv"
done
sed 's/\[remote_ip\]/localhost/g' "$peers/register-auth.xml" >"$work/auth.xml"
# The same REGISTER without the digest step, for the reference's plain mode.
awk '/<recv response="401"/{exit} {print} END{print "  <recv response=\"200\"/>\n</scenario>"}' "$work/auth.xml" \
  | sed 's/name="register with digest"/name="register"/' >"$work/plain.xml"

# port_drops PORT: the datagrams the kernel dropped so far at the sockets
# bound to PORT (their receive buffers were full).
port_drops() {
  ss -uanmH "sport = :$1" | grep -o ',d[0-9]*)' | tr -dc '0-9\n' | awk '{ s += $1 } END { print s + 0 }'
}

# offer DST RATE SCENARIO: 5 s of load; prints "ok failed rate timeouts
# refused retrans completed/s drops": the calls that completed and failed,
# the offered rate sipp reached, the failures by retransmissions running
# out or an answer that never came, those by an unexpected answer (a 503),
# the retransmissions sipp sent, the completed calls per second of the
# step's wall time (sipp ends when the last call of the step has ended) and
# the requests the registrar's socket dropped because its receive buffer
# was full (each costs sipp a retransmission).
offer() {
  local dst=$1 rate=$2 sf=$3 k scr start end port=$sipp_port drops_before
  scr=$(mktemp -d "$work/screens_XXXX")
  drops_before=$(port_drops "${dst##*:}")
  start=$(date +%s.%N)
  for k in $(seq 1 "$procs"); do
    # The next port that nothing holds: the registrar's own ports (its
    # media range among them) lie where the data maker found them free.
    port=$((port + 1))
    while ss -lnuH | grep -q ":$port "; do port=$((port + 1)); done
    # A registration refused with 503 ends without a BYE: sipp's default
    # sends one for the call it aborts, which no phone does, and the
    # exchange's 481 to it made each refusal cost 74.6k instructions
    # instead of 27.7k.
    taskset -c "$sipp_cpus" timeout 90 sipp "$dst" -sf "$sf" -inf "$work/users_$k.csv" -m $((rate * 5 / procs)) \
      -r $((rate / procs)) -rp 1000 -l 5000 -default_behaviors all,-bye -i 127.0.0.1 -p "$port" -nostdin -trace_screen \
      -screen_file "$scr/$k.screen" -trace_stat -stf "$scr/$k.csv" -fd 60 >/dev/null 2>&1 &
  done
  # offer runs in a subshell: wait sees its sipp processes only.
  wait
  end=$(date +%s.%N)
  local ok failed cps
  ok=$(grep -h 'Successful call' "$scr"/*.screen | awk -F'|' '{s+=$3} END{print s+0}')
  failed=$(grep -h 'Failed call' "$scr"/*.screen | awk -F'|' '{s+=$3} END{print s+0}')
  cps=$(grep -h 'Call Rate' "$scr"/*.screen | awk -F'|' '{gsub(/[^0-9.]/,"",$3); s+=$3} END{printf "%d", s}')
  # The last line of each statistics file holds the totals of its run.
  local counts
  counts=$(for f in "$scr"/*.csv; do [ -s "$f" ] && { head -1 "$f"; tail -1 "$f"; }; done | awk -F';' '
    NR % 2 == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { t += $col["FailedMaxUDPRetrans(C)"] + $col["FailedTimeoutOnRecv(C)"]
      u += $col["FailedUnexpectedMessage(C)"]; r += $col["Retransmissions(C)"] }
    END { printf "%d %d %d", t, u, r }')
  echo "$ok $failed $cps $counts $(awk -v ok="$ok" -v a="$start" -v b="$end" 'BEGIN { printf "%d", ok / (b - a) }') $(( $(port_drops "${dst##*:}") - drops_before ))"
}

# wait_udp PORT: until ss lists it (at most 600 s: a first start makes its
# certificates, and builds the indexes of CDR_ROWS records).
wait_udp() {
  for _ in $(seq 1 6000); do ss -lnuH | grep -q ":$1 " && return 0; sleep 0.1; done
  return 1
}

# process_ticks PID: user+system clock ticks so far of PID and its children
# (kamailio's workers).
process_ticks() {
  local p t total=0
  for p in "$1" $(ps --ppid "$1" -o pid= 2>/dev/null); do
    t=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }')
    total=$((total + ${t:-0}))
  done
  echo "$total"
}

pin=${REGISTRAR_CPUS:-0-$((cores - 1))}
sipp_cpus=${SIPP_CPUS:-$cores-$(( $(nproc) - 1 ))}
echo "registrar on cores $pin, sipp x$procs on cores $sipp_cpus, $users users, 5 s per rate"
row() { printf '%-26s %8s %8s %8s %8s %8s %8s %11s %12s %8s\n' "$@"; }
row registrar offered ok failed timeouts refused retrans offered/s completed/s dropped

# ---- the reference ----
modes="plain auth"
[ "${REFERENCE:-1}" = 0 ] && modes=""
for mode in $modes; do
  test_expr="1 == 0"; sf=$work/plain.xml
  [ "$mode" = auth ] && { test_expr="1 == 1"; sf=$work/auth.xml; }
  sed "s/CHILDREN/$cores/; s/AUTH == 1/$test_expr/" "$peers/kamailio-registrar.cfg" >"$work/kamailio.cfg"
  taskset -c "$pin" kamailio -DD -E -f "$work/kamailio.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
  kpid=$!; pids+=("$kpid")
  wait_udp 5070 || { echo "kamailio did not start" >&2; cat "$work/kamailio.log" >&2; exit 1; }
  for rate in $rates; do
    [ "${THREAD_CPU:-0}" = 1 ] && before=$(process_ticks "$kpid")
    read -r ok failed cps timeouts refused retrans done_rate dropped < <(offer 127.0.0.1:5070 "$rate" "$sf")
    row "kamailio $mode" "$rate" "$ok" "$failed" "$timeouts" "$refused" "$retrans" "$cps" "$done_rate" "$dropped"
    [ "${THREAD_CPU:-0}" = 1 ] && awk -v b="$before" -v a="$(process_ticks "$kpid")" -v ok="$ok" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { if (ok > 0) printf "  cpu us/REGISTER: all processes %.1f\n", (a - b) * 1e6 / hz / ok }'
  done
  kill "$kpid"; wait "$kpid" 2>/dev/null
  sleep 1
done

# ---- the exchange ----
# thread_cpu PID: "name=ticks ..." of every thread of the process (user+system
# clock ticks so far), for THREAD_CPU=1.
thread_cpu() {
  local t name
  for t in /proc/"$1"/task/*; do
    name=$(tr ' ' _ <"$t/comm" 2>/dev/null) || continue
    # utime and stime: fields 12 and 13 after the ") " that ends the name.
    sed 's/.*) //' "$t/stat" 2>/dev/null | awk -v n="$name" '{ printf "%s=%d ", n, $12 + $13 }'
  done
}

# run_telmond MODE: the exchange on a data directory of its own under
# $work/MODE, offered every rate of telmond_rates. auth: the users have the
# password "secret" and are challenged; plain: they have none and the
# setting lets empty passwords register without a challenge.
run_telmond() {
  local mode=$1 bin=${2:-$telmond_bin} label=${3:-telmond} dir=$work/$1 sf=$work/auth.xml perf_file=telmond.perf plain=0
  [ "$mode" = plain ] && { sf=$work/plain.xml; perf_file=telmond-plain.perf; plain=1; }
  mkdir -p "$dir"
  # DATA_TEMPLATE: a directory a former run of the data maker filled (its
  # data/ and sip_udp.txt), copied instead of made again (digest users only);
  # PLAIN_TEMPLATE: the same for the plain run (users without a password).
  local template=${DATA_TEMPLATE:-}
  [ "$mode" = plain ] && template=${PLAIN_TEMPLATE:-}
  if [ -n "$template" ]; then
    cp -a "$template/data" "$template/sip_udp.txt" "$dir/"
  else
    PBX_EXCHANGE_DATA=$dir PBX_EXCHANGE_USERS=$users PBX_EXCHANGE_PLAIN=$plain "$root/build/test/app_tests" \
      --gtest_also_run_disabled_tests --gtest_filter=exchange_load.DISABLED_make_data >"$dir/make_data.log" 2>&1 \
      || { echo "making the data directory failed" >&2; tail "$dir/make_data.log" >&2; exit 1; }
  fi
  if [ -n "${CDR_STORE:-}" ] && [ "$mode" = auth ]; then
    python3 "$root/bench/db/make_cdr_rows.py" --use "$CDR_STORE" "$dir/data" || exit 1
    store_data=$dir/data
  fi
  local port tpid perfpid="" rate ok failed cps before after
  port=$(cat "$dir/sip_udp.txt")
  taskset -c "$pin" "$bin" --dir "$dir/data" --no-daemon --ipv6 false >"$dir/telmond.log" 2>&1 &
  tpid=$!; pids+=("$tpid")
  wait_udp "$port" || { echo "telmond did not start" >&2; tail "$dir/telmond.log" >&2; exit 1; }
  if [ -n "${PERF:-}" ]; then
    mkdir -p "$PERF"
    perf record -g -p "$tpid" -o "$PERF/$perf_file" >"$dir/perf.log" 2>&1 &
    perfpid=$!
  fi
  for rate in $telmond_rates; do
    [ "${THREAD_CPU:-0}" = 1 ] && before=$(thread_cpu "$tpid")
    read -r ok failed cps timeouts refused retrans done_rate dropped < <(offer "127.0.0.1:$port" "$rate" "$sf")
    row "$label $mode" "$rate" "$ok" "$failed" "$timeouts" "$refused" "$retrans" "$cps" "$done_rate" "$dropped"
    if [ "${THREAD_CPU:-0}" = 1 ]; then
      # CPU microseconds per completed REGISTER, by thread.
      after=$(thread_cpu "$tpid")
      awk -v b="$before" -v a="$after" -v ok="$ok" -v hz="$(getconf CLK_TCK)" 'BEGIN {
        nb = split(b, x, " "); for (i = 1; i <= nb; i++) { split(x[i], kv, "="); was[kv[1]] += kv[2] }
        na = split(a, y, " "); for (i = 1; i <= na; i++) { split(y[i], kv, "="); now[kv[1]] += kv[2] }
        line = "  cpu us/REGISTER:"; all = 0
        for (k in now) if (now[k] - was[k] > 0 && ok > 0) {
          line = line sprintf(" %s %.1f", k, (now[k] - was[k]) * 1e6 / hz / ok); all += now[k] - was[k] }
        if (ok > 0) line = line sprintf(" (all threads %.1f)", all * 1e6 / hz / ok)
        print line }'
    fi
  done
  [ -n "$perfpid" ] && { kill -INT "$perfpid"; wait "$perfpid" 2>/dev/null; }
  kill "$tpid"; wait "$tpid" 2>/dev/null
  [ -n "$store_data" ] && python3 "$root/bench/db/make_cdr_rows.py" --back "$CDR_STORE" "$store_data"
  store_data=
  # Every run starts on a data directory of its own.
  rm -rf "$dir"
  sleep 1
}

# BASELINE names a second build of the exchange (the code before a change,
# with its telmond.dat beside it): each round runs it and then TELMOND on
# the same ladder, so both meet the same load of a shared machine. REPEAT
# rounds (default 1).
for round in $(seq 1 "${REPEAT:-1}"); do
  [ "${REPEAT:-1}" -gt 1 ] && echo "-- round $round"
  for mode in auth plain; do
    [ "$mode" = auth ] && [ "${AUTH:-1}" != 1 ] && continue
    [ "$mode" = plain ] && [ "${PLAIN:-0}" != 1 ] && continue
    [ -n "${BASELINE:-}" ] && run_telmond "$mode" "$BASELINE" baseline
    run_telmond "$mode"
  done
done
