/*
 * Zeroes a workspace, with the template instantiated here because the header only declares it.
 */
#include "storage.hpp"

#include <cstring>

namespace marvek {

template <const CodecProfile& P>
void reset_workspace(Workspace<P>& workspace) {
    // The size spans the union, so both directions' buffers are cleared.
    std::memset(&workspace, 0, sizeof workspace);
}

#define MARVEK_INSTANTIATE(P) template void reset_workspace<P>(Workspace<P>&);
MARVEK_FOR_EACH_PROFILE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
