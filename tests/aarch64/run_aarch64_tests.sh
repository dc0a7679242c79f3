#!/usr/bin/env bash
# Cross-builds the library, the CLI and the whole test suite for 64-bit ARM
# Linux (whose kernels include the NEON build) and runs the suite under
# qemu-aarch64. Skips, saying so, when the cross compiler or qemu is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: 64-bit ARM tests need aarch64-linux-gnu-g++ and qemu-aarch64 ($tool is missing)"
    exit 0
  fi
done
cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
cmake --build build-aarch64 -j"$(nproc)"
ctest --test-dir build-aarch64 --output-on-failure -j"$(nproc)"
