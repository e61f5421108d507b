#!/usr/bin/env bash
# The recipe of examples/several_seeds.sh: three seeds of xmult at once on
# zanol2014, each with its own seed, their trees fused and swapped on to
# the shortest trees (1254 steps, as R phangorn scores them).
# Usage: several_seeds.sh QOR SOURCE_DIR
set -u
qor=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

SEEDS_DIR=runs bash "$src/examples/several_seeds.sh" "$src/examples/zanol2014.nex" 3 "$qor" >out.txt 2>err.txt
status=$?
[ "$status" = 0 ] || fail "the script ended with status $status: $(cat err.txt)"
for seed in 1 2 3; do
  grep -q "^Random seed is $seed $" "runs/seed_$seed.log" 2>/dev/null || fail "seed $seed did not run with its own seed"
  grep -q "^Best score: 12[0-9][0-9]\." "runs/seed_$seed.log" 2>/dev/null || fail "seed $seed found no trees"
  grep -q "trees saved to .*runs/seed_$seed.tre" "runs/seed_$seed.log" 2>/dev/null || fail "seed $seed saved no trees"
done
# Every seed's trees are read by the fusing run, one after the other.
[ "$(grep -c '^[0-9]* trees read (trees ' out.txt)" = 3 ] || fail "the fusing run did not read the trees of the three seeds"
grep -q "rounds of fusing completed" out.txt || fail "the trees were not fused"
grep -q "^Best score (TBR): 1254\." out.txt || fail "the fused search did not reach 1254 steps"
found=$(sed -n 's/^Best score (TBR): 1254\.  \([0-9]*\) trees found.*/\1/p' out.txt)
grep -q "^$found trees saved to .*runs/fused.tre" out.txt || fail "the fused trees were not saved"
[ "$failures" = 0 ] || { cat out.txt; exit 1; }
echo "ok: three seeds run at once, fused to $found trees of 1254 steps"
