/*
 * Zeroes the whole codec storage of either profile.
 */
#include "match_tree.hpp"

#include <cstring>

#include "storage.hpp"

namespace marvek {

template <const CodecProfile& P>
void reset_codec_storage() {
    // Zero links name node 0, not NO_NODE, so insertions still need tree_reset first.
    std::memset(&codec_storage<P>, 0, sizeof(codec_storage<P>));
}

template void reset_codec_storage<profile_2k>();
template void reset_codec_storage<profile_4k>();

}  // namespace marvek
