#!/usr/bin/env bash
# Memory per registration: the growth of telmond's resident set (VmRSS) over
# CONTACTS registered contacts, divided by CONTACTS. sipp registers the load
# accounts with digest, every contact distinct (its user part carries sipp's
# call number), so each REGISTER makes a new binding; RSS is read before the
# first REGISTER and again SETTLE seconds after the last, when the
# transactions of the run have ended.
#
#   bench/app/register_memory.sh [CONTACTS [RATE]]   (defaults: 100000, 1000)
#
# Needs: make release (build/release/telmond; TELMOND names another), make test-build (its
# app_tests makes the data directory with the exchange's own functions),
# Debian's sip-tester; PEERS (default ../shared/peers) holds
# register-auth.xml. USERS (default 2000), PROCS (default 4), SETTLE (default
# 40), REGISTRAR_CPUS (default 0), SIPP_CPUS (default the others) and
# DATA_TEMPLATE (a directory the data maker filled before with
# PBX_EXCHANGE_MAX_REGS above the per_user figure below; copied instead of made)
# from the environment.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
peers=${PEERS:-$root/../shared/peers}
contacts=${1:-100000}
rate=${2:-1000}
users=${USERS:-2000} procs=${PROCS:-4} settle=${SETTLE:-40}
pin=${REGISTRAR_CPUS:-0}
sipp_cpus=${SIPP_CPUS:-1-$(( $(nproc) - 1 ))}
# Each sipp process walks the accounts from the first on, so an account gets
# up to ceil(CONTACTS / PROCS / USERS) contacts from every process.
per_user=$(( (contacts / procs + users - 1) / users * procs ))
work=$(mktemp -d /tmp/pbx_register_memory_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

telmond_bin=${TELMOND:-$root/build/release/telmond}
# The packed data file beside the program holds the built-in pages and
# scripts: an exchange started without it runs no script, and every call
# then logs script errors (a copy of the program needs its telmond.dat).
for need in "$telmond_bin" "$(dirname "$telmond_bin")/telmond.dat" "$root/build/test/app_tests" "$peers/register-auth.xml"; do
  [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
done

{ echo SEQUENTIAL; for i in $(seq 0 $((users - 1))); do
    echo "u$((10000 + i));[authentication username=u$((10000 + i)) password=secret]"; done; } >"$work/users.csv"
# One new contact per call: the Contact's user part is the account and the
# call number.
sed -e 's/\[remote_ip\]/localhost/g' \
    -e 's/Contact: <sip:\[field0\]@/Contact: <sip:[field0]-[call_number]@/' \
    "$peers/register-auth.xml" >"$work/contacts.xml"
grep -q 'Contact: <sip:\[field0\]-\[call_number\]@' "$work/contacts.xml" \
  || { echo "register-auth.xml: no Contact line to vary" >&2; exit 1; }

if [ -n "${DATA_TEMPLATE:-}" ]; then
  cp -a "$DATA_TEMPLATE/data" "$DATA_TEMPLATE/sip_udp.txt" "$work/"
else
  PBX_EXCHANGE_DATA=$work PBX_EXCHANGE_USERS=$users PBX_EXCHANGE_MAX_REGS=$((per_user + 1)) \
    "$root/build/test/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter=exchange_load.DISABLED_make_data >"$work/make_data.log" 2>&1 \
    || { echo "making the data directory failed" >&2; tail "$work/make_data.log" >&2; exit 1; }
fi
port=$(cat "$work/sip_udp.txt")

taskset -c "$pin" "$telmond_bin" --dir "$work/data" --no-daemon --ipv6 false >"$work/telmond.log" 2>&1 &
tpid=$!; pids+=("$tpid")
for _ in $(seq 1 1200); do ss -lnuH | grep -q ":$port " && break; sleep 0.1; done
ss -lnuH | grep -q ":$port " || { echo "telmond did not start" >&2; tail "$work/telmond.log" >&2; exit 1; }
sleep 5
if [ -n "${GDB_SCRIPT:-}" ]; then
  echo "profile before:"
  gdb -batch -p "$tpid" -ex "source $GDB_SCRIPT" 2>&1 | grep -v '^\[\|^$\|^0x\|^warning\|^Using\|poll.c' | tail -60
fi
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$tpid/status"; }
before=$(rss)

start=$(date +%s.%N)
for k in $(seq 1 "$procs"); do
  taskset -c "$sipp_cpus" timeout $(( contacts / rate * 3 + 120 )) sipp "127.0.0.1:$port" -sf "$work/contacts.xml" \
    -inf "$work/users.csv" -m $((contacts / procs)) -r $((rate / procs)) -rp 1000 -l 5000 -i 127.0.0.1 \
    -p $((6200 + k)) -nostdin -trace_screen -screen_file "$work/$k.screen" >/dev/null 2>&1 &
done
wait_sipp() { for p in $(jobs -p); do [ "$p" = "$tpid" ] || wait "$p"; done; }
wait_sipp
end=$(date +%s.%N)
ok=$(grep -h 'Successful call' "$work"/*.screen | awk -F'|' '{s+=$3} END{print s+0}')
failed=$(grep -h 'Failed call' "$work"/*.screen | awk -F'|' '{s+=$3} END{print s+0}')
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$tpid/status")
sleep "$settle"
after=$(rss)

echo "telmond on cores $pin, sipp x$procs on cores $sipp_cpus, $users accounts x $per_user contacts"
printf 'registered %s (failed %s) in %.1f s\n' "$ok" "$failed" "$(echo "$end - $start" | bc)"
echo "VmRSS before ${before} kB, after ${after} kB (${settle} s later), peak ${peak} kB"
# GDB_SCRIPT: a gdb python file run against the idle telmond (profiles).
if [ -n "${GDB_SCRIPT:-}" ]; then
  echo "profile after:"
  gdb -batch -p "$tpid" -ex "source $GDB_SCRIPT" 2>&1 | grep -v '^\[\|^$\|^0x\|^warning\|^Using\|poll.c' | tail -60
fi
if [ "$ok" -gt 0 ]; then
  echo "bytes per registration: $(( (after - before) * 1024 / ok ))"
fi
