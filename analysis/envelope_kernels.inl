// The one body of the envelope kernels, compiled by each build
// (envelope_kernels_<build>.cpp) in a namespace of its own.

// Separate loops over the decoded values, so that each is vectorised:
// squares of up to 2 bytes fit 32 bits, of 3 bytes 64 bits over a chunk;
// those of 4 bytes go into the wide sum with a carry.
template <unsigned Bits>
EnvelopeChunk ReduceOf(const unsigned char* bytes, size_t count, size_t stride, int32_t low, int32_t high,
                       int32_t* values) {
    DecodeSampleRun(bytes, count, stride, Bits, values);
    EnvelopeChunk r;
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    uint32_t hits = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t v = values[i];
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
        hits += static_cast<uint32_t>((v == low) | (v == high));
    }
    r.minimum = minimum, r.maximum = maximum, r.hits = hits;
    if constexpr (Bits <= 16) {
        uint64_t squares = 0;
        for (size_t i = 0; i < count; ++i) squares += static_cast<uint32_t>(values[i] * values[i]);
        r.squaresLow = squares;
    } else if constexpr (Bits <= 24) {
        uint64_t squares = 0;
        for (size_t i = 0; i < count; ++i) squares += static_cast<uint64_t>(int64_t{values[i]} * values[i]);
        r.squaresLow = squares;
    } else {
        uint64_t squaresLow = 0, squaresHigh = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto square = static_cast<uint64_t>(int64_t{values[i]} * values[i]);
            squaresLow += square;
            squaresHigh += squaresLow < square ? 1u : 0u;
        }
        r.squaresLow = squaresLow, r.squaresHigh = squaresHigh;
    }
    return r;
}

// Widths other than the four whole containers are decoded as the report's
// decoder reads them; their values fit the container's range.
EnvelopeChunk ReduceInts(const unsigned char* bytes, size_t count, size_t stride, unsigned bitsPerSample, int32_t low,
                         int32_t high, int32_t* values) {
    switch (bitsPerSample) {
        case 8: return ReduceOf<8>(bytes, count, stride, low, high, values);
        case 16: return ReduceOf<16>(bytes, count, stride, low, high, values);
        case 24: return ReduceOf<24>(bytes, count, stride, low, high, values);
        default: return ReduceOf<32>(bytes, count, stride, low, high, values);
    }
}

inline constexpr EnvelopeKernels kBuild{kBuildName, ReduceInts};
