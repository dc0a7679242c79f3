#!/usr/bin/env bash
# Cross-builds the library, the CLI and the whole test suite for 32-bit ARM
# Linux and runs the suite under qemu-arm. Skips, saying so, when the cross
# compiler or qemu is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in arm-linux-gnueabihf-g++ qemu-arm; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: 32-bit ARM tests need arm-linux-gnueabihf-g++ and qemu-arm ($tool is missing)"
    exit 0
  fi
done
cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
cmake --build build-arm -j"$(nproc)"
ctest --test-dir build-arm --output-on-failure -j"$(nproc)"
