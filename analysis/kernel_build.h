// What every build of a kernel layer starts from. Each build is a translation
// unit of its own (listed in CMakeLists.txt, fastest first), which compiles
// the layer's one body in a namespace of its own, so that no compiled copy is
// shared between builds: a file of its own where the build brings code of its
// instruction set (analysis/channel_kernels_<build>.cpp), else one made from
// analysis/kernel_build.cpp.in. GCC and clang
// compile the wider sets through target pragmas (TWR_TARGET_BEGIN and
// TWR_TARGET_END around the body, after every header), so no file needs flags
// of its own; a build whose processor or compiler this is not compiles to a
// Build() that gives nullptr.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <type_traits>
#include <vector>

#include "cpu_features.h"
#include "kernel_builds.h"
#include "sample_decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWR_X86_BUILDS 1
#endif

// The wide builds of the quality kernels are GCC's only: clang compiles the
// same source under the same targets and gives the same results, but its
// code for these loops is no faster than its portable build (slower for
// 24-bit samples).
#if defined(TWR_X86_BUILDS) && !defined(__clang__)
#define TWR_WIDE_QUALITY_BUILDS 1
#endif

#define TWR_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define TWR_TARGET_BEGIN(features) \
    TWR_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TWR_TARGET_END TWR_PRAGMA(clang attribute pop)
#else
#define TWR_TARGET_BEGIN(features) TWR_PRAGMA(GCC push_options) TWR_PRAGMA(GCC target(features))
#define TWR_TARGET_END TWR_PRAGMA(GCC pop_options)
#endif

// The builds made from kernel_build.cpp.in: each one's target, and whether
// this compiler makes it.
#define TWR_MAKES_portable 1
#define TWR_BEGIN_portable
#define TWR_END_portable
#if defined(TWR_WIDE_QUALITY_BUILDS)
#define TWR_MAKES_avx2 1
#define TWR_MAKES_avx512 1
#endif
#define TWR_BEGIN_avx2 TWR_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
#define TWR_END_avx2 TWR_TARGET_END
#define TWR_BEGIN_avx512 \
    TWR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,prefer-vector-width=512")
#define TWR_END_avx512 TWR_TARGET_END
