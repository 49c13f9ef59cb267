#!/usr/bin/env bash
# Times what CI does (.ci/run, that is "make test") on a clean clone with an
# empty compiler cache, on as few cores as CI may have, and prints the split
# into configure, build and test with the ten slowest tests.
#
#   scripts/ci-time.sh [-c CPUS] [-r REF] [-k]
#     -c CPUS  the processors to run on, as taskset takes them (default 0,1)
#     -r REF   the commit to clone (default HEAD; uncommitted changes are
#              not part of a clone)
#     -k       keep the clone and its build (the folder is printed)
#
# The budget: the whole run within 30 minutes on two cores. Wall-clock
# times are only as good as the machine is quiet: the script prints the
# load average before and after, and the CPU seconds of build and tests,
# which other work on the machine disturbs far less.
set -euo pipefail

cpus=0,1
ref=HEAD
keep=0
while getopts "c:r:kh" opt; do
  case $opt in
    c) cpus=$OPTARG ;;
    r) ref=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$ref^{commit}")
work=$(mktemp -d /tmp/pbx_ci_time_XXXXXX)
if [[ $keep == 0 ]]; then
  trap 'rm -rf "$work"' EXIT
fi

git clone -q --no-hardlinks "$repo" "$work/src"
git -C "$work/src" checkout -q "$commit"
# An empty compiler cache of its own: the run pays for every compilation,
# and the user's cache is left as it was.
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"

# Seconds and CPU seconds (user + system, children included) of one step,
# run on the chosen processors; the step's output goes to its log.
declare -A wall cpu
step() {
  local name=$1; shift
  local t0 c0 t1 c1
  t0=$(date +%s.%N)
  c0=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  local status=0
  taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1 || status=$?
  t1=$(date +%s.%N)
  c1=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  wall[$name]=$(echo "$t1 - $t0" | bc)
  cpu[$name]=$(echo "($c1 - $c0) / $(getconf CLK_TCK)" | bc)
  return $status
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cores=$(taskset -c "$cpus" nproc)
echo "ci-time: $(git -C "$repo" log -1 --format='%h %s' "$commit" | cut -c1-72)"
echo "ci-time: $cores processors ($cpus), clone in $work"

failed=""
cd "$work/src"
step deps make deps || failed="deps"
[[ -z $failed ]] && { step configure make build/test/build.ninja || failed="configure"; }
[[ -z $failed ]] && { step build make test-build || failed="build"; }
[[ -z $failed ]] && { step test make test || failed="test"; }
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf '\n%-10s %9s %12s\n' step seconds "CPU seconds"
total=0
for s in deps configure build test; do
  [[ -n ${wall[$s]:-} ]] || continue
  printf '%-10s %9.0f %12.0f\n' "$s" "${wall[$s]}" "${cpu[$s]}"
  total=$(echo "$total + ${wall[$s]}" | bc)
done
printf '%-10s %9.0f   (%d min %02d s; budget 30 min)\n' total "$total" "$(echo "$total / 60" | bc)" \
  "$(echo "$total % 60 / 1" | bc)"
echo "load average before: $load_before, after: $load_after"

if [[ -f $work/test.log ]]; then
  echo
  # awk reads the whole sorted list: a head that stops early would end sort
# by SIGPIPE, which pipefail turns into the script's end, before the failed
# step's log is kept.
echo "ten slowest tests:"
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) [ .*]*(Passed|Failed|\*\*\*[A-Za-z]+)[^0-9]*([0-9.]+) sec$/\3 \1 \2/p' \
    "$work/test.log" | sort -rn | awk 'NR <= 10 {printf "  %7.1f s  %s%s\n", $1, $2, ($3 == "Passed" ? "" : "  (" $3 ")")}'
  grep -E '^[0-9]+% tests passed' "$work/test.log" || true
fi
if [[ -n $failed ]]; then
  echo
  echo "ci-time: the $failed step failed; the end of its log:"
  tail -n 40 "$work/$failed.log"
  # The whole log outlives the clone: ctest puts a failed test's output
  # in it, far above its end.
  kept_log=$(mktemp "${TMPDIR:-/tmp}/ci-time-$failed-XXXXXX.log")
  cp "$work/$failed.log" "$kept_log" && echo "ci-time: the whole log: $kept_log"
  [[ $keep == 1 ]] && echo "ci-time: kept $work"
  exit 1
fi
[[ $keep == 1 ]] && echo "ci-time: kept $work"
exit 0
