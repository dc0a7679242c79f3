#!/usr/bin/env bash
# Cross-builds the library, the CLI and the whole test suite for ARM Linux and
# runs the suite under qemu: 32-bit (hard float) by default, or 64-bit with
# `aarch64`, whose kernels include the NEON build. Skips, saying so, when the
# cross compiler or qemu is missing.
#
# usage: tests/arm/run_arm_tests.sh [arm|aarch64]
set -euo pipefail
cd "$(dirname "$0")/../.."

case "${1:-arm}" in
  arm) triple=arm-linux-gnueabihf qemu=qemu-arm dir=build-arm name="32-bit ARM" ;;
  aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64 dir=build-aarch64 name="64-bit ARM" ;;
  *) echo "usage: $0 [arm|aarch64]" >&2; exit 2 ;;
esac
for tool in "$triple-g++" "$qemu"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $name tests need $triple-g++ and $qemu ($tool is missing)"
    exit 0
  fi
done
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake"
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
