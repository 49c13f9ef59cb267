#!/usr/bin/env bash
# Instructions per completed REGISTER, by thread, counted by callgrind: a
# count that the machine's load does not move, for before/after figures of
# the registrar. telmond runs under valgrind on a data directory of its own;
# sipp sends WARM REGISTERs first (each with a Call-ID of its own, as in
# register_vs_reference.sh), the counters are zeroed, COUNT more REGISTERs
# follow at RATE/s, and the counters of each thread are dumped and divided
# by COUNT.
#
#   bench/app/register_instructions.sh [plain|auth]   (default plain)
#
# Needs: build/release/telmond (TELMOND names another), build/test/app_tests
# (it makes the data directory), Debian's valgrind and sip-tester; PEERS
# (default ../shared/peers) holds register-auth.xml. WARM (default 400:
# every account has a binding before the count, as in the load runs), COUNT
# (default 400), RATE (default 20), USERS (default 200), CORES (default
# 12,13), SIPP_CORES (default 2-11), SIPP_PORT (default 6300: sipp's own
# port; another value lets two runs share a machine) and KEEP=DIR (keeps the callgrind files
# in DIR, for callgrind_annotate) from the environment.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
peers=${PEERS:-$root/../shared/peers}
mode=${1:-plain}
warm=${WARM:-400} count=${COUNT:-400} rate=${RATE:-20} users=${USERS:-200} cores=${CORES:-12,13}
sipp_cores=${SIPP_CORES:-2-11} sipp_port=${SIPP_PORT:-6300}
telmond=${TELMOND:-$root/build/release/telmond}
work=$(mktemp -d /tmp/pbx_register_ir_XXXXXX)
tpid=
cleanup() {
  [ -n "$tpid" ] && { kill "$tpid" 2>/dev/null; wait "$tpid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
for need in "$telmond" "$root/build/test/app_tests" "$peers/register-auth.xml"; do
  [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
done

plain=0; [ "$mode" = plain ] && plain=1
PBX_EXCHANGE_DATA=$work PBX_EXCHANGE_USERS=$users PBX_EXCHANGE_PLAIN=$plain "$root/build/test/app_tests" \
  --gtest_also_run_disabled_tests --gtest_filter=exchange_load.DISABLED_make_data >"$work/make_data.log" 2>&1 \
  || { echo "making the data directory failed" >&2; tail "$work/make_data.log" >&2; exit 1; }
port=$(cat "$work/sip_udp.txt")
{ echo SEQUENTIAL; for i in $(seq 0 $((users - 1))); do
    echo "u$((10000 + i));[authentication username=u$((10000 + i)) password=secret]"; done; } >"$work/users.csv"
sed 's/\[remote_ip\]/localhost/g' "$peers/register-auth.xml" >"$work/auth.xml"
awk '/<recv response="401"/{exit} {print} END{print "  <recv response=\"200\"/>\n</scenario>"}' "$work/auth.xml" \
  | sed 's/name="register with digest"/name="register"/' >"$work/plain.xml"
sf=$work/$mode.xml

mkdir -p "$work/cg"
taskset -c "$cores" valgrind --tool=callgrind --separate-threads=yes --dump-instr=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$work/cg/callgrind.out.%p" "$telmond" --dir "$work/data" --no-daemon --ipv6 false \
  >"$work/telmond.log" 2>&1 &
tpid=$!
for _ in $(seq 1 3000); do ss -lnuH | grep -q ":$port " && break; sleep 0.1; done
ss -lnuH | grep -q ":$port " || { echo "telmond did not start" >&2; tail "$work/telmond.log" >&2; exit 1; }

# register N: N REGISTERs at RATE/s; prints the completed count.
register() {
  taskset -c "$sipp_cores" timeout 600 sipp "127.0.0.1:$port" -sf "$sf" -inf "$work/users.csv" -m "$1" -r "$rate" \
    -i 127.0.0.1 -p "$sipp_port" -nostdin -trace_screen -screen_file "$work/screen" >/dev/null 2>&1
  grep 'Successful call' "$work/screen" | awk -F'|' '{print $3 + 0}'
}
register "$warm" >/dev/null
sleep 2
callgrind_control -z "$tpid" >/dev/null
ok=$(register "$count")
sleep 2
callgrind_control -d "$tpid" >/dev/null
sleep 1
[ "${ok:-0}" -gt 0 ] || { echo "no REGISTER completed" >&2; exit 1; }

echo "$mode: $ok of $count REGISTERs after $warm, at $rate/s; instructions per REGISTER by thread"
# A dump is named by the thread's own entry function, read from the dump:
# callgrind numbers its threads by a slot that a thread which has ended
# gives to the next, and the main thread's name under valgrind is
# valgrind's, so neither the kernel's thread ids nor their names tell
# which dump is which.
thread_name() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null \
    | grep -oE '(pbx::(\(anonymous namespace\)::)?[a-z_]+\(void\*\))|:main ' | head -1 \
    | sed -E 's/^pbx::(\(anonymous namespace\)::)?//; s/\(void\*\)$//; s/^:main $/main/; s/_thread$//; s/_/-/g'
}
for f in "$work"/cg/callgrind.out.*-*; do
  [ -s "$f" ] || continue
  ir=$(awk '/^summary:/ {print $2}' "$f")
  [ -n "$ir" ] && [ "$ir" -gt 0 ] || continue
  name=$(thread_name "$f")
  printf '  %-14s %10.1fk\n' "${name:-thread ${f##*-}}" "$(echo "$ir / $ok / 1000" | bc -l)"
done | sort -k2 -rn
total=$(cat "$work"/cg/callgrind.out.*-* 2>/dev/null | awk '/^summary:/ {s += $2} END {print s + 0}')
printf '  %-14s %10.1fk\n' total "$(echo "$total / $ok / 1000" | bc -l)"
if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP"; cp "$work"/cg/callgrind.out.* "$KEEP/"; echo "kept in $KEEP"; fi
