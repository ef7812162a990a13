// The calls that take the profile at run time, holding both profiles'
// codec (see library/CMakeLists.txt).
#include "marvek/marvek.hpp"

namespace marvek {

// Turns the run-time value into a template argument; a value other than profile_4k selects the 2k
// session.
Session::Session(Profile profile)
    : Session(profile == Profile::profile_4k ? of<Profile::profile_4k>() : of<Profile::profile_2k>()) {}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, Profile profile,
                                   const CompressOptions& options) {
    // Session::compress makes this check too; made here first, it refuses an oversized input
    // before a workspace is allocated.
    if (data.size() > largest_input) throw InputTooLargeError(data.size());
    return Session(profile).compress(data, options).bytes;
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, Profile profile,
                                     const DecompressOptions& options) {
    // With options.strict, a stream that ends early leaves as TruncatedError, which carries the
    // bytes restored so far.
    return Session(profile).decompress(data, options).bytes;
}

Report compress(Reader& input, Writer& output, std::optional<std::uint64_t> size, Profile profile,
                const CompressOptions& options) {
    // An unknown size passes; the session then counts the bytes it reads and throws the same error
    // past the limit.
    if (size && *size > largest_input) throw InputTooLargeError(*size);
    return Session(profile).compress(input, output, size, options);
}

Report decompress(Reader& input, Writer& output, std::optional<std::uint64_t> size, Profile profile,
                  const DecompressOptions& options) {
    return Session(profile).decompress(input, output, size, options);
}

}  // namespace marvek
