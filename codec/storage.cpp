#include "storage.hpp"

#include <cstring>

namespace marvek {

// Only the storage is carried from one conversion to the next; the block
// buffers (most of a workspace) are written before they are read, so they
// are left as they are: a program's start then touches none of their
// pages that its file does not need.
template <const CodecProfile& P>
void reset_workspace(Workspace<P>& workspace) {
    std::memset(&workspace.storage, 0, sizeof workspace.storage);
}

#define MARVEK_INSTANTIATE(P) template void reset_workspace<P>(Workspace<P>&);
MARVEK_FOR_EACH_PROFILE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
