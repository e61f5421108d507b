#!/usr/bin/env bash
# A configure on a machine with only CMake and a compiler (no GoogleTest, no
# readline or libedit): it says, in one line, that the tests are left out,
# and qor builds and runs, reading plain lines.
# Usage: build_without_gtest.sh SOURCE_DIR CXX_COMPILER
set -u
src=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# CMAKE_DISABLE_FIND_PACKAGE_GTest makes GoogleTest missing for this build.
if ! cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DQOR_LINE_EDITING=OFF >"$work/configure.txt" 2>&1; then
  echo "FAIL: the configure without GoogleTest failed"
  cat "$work/configure.txt"
  exit 1
fi
said=$(grep -c 'GoogleTest not found: the tests are left out' "$work/configure.txt")
if [ "$said" != 1 ]; then
  echo "FAIL: the configure said $said times that the tests are left out"
  cat "$work/configure.txt"
  exit 1
fi
if ! grep -q "No readline or libedit: the console's prompt reads plain lines" "$work/configure.txt"; then
  echo "FAIL: the configure did not say that the prompt reads plain lines"
  exit 1
fi
if ! cmake --build "$work/build" -j4 --target qor >"$work/build.txt" 2>&1; then
  echo "FAIL: qor did not build without GoogleTest"
  tail -n 40 "$work/build.txt"
  exit 1
fi
version=$("$work/build/qor" --version)
if [ "$version" != "qor 1.0" ]; then
  echo "FAIL: the qor built says '$version' to --version"
  exit 1
fi
seed=$(printf 'rseed 17;\nquit;\n' | "$work/build/qor" 2>/dev/null)
if [ "$seed" != "Random seed is 17 " ]; then
  echo "FAIL: the qor built answers '$seed' to rseed 17"
  exit 1
fi
tests=$(ctest --test-dir "$work/build" -N | sed -n 's/^Total Tests: //p')
if [ "$tests" != 0 ]; then
  echo "FAIL: $tests tests were configured without GoogleTest"
  exit 1
fi
echo "ok: qor builds without GoogleTest and the tests are left out"
