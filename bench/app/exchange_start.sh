# The start-up the exchange benchmarks of this folder share; sourced, with
# $root the project's root:
#   bench_work PREFIX          makes the work directory $work (under BENCH_TMP,
#                              default /tmp) and removes it on exit (KEEP=1
#                              keeps it), after ending the processes in $pids;
#   bench_need FILE...         ends the run when one of the files is missing;
#   bench_make_data DIR USERS MEDIA_PORTS
#                              the exchange's data directory DIR/data, made
#                              with the exchange's own functions
#                              (build/test/app_tests): load users u10000..
#                              with password "secret", MEDIA_PORTS media
#                              ports from MEDIA_FIRST (default above the
#                              kernel's ephemeral range when they fit
#                              there); sets $port, the SIP UDP port;
#   bench_users_csv FILE FIRST COUNT
#   bench_calls_csv FILE CALLER_FIRST CALLEE_FIRST COUNT
#                              sipp's injection files: users uFIRST.. with
#                              their digest, and calls of pairs of them;
#   bench_start_telmond TELMOND DATA CORES LOG
#                              the exchange pinned to CORES, up once its SIP
#                              port listens; sets $tpid;
#   bench_register CSV COUNT PORT SCREEN
#                              the users of CSV registered with the address
#                              and port PORT as their Contact (sipp on
#                              $sipp_cores); ends the run unless all were;
#   bench_use_store DATA       with CDR_STORE set, moves that store of call
#                              records (bench/db/make_cdr_rows.py) into the
#                              data directory DATA, and back on exit;
#   wait_udp PORT, free_port FROM.

bench_work() {
  work=$(mktemp -d "${BENCH_TMP:-/tmp}/$1_XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "${store_data:-}" ] && python3 "$root/bench/db/make_cdr_rows.py" --back "$CDR_STORE" "$store_data"
  [ -n "${KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"
}

bench_use_store() {
  [ -n "${CDR_STORE:-}" ] || return 0
  python3 "$root/bench/db/make_cdr_rows.py" --use "$CDR_STORE" "$1" || exit 1
  store_data=$1
}

bench_need() {
  for need in "$@"; do
    [ -e "$need" ] || { echo "missing: $need" >&2; exit 1; }
  done
}

bench_make_data() {
  local dir=$1 users=$2 media_ports=$3 ephemeral_high media_first=
  # The media ports lie above the kernel's ephemeral range when they fit
  # there: the tests pick theirs below it, and on a machine that runs tests
  # beside the benchmark a port of the range taken by one fails a call.
  read -r _ ephemeral_high </proc/sys/net/ipv4/ip_local_port_range
  [ $((ephemeral_high + 1 + media_ports)) -le 65536 ] && media_first=$((ephemeral_high + 1))
  mkdir -p "$dir"
  PBX_EXCHANGE_MEDIA_FIRST=${MEDIA_FIRST:-$media_first} PBX_EXCHANGE_DATA=$dir PBX_EXCHANGE_USERS=$users \
    PBX_EXCHANGE_MEDIA_PORTS=$media_ports "$root/build/test/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter=exchange_media_load.DISABLED_make_data >"$dir/make_data.log" 2>&1 \
    || { echo "making the data directory failed" >&2; tail "$dir/make_data.log" >&2; exit 1; }
  port=$(cat "$dir/sip_udp.txt")
}

bench_users_csv() {
  { echo SEQUENTIAL; for i in $(seq "$2" $(($2 + $3 - 1))); do
      echo "u$i;[authentication username=u$i password=secret]"; done; } >"$1"
}
bench_calls_csv() {
  { echo SEQUENTIAL; for i in $(seq 0 $(($4 - 1))); do
      echo "u$(($2 + i));u$(($3 + i));[authentication username=u$(($2 + i)) password=secret]"; done; } >"$1"
}

wait_udp() {
  for _ in $(seq 1 1800); do ss -lnuH | grep -q ":$1 " && return 0; sleep 0.1; done
  return 1
}
free_port() { local p=$1; while ss -lnuH | grep -q ":$p "; do p=$((p + 1)); done; echo "$p"; }

bench_start_telmond() {
  taskset -c "$3" "$1" --dir "$2" --no-daemon --ipv6 false >"$4" 2>&1 &
  tpid=$!; pids+=("$tpid")
  wait_udp "$port" || { echo "telmond did not start" >&2; tail "$4" >&2; exit 1; }
}

bench_register() {
  local registered
  taskset -c "$sipp_cores" timeout 120 sipp "127.0.0.1:$port" -sf "$root/bench/app/peers/register-contact.xml" \
    -inf "$1" -m "$2" -r 100 -i 127.0.0.1 -p "$3" -nostdin -trace_screen -screen_file "$4" >/dev/null 2>&1
  registered=$(grep 'Successful call' "$4" | awk -F'|' '{print $3+0}')
  [ "$registered" = "$2" ] || { echo "only $registered of $2 users registered" >&2; exit 1; }
}
