#!/usr/bin/env bash
# Calls past capacity: short calls through telmond (INVITE, digest
# challenge, 200, ACK, BYE at once; sipp on both sides on loopback, the
# callees' phones one sipp UAS) offered at 1x, 1.25x and 2x of the
# exchange's measured peak, each for STEP_S seconds (default 5). Per step:
# completed calls and their rate, the rate as a share of the peak, failed
# calls, calls refused with 503, and time-outs (a request retransmitted to
# its limit or an answer that never came: calls left waiting instead of
# refused).
#
# The peak: short steps (PROBE_S seconds, default 4) at each PROBE_RATES
# (default "600 800 1000 1200 1400") on the current build; the highest
# completed rate of a step. PEAK=<calls/s> skips the probe.
#
# BEFORE=<telmond>: an earlier build of the exchange (its telmond.dat
# beside it), run the same way right after the current one, at the same
# offered rates, so that both figures come from one run on the same
# machine. REPEAT (default 3) repeats the whole, each time with a new
# probe; the last lines give each figure's spread over the repeats.
#
#   BEFORE=/path/to/old/telmond bench/app/overload_bench.sh
#
# The exchange runs pinned with taskset to CORES (default 8,9), both sipp
# to SIPP_CORES (default 10). Needs: build/release/telmond (make release;
# TELMOND names another), build/test/app_tests (make test-build: it makes
# the data directory with the exchange's own functions) and Debian's
# sip-tester.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
cores=${CORES:-8,9} sipp_cores=${SIPP_CORES:-10}
repeat=${REPEAT:-3} step_s=${STEP_S:-5} probe_s=${PROBE_S:-4}
probe_rates=${PROBE_RATES:-600 800 1000 1200 1400}
pairs=100
work=$(mktemp -d "${BENCH_TMP:-/tmp}/pbx_overload_bench_XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "${KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"
}
trap cleanup EXIT

current=${TELMOND:-$root/build/release/telmond}
exchanges=("$current")
[ -n "${BEFORE:-}" ] && exchanges+=("$BEFORE")
for t in "${exchanges[@]}"; do
  for need in "$t" "$(dirname "$t")/telmond.dat"; do
    [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
  done
done
[ -e "$root/build/test/app_tests" ] || { echo "missing: $root/build/test/app_tests" >&2; exit 1; }

# One data directory, copied afresh for every exchange started: each run
# starts from the same accounts and an empty call record store.
read -r _ ephemeral_high </proc/sys/net/ipv4/ip_local_port_range
media_ports=2248 media_first=
[ $((ephemeral_high + 1 + media_ports)) -le 65536 ] && media_first=$((ephemeral_high + 1))
PBX_EXCHANGE_MEDIA_FIRST=${MEDIA_FIRST:-$media_first} PBX_EXCHANGE_DATA=$work/seed PBX_EXCHANGE_USERS=$((2 * pairs)) \
  PBX_EXCHANGE_MEDIA_PORTS=$media_ports "$root/build/test/app_tests" --gtest_also_run_disabled_tests \
  --gtest_filter=exchange_media_load.DISABLED_make_data >"$work/make_data.log" 2>&1 \
  || { echo "making the data directory failed" >&2; tail "$work/make_data.log" >&2; exit 1; }
mkdir -p "$work/seed" && mv "$work/seed/sip_udp.txt" "$work/sip_udp.txt"
port=$(cat "$work/sip_udp.txt")
{ echo SEQUENTIAL; for i in $(seq 0 $((pairs - 1))); do
    echo "u$((10000 + pairs + i));[authentication username=u$((10000 + pairs + i)) password=secret]"; done; } >"$work/callees.csv"
{ echo SEQUENTIAL; for i in $(seq 0 $((pairs - 1))); do
    echo "u$((10000 + i));u$((10000 + pairs + i));[authentication username=u$((10000 + i)) password=secret]"; done; } >"$work/calls.csv"
peers=$root/bench/app/peers
sed '/<!-- media -->/,/<!-- \/media -->/d' "$peers/call-uas.xml" >"$work/uas.xml"
# The caller's scenario, refusable on its first INVITE too (acknowledged
# with that INVITE's CSeq); both refusals end in the wait for a NOTIFY that
# never comes, which fails the call.
sed '/<!-- media -->/,/<!-- \/media -->/d' "$peers/call-uac.xml" | awk '
  /<recv response="100" optional="true"\/>/ && !first {
    print "  <recv response=\"503\" optional=\"true\" next=\"refused_first\"/>"; first = 1 }
  /<label id="refused"\/>/ {
    print "  <label id=\"refused_first\"/>"
    print "  <send>\n    <![CDATA[\n      ACK sip:[field1]@localhost SIP/2.0\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]>\n  </send>"
    print "  <nop next=\"refused_wait\"/>" }
  /<recv request="NOTIFY" timeout="1"\/>/ { print "  <label id=\"refused_wait\"/>" }
  {print}' >"$work/uac.xml"

wait_udp() {
  for _ in $(seq 1 1800); do ss -lnuH | grep -q ":$1 " && return 0; sleep 0.1; done
  return 1
}
free_port() { local p=$1; while ss -lnuH | grep -q ":$p "; do p=$((p + 1)); done; echo "$p"; }

# start_exchange TELMOND: a fresh copy of the data, the exchange, the
# callees registered, their phones answering.
start_exchange() {
  rm -rf "$work/run" && cp -a "$work/seed" "$work/run"
  taskset -c "$cores" "$1" --dir "$work/run/data" --no-daemon --ipv6 false >"$work/telmond.log" 2>&1 &
  tpid=$!; pids+=("$tpid")
  wait_udp "$port" || { echo "telmond did not start" >&2; tail "$work/telmond.log" >&2; exit 1; }
  uas_port=$(free_port 7100) uac_port=$(free_port 7200)
  taskset -c "$sipp_cores" timeout 120 sipp "127.0.0.1:$port" -sf "$peers/register-contact.xml" -inf "$work/callees.csv" \
    -m "$pairs" -r 100 -i 127.0.0.1 -p "$uas_port" -nostdin -trace_screen -screen_file "$work/reg.screen" >/dev/null 2>&1
  local registered
  registered=$(grep 'Successful call' "$work/reg.screen" | awk -F'|' '{print $3+0}')
  [ "$registered" = "$pairs" ] || { echo "only $registered of $pairs callees registered" >&2; exit 1; }
  taskset -c "$sipp_cores" sipp -sf "$work/uas.xml" -i 127.0.0.1 -p "$uas_port" -nostdin >/dev/null 2>&1 &
  upid=$!; pids+=("$upid")
  sleep 0.5
}
stop_exchange() {
  kill "$upid" 2>/dev/null; wait "$upid" 2>/dev/null
  kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null
  sleep 1
}

# offer RATE SECONDS: one step of calls; sets ok, failed, refused,
# timeouts and per_s.
offer() {
  local rate=$1 seconds=$2 scr=$work/uac.screen t0 t1
  rm -f "$scr"
  t0=$(date +%s.%N)
  taskset -c "$sipp_cores" timeout 120 sipp "127.0.0.1:$port" -sf "$work/uac.xml" -inf "$work/calls.csv" \
    -m $((rate * seconds)) -r "$rate" -l 20000 -i 127.0.0.1 -p "$uac_port" -nostdin -timeout 60s -recv_timeout 10000 \
    -trace_screen -screen_file "$scr" >/dev/null 2>&1
  t1=$(date +%s.%N)
  ok=$(grep 'Successful call' "$scr" | awk -F'|' '{print $3+0}')
  failed=$(grep 'Failed call' "$scr" | awk -F'|' '{print $3+0}')
  # The scenario's lines: "name ---------->  messages retransmissions
  # time-outs" and "name <----------  messages retransmissions time-outs
  # unexpected". A refused call waits for a NOTIFY that never comes, by
  # design: those time-outs are not counted.
  read -r refused timeouts < <(awk '
    /^ *503 <-/ {r += $3}
    /(<-|->)/ && !/NOTIFY/ && $5 ~ /^[0-9]+$/ {t += $5}
    END {print r + 0, t + 0}' "$scr")
  per_s=$(awk -v ok="${ok:-0}" -v a="$t0" -v b="$t1" 'BEGIN{printf "%.0f", ok / (b - a)}')
  ok=${ok:-0} failed=${failed:-0}
  sleep 1
}

names=("current")
[ -n "${BEFORE:-}" ] && names+=("before")
factors="1 1.25 2"
echo "telmond on cores $cores, both sipp on $sipp_cores; $pairs caller/callee pairs; steps of ${step_s} s"
printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %9s %7s\n' run exchange factor offered ok failed 503 timeouts completed/s "%peak"
results=$work/results.txt; : >"$results"
for run in $(seq 1 "$repeat"); do
  peak=${PEAK:-}
  if [ -z "$peak" ]; then
    # On an exchange of its own: the steps below start from the same empty
    # store for every build.
    start_exchange "$current"
    peak=0
    for r in $probe_rates; do
      offer "$r" "$probe_s"
      printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %9s\n' "$run" probe "" "$r" "$ok" "$failed" "$refused" "$timeouts" "$per_s"
      [ "$per_s" -gt "$peak" ] && peak=$per_s
    done
    echo "peak: $peak calls/s"
    stop_exchange
  fi
  for e in "${!exchanges[@]}"; do
    start_exchange "${exchanges[$e]}"
    for f in $factors; do
      rate=$(awk -v p="$peak" -v f="$f" 'BEGIN{printf "%.0f", p * f}')
      offer "$rate" "$step_s"
      share=$(awk -v c="$per_s" -v p="$peak" 'BEGIN{printf "%.0f", 100 * c / p}')
      printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %9s %7s\n' "$run" "${names[$e]}" "${f}x" "$rate" "$ok" "$failed" \
        "$refused" "$timeouts" "$per_s" "$share"
      echo "${names[$e]} ${f}x $per_s $share $failed $refused $timeouts" >>"$results"
    done
    stop_exchange
  done
done
echo "spread over $repeat runs (min-max): completed/s, % of peak, failed, 503, time-outs"
sort -k1,2 "$results" | awk '
  {k = $1 " " $2; if (!(k in n)) {order[++m] = k; for (i = 3; i <= 7; i++) {lo[k, i] = $i; hi[k, i] = $i}}
   n[k]++; for (i = 3; i <= 7; i++) {if ($i < lo[k, i]) lo[k, i] = $i; if ($i > hi[k, i]) hi[k, i] = $i}}
  END {for (j = 1; j <= m; j++) {k = order[j]; line = sprintf("%-16s", k);
         for (i = 3; i <= 7; i++) line = line sprintf(" %6s-%-6s", lo[k, i], hi[k, i]); print line}}'
