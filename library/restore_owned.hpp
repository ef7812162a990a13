// Inside the library, for the WebAssembly module (web/marvek_web.cpp): a
// restore of the C interface's sessions into memory the library sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "marvek/marvek.h"

namespace marvek {

// marvek_session_decompress for a caller that cannot know the restored
// size up front: the library restores into `restored`, whose room it sizes
// from the input, instead of into a buffer of the caller's.  The statuses
// and the report are marvek_session_decompress's (never
// MARVEK_ERROR_DST_TOO_SMALL).  The WebAssembly module copies the result
// out of its memory once.
int session_decompress_owned(marvek_session* session, const void* src, std::size_t src_size,
                             std::vector<std::uint8_t>& restored, marvek_report* report);

}  // namespace marvek
