// What every build of a kernel layer starts from. Each build is a translation
// unit of its own (analysis/<layer>_<build>.cpp, listed in CMakeLists.txt,
// fastest first), which compiles the layer's one body in a namespace of its
// own, so that no compiled copy is shared between builds. GCC and clang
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
