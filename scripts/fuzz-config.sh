#!/usr/bin/env bash
# Fuzzes the configuration reader for FUZZ_SECONDS (default 60) with libFuzzer (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer), starting from the kept corpus
# tests/safety/corpus/config, and merges the inputs that reach new code back into it. The tests
# replay that corpus (fuzz_config_replay).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-dev
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVEREVEDA_BUILD_TESTS=ON -DVEREVEDA_FUZZ=ON
cmake --build "$build_dir" -j2 --target vereveda-fuzz-config
corpus=tests/safety/corpus/config
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$corpus"/* "$scratch"/
"$build_dir"/tests/safety/vereveda-fuzz-config -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
  -print_final_stats=1 "$scratch"
"$build_dir"/tests/safety/vereveda-fuzz-config -merge=1 "$corpus" "$scratch"
echo "Corpus: $(ls "$corpus" | wc -l) inputs in $corpus"
