#include "storage.hpp"

#include <cstring>

namespace marvek {

template <const CodecProfile& P, const BlockSizes& B>
void reset_workspace(Workspace<P, B>& workspace) {
    std::memset(&workspace, 0, sizeof workspace);
}

#define MARVEK_DEFINE_WORKSPACE(P, B) Workspace<P, B> process_workspace_##P##_##B{};
MARVEK_FOR_EACH_WORKSPACE(MARVEK_DEFINE_WORKSPACE)
#undef MARVEK_DEFINE_WORKSPACE

#define MARVEK_INSTANTIATE(P, B) template void reset_workspace<P, B>(Workspace<P, B>&);
MARVEK_FOR_EACH_WORKSPACE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
