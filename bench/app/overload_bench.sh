#!/usr/bin/env bash
# Calls past capacity: short calls through telmond (INVITE, digest
# challenge, 200, ACK, BYE at once; sipp on both sides on loopback, the
# callees' phones one sipp UAS) offered at 1x, 1.25x and 2x of the
# exchange's measured peak (FACTORS, default "1 1.25 2"), each for STEP_S
# seconds (default 5). Per step:
# completed calls, failed calls, calls refused with 503, time-outs (a
# request retransmitted to its limit or an answer that never came: calls
# left waiting instead of refused), and two rates: "completed/s", all
# completed calls over the time until the last call ended, and "held/s",
# the calls completed within the STEP_S seconds the calls were offered, a
# second (what the exchange keeps up at; past capacity the admitted calls
# wait behind a queue, and the last of them finish after the step); the
# share of the peak is held/s's.
#
# The peak: steps of PROBE_S seconds (default: STEP_S) at each PROBE_RATES
# (default "600 800 1000 1200 1400") on the current build, the audio
# calls up as in the steps; the highest held/s of a step. PEAK=<calls/s>
# skips the probe. Each build's line "best held/s" after its steps gives
# every step's held/s as a share of the best this build showed in the run,
# probe or step, and the last lines the spread of those shares.
#
# BEFORE=<telmond>: an earlier build of the exchange (its telmond.dat
# beside it), run the same way beside the current one (after it in odd
# repeats, before it in even ones), at the same offered rates, so that both
# figures come from one run on the same machine. REPEAT (default 3)
# repeats the whole, each time with a new probe; the last lines give each
# figure's spread over the repeats.
#
# The audio of admitted calls: before the steps, MEDIA_CALLS (default 16;
# 0: none) calls of their own are set up through the exchange, on an idle
# exchange, and stay up through all the steps; both phones of each stream
# G.711 u-law in 20 ms packets (peers/rtp_probe.py, the calls' signalling
# by sipp), through the exchange's call ports. For each step, and for a
# step of STEP_S seconds with no other calls before the first ("0x", the
# same calls unloaded), over the packets sent during the step: packets
# sent and received, the share lost, the longest time between two packets
# in a row that reached a phone, the interarrival jitter (mean of the
# streams and largest), the delay through the exchange (median, 99th
# percentile, largest), and how late the probe itself sent (its own core
# starved, not the exchange). AUDIO_DUMP=1 (with KEEP=1) keeps every
# packet's times in the work directory's audio.dump.
#
#   BEFORE=/path/to/old/telmond bench/app/overload_bench.sh
#
# The exchange runs pinned with taskset to CORES (default 8,9). The
# callers are UAC_PROCS sipp (default 2) sharing each step's rate, the
# n-th pinned to the n-th core of SIPP_CORES (default "10 11"; fewer cores
# than processes: the last takes the rest); the callees' sipp to UAS_CORES
# (default 12); the audio calls' probe and sipp to MEDIA_CORES (default
# 13). One sipp for the callers on the core of the callees' fell behind
# the rate asked at 1,600 calls/s (it started 1,481 a second): the columns
# "uac%" and "uas%" (the share of a core the busiest caller's sipp and the
# callees' used over the step) show whether they kept up. Needs: build/release/telmond (make release;
# TELMOND names another), build/test/app_tests (make test-build: it makes
# the data directory with the exchange's own functions), Debian's
# sip-tester and python3.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
cores=${CORES:-8,9} media_cores=${MEDIA_CORES:-13} uas_cores=${UAS_CORES:-12}
read -r -a sipp_cores <<<"${SIPP_CORES:-10 11}"
uac_procs=${UAC_PROCS:-2}
repeat=${REPEAT:-3} step_s=${STEP_S:-5} probe_s=${PROBE_S:-${STEP_S:-5}}
probe_rates=${PROBE_RATES:-600 800 1000 1200 1400}
pairs=100 media=${MEDIA_CALLS:-16}
. "$root/bench/app/exchange_start.sh"
bench_work pbx_overload_bench

current=${TELMOND:-$root/build/release/telmond}
exchanges=("$current")
[ -n "${BEFORE:-}" ] && exchanges+=("$BEFORE")
for t in "${exchanges[@]}"; do bench_need "$t" "$(dirname "$t")/telmond.dat"; done
bench_need "$root/build/test/app_tests"

# One data directory, copied afresh for every exchange started: each run
# starts from the same accounts and an empty call record store. Users
# u10000.. call u10000 + pairs..; the audio calls' callers and callees
# follow them.
bench_make_data "$work/seed" $((2 * pairs + 2 * media)) 2248
bench_users_csv "$work/callees.csv" $((10000 + pairs)) "$pairs"
bench_calls_csv "$work/calls.csv" 10000 $((10000 + pairs)) "$pairs"
media_caller=$((10000 + 2 * pairs)) media_callee=$((10000 + 2 * pairs + media))
bench_users_csv "$work/media_callees.csv" "$media_callee" "$media"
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
# The audio calls: the SDP port of each phone from the injection file (the
# probe's ports), the exchange's media address of each leg (the answer's
# for the caller, the offer's for the callee) appended to a peers file for
# the probe (the whole matches, which sipp wants used, in a shell comment);
# the caller holds the call until the run ends it.
peer_actions() {
  printf '%s\n' "    <action>" \
    "      <ereg regexp=\"c=IN IP4 ([0-9.]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"c,rip\"/>" \
    "      <ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"m,rport\"/>" \
    "      <exec command=\"echo [$1] [\$rip] [\$rport] >>$2 # [\$c] [\$m]\"/>" \
    "    </action>"
}
sed '/<!-- media -->/,/<!-- \/media -->/c\  <pause milliseconds="3600000"/>' "$peers/call-uac.xml" \
  | sed 's/\[rtpstream_audio_port\]/[field3]/' | awk -v actions="$(peer_actions field3 "$work/media_uac.peers")" '
  /<recv response="200" rrs="true"\/>/ {print "  <recv response=\"200\" rrs=\"true\">"; print actions; print "  </recv>"; next}
  {print}' >"$work/media-uac.xml"
sed '/<!-- media -->/,/<!-- \/media -->/d' "$peers/call-uas.xml" | sed 's/\[rtpstream_audio_port\]/[field0]/' \
  | awk -v actions="$(peer_actions field0 "$work/media_uas.peers")" '
  /<recv request="INVITE" crlf="true"\/>/ {print "  <recv request=\"INVITE\" crlf=\"true\">"; print actions; print "  </recv>"; next}
  {print}' >"$work/media-uas.xml"

# start_exchange TELMOND: a fresh copy of the data, the exchange, the
# callees registered, their phones answering; the audio calls up.
start_exchange() {
  rm -rf "$work/run" && cp -a "$work/seed" "$work/run"
  bench_start_telmond "$1" "$work/run/data" "$cores" "$work/telmond.log"
  uas_port=$(free_port 7100)
  uac_ports=() p=7200
  for _ in $(seq 1 "$uac_procs"); do p=$(free_port "$p"); uac_ports+=("$p"); p=$((p + 1)); done
  bench_register "$work/callees.csv" "$pairs" "$uas_port" "$work/reg.screen"
  taskset -c "$uas_cores" sipp -sf "$work/uas.xml" -i 127.0.0.1 -p "$uas_port" -nostdin >/dev/null 2>&1 &
  upid=$!; pids+=("$upid")
  media_pids=()
  [ "$media" -gt 0 ] && start_audio_calls
  sleep 0.5
}
start_audio_calls() {
  local f=$work/audio t
  rm -f "$f".* "$work"/media_ua?.peers
  taskset -c "$media_cores" python3 "$peers/rtp_probe.py" --streams $((2 * media)) --ports-out "$f.ports" \
    --peers "$work/media_uac.peers" "$work/media_uas.peers" --phases "$f.phases" --out "$f.txt" \
    ${AUDIO_DUMP:+--dump "$f.dump"} &
  probe_pid=$!; pids+=("$probe_pid")
  for _ in $(seq 1 100); do [ -s "$f.ports" ] && break; sleep 0.1; done
  [ -s "$f.ports" ] || { echo "the audio probe did not start" >&2; exit 1; }
  { echo SEQUENTIAL; head -n "$media" "$f.ports" | awk -v a="$media_caller" -v b="$media_callee" '
      {printf "u%d;u%d;[authentication username=u%d password=secret];%s\n", a + NR - 1, b + NR - 1, a + NR - 1, $1}'
  } >"$f.calls.csv"
  { echo SEQUENTIAL; tail -n +$((media + 1)) "$f.ports"; } >"$f.callees.csv"
  media_uas_port=$(free_port 7300) media_uac_port=$(free_port 7400)
  bench_register "$work/media_callees.csv" "$media" "$media_uas_port" "$work/media_reg.screen"
  taskset -c "$media_cores" sipp -sf "$work/media-uas.xml" -inf "$f.callees.csv" -i 127.0.0.1 -p "$media_uas_port" \
    -nostdin >/dev/null 2>&1 &
  media_pids+=($!); pids+=($!)
  sleep 0.5
  taskset -c "$media_cores" sipp "127.0.0.1:$port" -sf "$work/media-uac.xml" -inf "$f.calls.csv" -m "$media" \
    -l "$media" -r 10 -i 127.0.0.1 -p "$media_uac_port" -nostdin -trace_screen -screen_file "$work/media_uac.screen" \
    >/dev/null 2>&1 &
  media_pids+=($!); pids+=($!)
  for _ in $(seq 1 200); do
    [ "$(cat "$work"/media_ua?.peers 2>/dev/null | wc -l)" -ge $((2 * media)) ] && break; sleep 0.1
  done
  t=$(cat "$work"/media_ua?.peers 2>/dev/null | wc -l)
  [ "$t" -ge $((2 * media)) ] || { echo "only $t of $((2 * media)) audio call legs up" >&2; exit 1; }
  sleep 1
}
# phase NAME START END: the window of a step for the audio figures.
phase() { [ "$media" -gt 0 ] && echo "$1 $2 $3" >>"$work/audio.phases"; }
stop_exchange() {
  if [ "$media" -gt 0 ]; then
    kill -TERM "$probe_pid" 2>/dev/null; wait "$probe_pid" 2>/dev/null
    for p in "${media_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  fi
  kill "$upid" 2>/dev/null; wait "$upid" 2>/dev/null
  kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null
  sleep 1
}

# cpu_ticks PID: the user and system time the process has used, in clock
# ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# offer RATE SECONDS: one step of calls, the rate shared by the callers'
# sipp. A call the scenario gives up (a refused one ends so) sends no BYE:
# sipp's default sends one for a call it aborts, which a phone refused with
# 503 never does, and with the exchange's 481 to each a refusal took 116 to
# 161 us of the exchange's CPU against 96 without. Sets ok, failed, refused, timeouts, unexpected (answers the
# scenario has no place for), per_s, held_s, uac_cpu and uas_cpu.
offer() {
  local rate=$1 seconds=$2 t0 t1 i n core part total=$(($1 * $2)) spids=()
  rm -f "$work"/uac.*.screen "$work"/uac.*.stat
  t0=$(date +%s.%N)
  for i in $(seq 0 $((uac_procs - 1))); do
    # Calls and rate shared out, the remainders to the first processes.
    n=$((total / uac_procs + (i < total % uac_procs ? 1 : 0)))
    part=$(awk -v r="$rate" -v k="$uac_procs" 'BEGIN{printf "%.3f", r / k}')
    core=${sipp_cores[$((i < ${#sipp_cores[@]} ? i : ${#sipp_cores[@]} - 1))]}
    ( TIMEFORMAT='%U %S %R'; time taskset -c "$core" timeout 120 sipp "127.0.0.1:$port" -sf "$work/uac.xml" \
        -inf "$work/calls.csv" -m "$n" -r "$part" -l 20000 -default_behaviors all,-bye -i 127.0.0.1 \
        -p "${uac_ports[$i]}" -nostdin -timeout 60s \
        -recv_timeout 10000 -trace_screen -screen_file "$work/uac.$i.screen" -trace_stat -stf "$work/uac.$i.stat" -fd 1 \
        >/dev/null 2>&1 ) 2>"$work/uac.$i.time" &
    spids+=($!)
  done
  uas0=$(cpu_ticks "$upid")
  for i in "${spids[@]}"; do wait "$i"; done
  t1=$(date +%s.%N)
  # The callers' and the callees' sipp: the share of a core each used over
  # the step (the callers' largest); near 100 % they, not the exchange,
  # set the pace.
  uac_cpu=$(cat "$work"/uac.*.time | awk '{c = 100 * ($1 + $2) / $3; if (c > m) m = c} END {printf "%.0f", m}')
  uas_cpu=$(awk -v a="$uas0" -v b="$(cpu_ticks "$upid")" -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN{printf "%.0f", 100 * (b - a) / hz / (t1 - t0)}')
  step_t0=$t0 step_t1=$t1
  # Each screen: "Successful call | periodic | cumulative", the same for
  # failed calls, and the scenario's lines "name ---------->  messages
  # retransmissions time-outs" and "name <----------  messages
  # retransmissions time-outs unexpected". A refused call waits for a
  # NOTIFY that never comes, by design: those time-outs are not counted.
  read -r ok failed refused timeouts unexpected < <(cat "$work"/uac.*.screen | awk '
    /Successful call/ {split($0, f, "|"); ok += f[3]}
    /Failed call/ {split($0, f, "|"); failed += f[3]}
    /^ *503 <-/ {r += $3}
    /(<-|->)/ && !/NOTIFY/ && $5 ~ /^[0-9]+$/ {t += $5}
    /<-/ && $6 ~ /^[0-9]+$/ {u += $6}
    END {printf "%d %d %d %d %d\n", ok, failed, r, t, u}')
  per_s=$(awk -v ok="$ok" -v a="$t0" -v b="$t1" 'BEGIN{printf "%.0f", ok / (b - a)}')
  # held_s: the calls completed while calls were offered, a second. Each
  # caller's statistics (a line a second) give its successful calls so far
  # and the time; its last line within the offered window counts, so that
  # the calls still finishing after the window (admitted late, behind a
  # queue) are left out, as are the seconds spent on them.
  held_s=$(for f in "$work"/uac.*.stat; do awk -F';' -v window="$seconds" '
      NR == 1 {for (i = 1; i <= NF; i++) if ($i == "SuccessfulCall(C)") c = i; next}
      {split($1, a, "\t"); split($3, b, "\t"); t = b[3] - a[3]
       if (t <= window + 0.5) {ok = $c; len = t}}
      END {print ok + 0, len + 0}' "$f"; done | awk '
      {ok += $1; len += $2; n++} END {printf "%.0f", n && len ? ok / (len / n) : 0}')
  sleep 1
}

names=("current")
[ -n "${BEFORE:-}" ] && names+=("before")
factors=${FACTORS:-1 1.25 2}
echo "telmond on cores $cores; $uac_procs callers' sipp on ${sipp_cores[*]}, the callees' on $uas_cores;" \
  "$pairs caller/callee pairs; steps of ${step_s} s, probe steps of ${probe_s} s"
[ "$media" -gt 0 ] && { echo "audio calls' probe and sipp on $media_cores; audio columns:"
  printf '%-4s %-8s %7s %8s %8s %6s %7s %8s %13s %22s %6s\n' run exchange factor sent received lost loss \
    "gap ms" "jitter ms" "delay p50/p99/max ms" "late"; }
printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %6s %9s %7s %7s %5s %5s\n' run exchange factor offered ok failed 503 timeouts \
  unexp completed/s held/s "%peak" uac% uas%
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
      printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %6s %9s %7s %7s %5s %5s\n' "$run" probe "" "$r" "$ok" "$failed" \
        "$refused" "$timeouts" "$unexpected" "$per_s" "$held_s" "" "$uac_cpu" "$uas_cpu"
      [ "$held_s" -gt "$peak" ] && peak=$held_s
    done
    echo "peak: $peak calls/s"
    stop_exchange
  fi
  # Both builds take turns at going first (ABBA): in ten pairs run one
  # order only, the first of the pair completed more in seven, whichever
  # build it was.
  order=("${!exchanges[@]}")
  [ $((run % 2)) -eq 0 ] && [ "${#order[@]}" -eq 2 ] && order=(1 0)
  for e in "${order[@]}"; do
    start_exchange "${exchanges[$e]}"
    if [ "$media" -gt 0 ]; then t0=$(date +%s.%N); sleep "$step_s"; phase 0x "$t0" "$(date +%s.%N)"; fi
    helds=()
    for f in $factors; do
      rate=$(awk -v p="$peak" -v f="$f" 'BEGIN{printf "%.0f", p * f}')
      offer "$rate" "$step_s"
      share=$(awk -v c="$held_s" -v p="$peak" 'BEGIN{printf "%.0f", 100 * c / p}')
      printf '%-4s %-8s %7s %8s %7s %8s %7s %7s %6s %9s %7s %7s %5s %5s\n' "$run" "${names[$e]}" "${f}x" "$rate" "$ok" \
        "$failed" "$refused" "$timeouts" "$unexpected" "$per_s" "$held_s" "$share" "$uac_cpu" "$uas_cpu"
      echo "${names[$e]} ${f}x $per_s $held_s $share $failed $refused $timeouts" >>"$results"
      helds+=("${f}x $held_s")
      phase "${f}x" "$step_t0" "$step_t1"
    done
    # The stricter share: of the best held/s this build showed in the run
    # (the probe's peak or a step above it; a step past the probe's peak
    # that refused nothing shows the probe fell short).
    printf '%s\n' "${helds[@]}" | awk -v p="$peak" -v ex="${names[$e]}" -v run="$run" -v out="$work/best.txt" '
      {f[NR] = $1; h[NR] = $2; if ($2 > best) best = $2}
      END {if (p > best) best = p; line = sprintf("%-4s %-8s best held/s %d;", run, ex, best)
           for (i = 1; i <= NR; i++) {s = sprintf("%.0f", 100 * h[i] / best); line = line " " f[i] " " s "%"
             print ex, f[i], s >>out}
           print line}'
    stop_exchange
    if [ "$media" -gt 0 ]; then
      [ -s "$work/audio.txt" ] || { echo "the audio probe wrote no figures" >&2; exit 1; }
      echo "audio of $media admitted calls ($((2 * media)) streams), ${names[$e]}:"
      awk -v run="$run" -v ex="${names[$e]}" -v out="$work/audio_results.txt" '
        {printf "%-4s %-8s %7s %8s %8s %6s %6.2f%% %8.1f %6.2f/%-6.2f %6.2f/%6.2f/%-7.2f %6.1f\n",
           run, ex, $1, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13
         print ex, $1, $6, $7, $8, $11, $12 >>out}' "$work/audio.txt"
    fi
  done
done
echo "spread over $repeat runs (min-max): completed/s, held/s, % of peak, failed, 503, time-outs"
sort -k1,2 "$results" | awk '
  {k = $1 " " $2; if (!(k in n)) {order[++m] = k; for (i = 3; i <= 8; i++) {lo[k, i] = $i; hi[k, i] = $i}}
   n[k]++; for (i = 3; i <= 8; i++) {if ($i < lo[k, i]) lo[k, i] = $i; if ($i > hi[k, i]) hi[k, i] = $i}}
  END {for (j = 1; j <= m; j++) {k = order[j]; line = sprintf("%-16s", k);
         for (i = 3; i <= 8; i++) line = line sprintf(" %6s-%-6s", lo[k, i], hi[k, i]); print line}}'
echo "spread over $repeat runs (min-max): % of the run's best held/s"
sort -k1,2 "$work/best.txt" | awk '
  {k = $1 " " $2; if (!(k in lo)) {order[++m] = k; lo[k] = $3; hi[k] = $3}
   if ($3 < lo[k]) lo[k] = $3; if ($3 > hi[k]) hi[k] = $3}
  END {for (j = 1; j <= m; j++) printf "%-16s %6s-%-6s\n", order[j], lo[order[j]], hi[order[j]]}'
if [ "$media" -gt 0 ] && [ -s "$work/audio_results.txt" ]; then
  echo "audio spread over $repeat runs (min-max): loss %, max gap ms, mean jitter ms, delay p99 ms, delay max ms"
  sort -k1,2 "$work/audio_results.txt" | awk '
    {k = $1 " " $2; if (!(k in n)) {order[++m] = k; for (i = 3; i <= 7; i++) {lo[k, i] = $i; hi[k, i] = $i}}
     n[k]++; for (i = 3; i <= 7; i++) {if ($i + 0 < lo[k, i] + 0) lo[k, i] = $i; if ($i + 0 > hi[k, i] + 0) hi[k, i] = $i}}
    END {for (j = 1; j <= m; j++) {k = order[j]; line = sprintf("%-16s", k);
           for (i = 3; i <= 7; i++) line = line sprintf(" %6s-%-6s", lo[k, i], hi[k, i]); print line}}'
fi
