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
#
# The room for trees and the memory follow the matrix: up to 10000 trees for
# a hundred taxa or fewer, fewer for more taxa (1000000 / taxa, at least
# 1000), so that the last swap, which fills the buffer with the trees of the
# best score, ends in a time that suits the data; the memory (mxram) holds
# the data and those trees with room for the searches. TREES=N and MXRAM=M
# (megabytes) in the environment set them instead.
set -euo pipefail
matrix=${1:?usage: several_seeds.sh MATRIX [SEEDS] [QOR]}
seeds=${2:-4}
qor=${3:-$(cd "$(dirname "$0")/.." && pwd)/build/qor}
out=${SEEDS_DIR:-seeds}
case "$matrix$out" in
  *[\;\ ]*) echo "several_seeds.sh: the names of the matrix and of the folder must hold no blank or ';'" >&2; exit 2 ;;
esac
mkdir -p "$out"

# The size of the matrix, as qor reads it (the memory growing as the data
# need): "Matrix (CxT, ...)" and the memory its data take.
probe=$("$qor" ";mxram [; proc $matrix; quit" </dev/null 2>&1 || true)
taxa=$(printf '%s\n' "$probe" | sed -n 's/^Matrix ([0-9]*x\([0-9]*\),.*/\1/p' | tail -n 1)
data_mb=$(printf '%s\n' "$probe" | sed -n 's/.*Memory required for data: \([0-9.]*\) Mbytes.*/\1/p' | tail -n 1)
if [ -z "$taxa" ]; then
  printf '%s\n' "$probe" >&2
  echo "several_seeds.sh: qor could not read the matrix $matrix" >&2
  exit 1
fi
if [ -n "${TREES:-}" ]; then
  trees=$TREES
else
  trees=$((1000000 / taxa))
  if [ "$trees" -gt 10000 ]; then trees=10000; fi
  if [ "$trees" -lt 1000 ]; then trees=1000; fi
fi
# A tree takes 4 bytes a node (2 x taxa nodes) and some 100 bytes of records;
# the searches get as much again as the data and trees, and 16 megabytes.
if [ -n "${MXRAM:-}" ]; then
  mxram=$MXRAM
else
  mxram=$(awk -v t="$taxa" -v n="$trees" -v d="${data_mb:-1}" 'BEGIN { m = 2 * (d + n * (8 * t + 100) / 1e6) + 16; printf "%d", m + 1 }')
fi
echo "several_seeds.sh: $taxa taxa; room for $trees trees in $mxram megabytes"

# One search per seed, all at once.
pids=()
for seed in $(seq 1 "$seeds"); do
  "$qor" ";mxram $mxram; proc $matrix; hold $trees; rseed $seed; xmult; tsave *$out/seed_$seed.tre; save; tsave /; quit" \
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
  echo "mxram $mxram;"
  echo "proc $matrix;"
  echo "hold $trees;"
  for seed in $(seq 1 "$seeds"); do echo "proc $out/seed_$seed.tre;"; done
  echo "tfuse;"
  echo "bbreak;"
  echo "nelsen;"
  echo "tsave *$out/fused.tre; save; tsave /;"
  echo "quit;"
} >"$out/fuse.qor"
"$qor" "$out/fuse.qor" </dev/null | tee "$out/fused.log"
