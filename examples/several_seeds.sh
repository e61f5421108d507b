#!/usr/bin/env bash
# Several seeds of one search, each a run of qor of its own on a core of its
# own; their trees are then read together, fused with tfuse and swapped on.
#
# Usage: several_seeds.sh MATRIX [SEEDS] [QOR]
#   MATRIX  a matrix qor reads with "proc" (xread or NEXUS; for FASTA, put
#           "nstates dna;" and "proc &file;" in a command file and name that)
#   SEEDS   how many seeds (1 to SEEDS), run at once (default 4)
#   QOR     the program (default: build/qor beside this folder)
# The trees go to the folder $SEEDS_DIR (default: seeds): seed_N.tre and
# seed_N.log for each seed, then fused.tre and fused.log.
set -euo pipefail
matrix=${1:?usage: several_seeds.sh MATRIX [SEEDS] [QOR]}
seeds=${2:-4}
qor=${3:-$(cd "$(dirname "$0")/.." && pwd)/build/qor}
out=${SEEDS_DIR:-seeds}
case "$matrix$out" in
  *[\;\ ]*) echo "several_seeds.sh: the names of the matrix and of the folder must hold no blank or ';'" >&2; exit 2 ;;
esac
mkdir -p "$out"

# One search per seed, all at once.
pids=()
for seed in $(seq 1 "$seeds"); do
  "$qor" ";proc $matrix; hold 10000; rseed $seed; xmult; tsave *$out/seed_$seed.tre; save; tsave /; quit" \
    >"$out/seed_$seed.log" 2>&1 </dev/null &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" != 0 ]; then
  echo "several_seeds.sh: a search failed (see $out/seed_*.log)" >&2
  exit 1
fi

# The trees of every seed together, fused, then swapped on with TBR.
{
  echo "proc $matrix;"
  echo "hold 10000;"
  for seed in $(seq 1 "$seeds"); do echo "proc $out/seed_$seed.tre;"; done
  echo "tfuse;"
  echo "bbreak;"
  echo "nelsen;"
  echo "tsave *$out/fused.tre; save; tsave /;"
  echo "quit;"
} >"$out/fuse.qor"
"$qor" "$out/fuse.qor" </dev/null | tee "$out/fused.log"
