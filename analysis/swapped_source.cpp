#include "swapped_source.h"

#include <algorithm>
#include <cstring>

namespace twr {

namespace {

void ReverseSamples(unsigned char* bytes, size_t size, unsigned width) {
    for (size_t at = 0; at + width <= size; at += width) std::reverse(bytes + at, bytes + at + width);
}

size_t ReadSwapped(void* context, uint64_t offset, unsigned char* buffer, size_t size) {
    auto& state = *static_cast<SwappedSamples*>(context);
    const unsigned width = state.width;
    if (width <= 1) return state.raw.read(state.raw.context, offset, buffer, size);
    // Bytes before the samples are not theirs to turn.
    if (offset < state.dataOffset)
        return state.raw.read(state.raw.context, offset, buffer,
                              static_cast<size_t>(std::min<uint64_t>(size, state.dataOffset - offset)));
    const size_t phase = static_cast<size_t>((offset - state.dataOffset) % width);
    if (phase == 0 && size % width == 0) {  // the usual read: whole samples, in place
        const size_t got = state.raw.read(state.raw.context, offset, buffer, size);
        ReverseSamples(buffer, got, width);
        // A sample split by a short read is read again whole by the next call.
        return got >= width ? got - got % width : got;
    }
    // Whole samples around the bytes asked for, turned, then the bytes copied out.
    const size_t span = (phase + size + width - 1) / width * width;
    if (state.scratch.size() < span) state.scratch.resize(span);
    const size_t got = ReadFully(state.raw, offset - phase, state.scratch.data(), span);
    if (got <= phase) return 0;
    ReverseSamples(state.scratch.data(), got, width);
    const size_t out = std::min(size, got - phase);
    std::memcpy(buffer, state.scratch.data() + phase, out);
    return out;
}

}  // namespace

ByteSource SwappedSampleSource(SwappedSamples& state) { return ByteSource{&state, ReadSwapped}; }

}  // namespace twr
