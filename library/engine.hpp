// Inside the library: a Session's workspace of one profile behind one
// interface (how that keeps each program to its own profile's codec:
// library/CMakeLists.txt).
#pragma once

#include "marvek/marvek.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/format.hpp"
#include "codec/smallest.hpp"

namespace marvek {

// One workspace of a profile, in the state of a freshly started program.
struct Engine {
    virtual ~Engine() = default;
    virtual EncodeResult encode(ByteSource& input, ByteSink& output, std::uint32_t input_size,
                                ConversionObserver& observer, const BlockSizes& blocks) = 0;
    virtual DecodeResult decode(ByteSource& input, ByteSink& output, std::uint32_t input_size,
                                ConversionObserver& observer, const BlockSizes& blocks) = 0;
    virtual EncodeResult smallest(std::span<const std::uint8_t> data, ByteSink& output,
                                  std::vector<std::uint8_t>* room, ConversionObserver& observer) = 0;
    virtual std::array<std::uint8_t, 4> header_for(std::uint32_t size) const = 0;
    virtual void reset() = 0;
};

// The smallest stream for `data` into `output`, on storage of its own: it
// reads no window and leaves none behind.  The plan tells the stream's
// size, for which `room` (the result in memory) is made once.
template <const CodecProfile& P>
EncodeResult smallest_stream(std::span<const std::uint8_t> data, ByteSink& output, std::vector<std::uint8_t>* room,
                             ConversionObserver& told) {
    const auto storage = std::make_unique<SmallestStorage<P>>();
    // Uninitialised, as make_unique_for_overwrite leaves it; Emscripten's
    // library does not have that yet.
    const std::unique_ptr<std::uint8_t[]> tokens(new std::uint8_t[data.size()]);
    const SmallestPlan plan = plan_smallest<P>(*storage, data, {tokens.get(), data.size()}, told);
    if (room) room->reserve(static_cast<std::size_t>(plan.stream_bytes()));
    return emit_smallest<P>(*storage, data, {tokens.get(), data.size()}, output,
                            static_cast<std::uint32_t>(data.size()), told);
}

template <const CodecProfile& P>
struct EngineOf final : Engine {
    EngineOf() { reset(); }
    EncodeResult encode(ByteSource& input, ByteSink& output, std::uint32_t input_size,
                        ConversionObserver& observer, const BlockSizes& blocks) override {
        return marvek::encode<P>(*workspace, input, output, input_size, observer, blocks);
    }
    DecodeResult decode(ByteSource& input, ByteSink& output, std::uint32_t input_size,
                        ConversionObserver& observer, const BlockSizes& blocks) override {
        return marvek::decode<P>(*workspace, input, output, input_size, observer, blocks);
    }
    EncodeResult smallest(std::span<const std::uint8_t> data, ByteSink& output, std::vector<std::uint8_t>* room,
                          ConversionObserver& observer) override {
        return smallest_stream<P>(data, output, room, observer);
    }
    std::array<std::uint8_t, 4> header_for(std::uint32_t size) const override {
        std::uint8_t header[4];
        make_size_header<P>(size, header);
        return {header[0], header[1], header[2], header[3]};
    }
    void reset() override { reset_workspace<P>(*workspace); }

    // Left uninitialised, as make_unique_for_overwrite leaves it (see
    // smallest_stream): reset() clears what must be clear.
    std::unique_ptr<Workspace<P>> workspace{new Workspace<P>};
};

}  // namespace marvek
