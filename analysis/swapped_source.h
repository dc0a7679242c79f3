// The samples of a big-endian (RIFX) file read in the little-endian order
// that every reader of samples takes, so that one set of kernels serves both.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_source.h"

namespace twr {

// What the source reads through; lives as long as the source is read.
struct SwappedSamples {
    ByteSource raw;
    uint64_t dataOffset = 0;  // the first sample's first byte
    unsigned width = 0;       // bytes of a sample's container
    std::vector<unsigned char> scratch;
};

// A source over state.raw whose bytes from state.dataOffset on have each
// sample's bytes in reverse order; a sample the file holds only part of
// keeps its bytes as they are. It lends nothing in place: every byte is read.
ByteSource SwappedSampleSource(SwappedSamples& state);

}  // namespace twr
