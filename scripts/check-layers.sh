#!/usr/bin/env bash
# The folders of src/ stand in one order, the order of PBX_FOLDERS in
# cmake/folders.cmake (src/README.md says what each folder is). A file may
# include its own folder and the folders before it; a call to a later folder
# goes through a seam that the later folder fills. This check lists every
# #include in src/ that reaches a later folder and fails when there is one.
#   scripts/check-layers.sh          the check
#   scripts/check-layers.sh --count  the number of such includes per pair of folders
set -euo pipefail
cd "$(dirname "$0")/.."

order=$(sed -n '/^set(PBX_FOLDERS/,/)/p' cmake/folders.cmake | tr -d '()' | sed 's/set//; s/PBX_FOLDERS//' | tr -s ' \n' '\n' | grep -v '^$')
declare -A rank
i=0
for f in $order; do rank[$f]=$i; i=$((i + 1)); done

bad=0
declare -A pairs
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  lineno=${rest%%:*}
  [[ ${rest#*:} =~ \"([a-z_0-9]+)/ ]] || continue
  target=${BASH_REMATCH[1]}
  from=${file#src/}
  from=${from%%/*}
  [[ -n "${rank[$from]+x}" ]] || { echo "$file: folder '$from' is not in PBX_FOLDERS"; bad=$((bad + 1)); continue; }
  [[ -n "${rank[$target]+x}" ]] || continue
  if (( rank[$target] > rank[$from] )); then
    bad=$((bad + 1))
    pairs["$from -> $target"]=$(( ${pairs["$from -> $target"]:-0} + 1 ))
    [[ "${1:-}" == "--count" ]] || echo "$file:$lineno: $from includes $target, a later folder"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_0-9]+/' src --include='*.h' --include='*.cpp' | sort -t: -k1,1 -k2,2n)

if [[ "${1:-}" == "--count" ]]; then
  for p in "${!pairs[@]}"; do echo "${pairs[$p]} $p"; done | sort -rn
fi
if (( bad > 0 )); then
  echo "check-layers: $bad include(s) reach a later folder (order: $(tr '\n' ' ' <<<"$order"))"
  exit 1
fi
echo "check-layers: every include in src/ reaches its own folder or an earlier one"
