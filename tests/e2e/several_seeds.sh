#!/usr/bin/env bash
# The recipe of examples/several_seeds.sh: three seeds of xmult at once on
# zanol2014, each with its own seed, their trees fused and swapped on to
# the shortest trees (1254 steps, as R phangorn scores them); then a
# matrix of 500 taxa.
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

# A matrix of 500 taxa (80 characters simulated on a random tree): the
# script gives it the memory its trees need (the default 16 megabytes held
# no 10000 trees of 500 taxa, and every seed stopped) and keeps the last
# swap to 2000 trees (1000000 / 500), which it fills.
SEEDS_DIR=big bash "$src/examples/several_seeds.sh" "$src/tests/data/simulated500.nex" 2 "$qor" >big.txt 2>big_err.txt
status=$?
[ "$status" = 0 ] || fail "500 taxa: the script ended with status $status: $(cat big_err.txt)"
grep -q "^several_seeds.sh: 500 taxa; room for 2000 trees in [0-9]* megabytes" big.txt || fail "500 taxa: the room was not sized for the matrix"
if grep -q "Cannot make tree space" big.txt big/seed_*.log 2>/dev/null; then fail "500 taxa: no room for the trees"; fi
for seed in 1 2; do
  grep -q "trees saved to .*big/seed_$seed.tre" "big/seed_$seed.log" 2>/dev/null || fail "500 taxa: seed $seed saved no trees"
done
big_found=$(sed -n 's/^Best score (TBR): [0-9]*\.  \([0-9]*\) trees found.*/\1/p' big.txt)
[ -n "$big_found" ] && [ "$big_found" -le 2000 ] || fail "500 taxa: the last swap kept ${big_found:-no} trees, not at most 2000"
grep -q "^$big_found trees saved to .*big/fused.tre" big.txt || fail "500 taxa: the fused trees were not saved"
[ "$failures" = 0 ] || { cat big.txt; exit 1; }
echo "ok: 500 taxa, two seeds fused to $big_found trees"
