#!/usr/bin/env bash
# Calls through telmond with media anchoring, sipp on both sides on
# loopback (a UAC calling extensions whose phones are one sipp UAS):
#  - calls/s: short calls (INVITE, digest challenge, 200, ACK, BYE at once)
#    offered at each RATE for 5 s; completed calls and their rate;
#  - media: CONC concurrent G.711 20 ms calls, both phones streaming a
#    tone (sipp's rtp_stream), so every call has two call ports relaying
#    both ways; the CPU share of the exchange's media thread ("rtp"; its
#    kernel part in the last column) and of
#    the whole process from /proc/<pid>/task/*/stat over 10 s, and the
#    UDP datagrams the machine received and sent per second in that window
#    (four streams of 50 packets a second per call are sent; sipp does not
#    read what reaches its streaming sockets), and the memory per active
#    call: the growth of the exchange's resident set (VmRSS) from before
#    the calls to the middle of that window, divided by the calls.
#  - voicemail: calls to extensions with no registered phone, which their
#    mailboxes answer at once; the caller streams the tone for APP_HOLD_MS
#    (default 2000) and hangs up, and the mailbox stores the message.
#    Offered at each APP_RATE for 5 s: completed calls, the messages stored
#    (WAV files that appeared in the data directory) and deposits per
#    second (messages over the run's time less one hold);
#  - attendant: calls to the domain's auto attendant (800), which answers
#    at once and plays its welcome; the caller streams the tone for
#    APP_HOLD_MS and hangs up. Completed calls per second, as above.
# The exchange runs pinned with taskset to CORES (default 6,7), sipp to
# SIPP_CORES (default 0-5).
#
#   bench/app/calls_media_bench.sh [calls|media|both|voicemail|attendant|apps]   (default both;
#                                   apps: voicemail, then attendant)
#
# Needs: build/release/telmond (make release; TELMOND names another, with its telmond.dat beside it), build/test/app_tests (make
# test-build: it makes the data directory with the exchange's own
# functions), Debian's sip-tester and sox. RATES (default "250 500 1000
# 2000"), CONC (default "100 256 512"), MEDIA_PORTS (default 8 * the largest
# CONC + 200, at most 8,392), MEDIA_FIRST (the first media port; default
# above the ephemeral range when the range fits there), APP_RATES (default
# "20 50 100") and APP_HOLD_MS from the environment. CDR_STORE names a
# store of call records made by bench/db/make_cdr_rows.py: its tables are
# the data directory's for the run (and go back to it at the end), so that
# the figures are those of an exchange that holds that many records.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
what=${1:-both}
cores=${CORES:-6,7} sipp_cores=${SIPP_CORES:-0-5}
rates=${RATES:-250 500 1000 2000} concs=${CONC:-100 256 512}
max_conc=0; for c in $concs; do [ "$c" -gt "$max_conc" ] && max_conc=$c; done
pairs=$(( max_conc > 100 ? max_conc : 100 ))
# BENCH_TMP (default /tmp): where the data directory goes. Every call's
# records reach their files through the write-behind, whose batches sync the
# file system: on a disk that other work keeps busy (a build beside the run)
# those syncs slow the exchange's own appends to its indexes; a tmpfs
# (/dev/shm) takes the disk out of the figure.
. "$root/bench/app/exchange_start.sh"
bench_work pbx_calls_bench

telmond=${TELMOND:-$root/build/release/telmond}
# The packed data file beside the program holds the built-in pages and
# scripts: an exchange started without it runs no script, and every call
# then logs script errors (a copy of the program needs its telmond.dat).
bench_need "$telmond" "$(dirname "$telmond")/telmond.dat" "$root/build/test/app_tests"

# Callers u10000.. and their callees u1xxxx (pairs of them), password "secret";
# a third block of pairs accounts has no phone: their mailboxes answer.
# Two media ports a call port, 1,024 call ports at most: more than 8 * 1,024
# + 200 would only make a free range harder to find.
# MEDIA_PORTS sizes the range apart from CONC: short calls at 1,000 a second
# hold more ports than they use at once, as a port rests a while after
# its call before it is taken again.
media_ports=${MEDIA_PORTS:-$((8 * max_conc + 200))}; [ "$media_ports" -gt 8392 ] && media_ports=8392
bench_make_data "$work" $((3 * pairs)) "$media_ports"
bench_users_csv "$work/callees.csv" $((10000 + pairs)) "$pairs"
bench_calls_csv "$work/calls.csv" 10000 $((10000 + pairs)) "$pairs"
bench_calls_csv "$work/voicemail.csv" 10000 $((10000 + 2 * pairs)) "$pairs"
bench_use_store "$work/data"
{ echo SEQUENTIAL; for i in $(seq 0 $((pairs - 1))); do
    echo "u$((10000 + i));800;[authentication username=u$((10000 + i)) password=secret]"; done; } >"$work/attendant.csv"
sox -n -r 8000 -c 1 -e u-law -t raw "$work/tone.ulaw" synth 10 sine 1000 vol 0.5
peers=$root/bench/app/peers
for side in uac uas; do
  sed '/<!-- media -->/,/<!-- \/media -->/d' "$peers/call-$side.xml" >"$work/$side-short.xml"
  sed "s|TONE_FILE|$work/tone.ulaw|; s|HOLD_MS|${HOLD_MS:-30000}|" "$peers/call-$side.xml" >"$work/$side-media.xml"
done
app_hold_ms=${APP_HOLD_MS:-2000}
sed "s|TONE_FILE|$work/tone.ulaw|; s|HOLD_MS|$app_hold_ms|" "$peers/call-uac.xml" >"$work/uac-app.xml"

bench_start_telmond "$telmond" "$work/data" "$cores" "$work/telmond.log"
rtp_tid=$(for t in /proc/$tpid/task/*; do [ "$(cat "$t/comm")" = rtp ] && basename "$t"; done)

# The callees register with the UAS's address as their Contact, from its port.
uas_port=$(free_port 7100) uac_port=$(free_port 7200)
bench_register "$work/callees.csv" "$pairs" "$uas_port" "$work/reg.screen"

# start_uas SCENARIO: the callees' phones in the background.
start_uas() {
  taskset -c "$sipp_cores" sipp -sf "$1" -i 127.0.0.1 -p "$uas_port" -mp 44000 -nostdin -rtp_threadtasks 32 \
    >/dev/null 2>&1 &
  upid=$!; pids+=("$upid")
  sleep 0.5
}
stop_uas() { kill "$upid" 2>/dev/null; wait "$upid" 2>/dev/null; sleep 1; }
ticks() { awk '{print $14 + $15}' "$1"; }
sys_ticks() { awk '{print $15}' "$1"; }
hz=$(getconf CLK_TCK)

echo "telmond on cores $cores, sipp on $sipp_cores; $pairs caller/callee pairs"
case "$what" in voicemail|attendant|apps) skip_calls=1 ;; *) skip_calls=0 ;; esac
if [ "$what" != media ] && [ "$skip_calls" = 0 ]; then
  start_uas "$work/uas-short.xml"
  # cpu ms/call: the exchange's CPU time (user and system) over the step
  # per completed call, a figure that the other load of a shared machine
  # moves less than the rate.
  printf '%-10s %8s %8s %10s %10s %12s %12s\n' calls/s offered ok failed seconds "completed/s" "cpu ms/call"
  for rate in $rates; do
    scr=$work/uac-$rate.screen
    # PERF=DIR: the whole process's profile of 4 s of each rate to DIR/calls-RATE.data.
    ppid=
    if [ -n "${PERF:-}" ]; then
      perf record -q -g -p "$tpid" -o "$PERF/calls-$rate.data" -- sleep 4 >/dev/null 2>&1 &
      ppid=$!
    fi
    c0=$(ticks "/proc/$tpid/stat")
    t0=$(date +%s.%N)
    taskset -c "$sipp_cores" timeout 120 sipp "127.0.0.1:$port" -sf "$work/uac-short.xml" -inf "$work/calls.csv" \
      -m $((rate * 5)) -r "$rate" -l 20000 -i 127.0.0.1 -p "$uac_port" -nostdin -timeout 60s -recv_timeout 10000 \
      -trace_stat -stf "$scr.csv" -fd 1 \
      -trace_err -error_file "$scr.err" -trace_screen -screen_file "$scr" >/dev/null 2>&1
    t1=$(date +%s.%N)
    c1=$(ticks "/proc/$tpid/stat")
    [ -n "$ppid" ] && wait "$ppid"
    ok=$(grep 'Successful call' "$scr" | awk -F'|' '{print $3+0}')
    failed=$(grep 'Failed call' "$scr" | awk -F'|' '{print $3+0}')
    # A sipp ended by its timeout leaves no screen: its last statistics line
    # (cumulative successful and failed calls) then.
    if [ -z "$ok" ] && [ -s "$scr.csv" ]; then
      read -r ok failed < <(awk -F';' 'NR == 1 {for (i = 1; i <= NF; i++) {if ($i == "SuccessfulCall(C)") s = i;
        if ($i == "FailedCall(C)") f = i}} NR > 1 {o = $s; x = $f} END {print o + 0, x + 0}' "$scr.csv")
    fi
    awk -v r="$rate" -v ok="$ok" -v f="$failed" -v a="$t0" -v b="$t1" -v c=$((c1 - c0)) -v hz="$hz" \
      'BEGIN{printf "%-10s %8s %8s %10s %10.1f %12.0f %12.3f\n", "", r, ok, f, b - a, ok / (b - a),
             (ok > 0 ? c * 1000 / hz / ok : 0)}'
    sleep 2
  done
  stop_uas
fi
if [ "$what" != calls ] && [ "$skip_calls" = 0 ]; then
  start_uas "$work/uas-media.xml"
  printf '%-10s %8s %8s %10s %10s %12s %10s %10s %10s %10s\n' media calls ports "rtp thread" process "rtp/100 calls" \
    "UDP in/s" "UDP out/s" "rtp kernel" "kB/call"
  for conc in $concs; do
    hold=$(( conc / 50 + 14 ))
    rss0=$(awk '/^VmRSS:/ {print $2}' "/proc/$tpid/status") rss1=
    sed -i "s|<pause milliseconds=\"[0-9]*\"/>|<pause milliseconds=\"$((hold * 1000))\"/>|" "$work/uac-media.xml"
    taskset -c "$sipp_cores" timeout $((hold + 60)) sipp "127.0.0.1:$port" -sf "$work/uac-media.xml" \
      -inf "$work/calls.csv" -m "$conc" -l "$conc" -r 100 -i 127.0.0.1 -p "$uac_port" -mp 52000 -nostdin -rtp_threadtasks 32 \
      -timeout $((hold + 50))s -trace_screen -screen_file "$work/media-$conc.screen" >/dev/null 2>&1 &
    cpid=$!; pids+=("$cpid")
    sleep $(( conc / 100 + 3 ))
    r0=$(ticks "/proc/$tpid/task/$rtp_tid/stat"); p0=$(ticks "/proc/$tpid/stat")
    k0=$(sys_ticks "/proc/$tpid/task/$rtp_tid/stat")
    read -r i0 o0 < <(awk '/^Udp:/ && $2 ~ /^[0-9]/ {print $2, $5}' /proc/net/snmp)
    if [ -n "${PERF:-}" ]; then
      # PERF=DIR: the media thread's profile of the window goes to DIR/perf-CONC.data.
      # and its waits (passes of the loop) to DIR/waits-CONC.txt.
      perf stat -e 'syscalls:sys_enter_ppoll,syscalls:sys_enter_poll,syscalls:sys_enter_epoll_pwait2,syscalls:sys_enter_recvfrom,syscalls:sys_enter_sendto' -t "$rtp_tid" -o "$PERF/waits-$conc.txt" -- sleep 10 >/dev/null 2>&1 &
      perf record -q -g -t "$rtp_tid" -o "$PERF/perf-$conc.data" -- sleep 10 >/dev/null 2>&1
      wait $!
    else
      sleep 5
      rss1=$(awk '/^VmRSS:/ {print $2}' "/proc/$tpid/status")
      sleep 5
    fi
    [ -z "${rss1:-}" ] && rss1=$(awk '/^VmRSS:/ {print $2}' "/proc/$tpid/status")
    r1=$(ticks "/proc/$tpid/task/$rtp_tid/stat"); p1=$(ticks "/proc/$tpid/stat")
    k1=$(sys_ticks "/proc/$tpid/task/$rtp_tid/stat")
    read -r i1 o1 < <(awk '/^Udp:/ && $2 ~ /^[0-9]/ {print $2, $5}' /proc/net/snmp)
    wait "$cpid"
    ok=$(grep 'Successful call' "$work/media-$conc.screen" | awk -F'|' '{print $3+0}')
    awk -v c="$conc" -v ok="$ok" -v m=$((rss1 - rss0)) -v r=$((r1 - r0)) -v p=$((p1 - p0)) -v i=$((i1 - i0)) -v o=$((o1 - o0)) -v k=$((k1 - k0)) -v hz="$hz" \
      'BEGIN{rp = 100 * r / hz / 10; printf "%-10s %8s %8d %11.1f%% %9.1f%% %11.2f%% %10.0f %10.0f %9.1f%% %10.1f\n",
             "", c " (" ok " ok)", 2 * c, rp, 100 * p / hz / 10, rp * 100 / c, i / 10, o / 10, 100 * k / hz / 10, m / c}'
    sleep 2
  done
  stop_uas
fi
# app_calls KIND: calls to the mailboxes or the attendant at each APP_RATE.
app_calls() {
  local kind=$1 rate scr t0 t1 ok failed before after
  printf '%-10s %8s %8s %10s %10s %12s %10s\n' "$kind" offered ok failed seconds "completed/s" messages
  for rate in ${APP_RATES:-20 50 100}; do
    scr=$work/$kind-$rate.screen
    before=$(find "$work/data" -name '*.wav' -newer "$work/tone.ulaw" | wc -l)
    t0=$(date +%s.%N)
    taskset -c "$sipp_cores" timeout 120 sipp "127.0.0.1:$port" -sf "$work/uac-app.xml" -inf "$work/$kind.csv" \
      -m $((rate * 5)) -r "$rate" -l 20000 -i 127.0.0.1 -p "$uac_port" -mp 52000 -nostdin -rtp_threadtasks 32 \
      -timeout 90s -recv_timeout 10000 -trace_err -error_file "$scr.err" -trace_screen -screen_file "$scr" >/dev/null 2>&1
    t1=$(date +%s.%N)
    ok=$(grep 'Successful call' "$scr" | awk -F'|' '{print $3+0}')
    failed=$(grep 'Failed call' "$scr" | awk -F'|' '{print $3+0}')
    # The messages are written when the call ends: a moment to finish.
    sleep 2
    after=$(find "$work/data" -name '*.wav' -newer "$work/tone.ulaw" | wc -l)
    awk -v r="$rate" -v ok="${ok:-0}" -v f="${failed:-0}" -v a="$t0" -v b="$t1" -v h="$app_hold_ms" -v m=$((after - before)) \
      -v k="$kind" 'BEGIN{s = b - a - h / 1000; n = k == "voicemail" ? m : ok;
        printf "%-10s %8s %8s %10s %10.1f %12.0f %10s\n", "", r, ok, f, b - a, n / s, m}'
    sleep 2
  done
}
case "$what" in
  voicemail|attendant) app_calls "$what" ;;
  apps) app_calls voicemail; app_calls attendant ;;
esac
kill "$tpid"; wait "$tpid" 2>/dev/null
