#include "match_tree.hpp"

#include <cstring>

#include "storage.hpp"

namespace marvek {

template <const CodecProfile& P>
void reset_codec_storage() {
    std::memset(&codec_storage<P>, 0, sizeof(codec_storage<P>));
}

template <const CodecProfile& P>
void tree_reset() {
    auto& st = codec_storage<P>;
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    for (std::int32_t i = N + 1; i <= N + 256; ++i) st.right_child[i] = NO_NODE<P>;
    for (std::int32_t i = 0; i < N; ++i) st.parent[i] = NO_NODE<P>;
}

template <const CodecProfile& P>
void tree_insert(std::int32_t r) {
    auto& st = codec_storage<P>;
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    constexpr std::int32_t F = static_cast<std::int32_t>(P.max_match);
    const std::uint8_t* key = &st.ring[r];

    int cmp = 1;
    std::int32_t p = N + 1 + key[0];
    st.left_child[r] = st.right_child[r] = NO_NODE<P>;
    st.match_length = 0;
    for (;;) {
        if (cmp >= 0) {
            if (st.right_child[p] == NO_NODE<P>) {
                st.right_child[p] = r;
                st.parent[r] = p;
                return;
            }
            p = st.right_child[p];
        } else {
            if (st.left_child[p] == NO_NODE<P>) {
                st.left_child[p] = r;
                st.parent[r] = p;
                return;
            }
            p = st.left_child[p];
        }
        const std::uint8_t* node = &st.ring[p];
        std::int32_t i = 1;
        for (; i < F; ++i) {
            cmp = key[i] - node[i];
            if (cmp != 0) break;
        }
        if (i > st.match_length) {
            st.match_position = p;
            st.match_length = i;
            if (i >= F) break;
        }
    }
    // Full match: r replaces the older node p, keeping its place and subtrees.
    st.parent[r] = st.parent[p];
    st.left_child[r] = st.left_child[p];
    st.right_child[r] = st.right_child[p];
    st.parent[st.left_child[p]] = r;
    st.parent[st.right_child[p]] = r;
    if (st.right_child[st.parent[p]] == p)
        st.right_child[st.parent[p]] = r;
    else
        st.left_child[st.parent[p]] = r;
    st.parent[p] = NO_NODE<P>;
}

template <const CodecProfile& P>
void tree_remove(std::int32_t p) {
    auto& st = codec_storage<P>;
    if (st.parent[p] == NO_NODE<P>) return;

    std::int32_t q;
    if (st.right_child[p] == NO_NODE<P>) {
        q = st.left_child[p];
    } else if (st.left_child[p] == NO_NODE<P>) {
        q = st.right_child[p];
    } else {
        q = st.left_child[p];
        if (st.right_child[q] != NO_NODE<P>) {
            do q = st.right_child[q];
            while (st.right_child[q] != NO_NODE<P>);
            st.right_child[st.parent[q]] = st.left_child[q];
            st.parent[st.left_child[q]] = st.parent[q];
            st.left_child[q] = st.left_child[p];
            st.parent[st.left_child[p]] = q;
        }
        st.right_child[q] = st.right_child[p];
        st.parent[st.right_child[p]] = q;
    }
    st.parent[q] = st.parent[p];
    if (st.right_child[st.parent[p]] == p)
        st.right_child[st.parent[p]] = q;
    else
        st.left_child[st.parent[p]] = q;
    st.parent[p] = NO_NODE<P>;
}

#define MARVEK_INSTANTIATE(profile)                          \
    template void reset_codec_storage<profile>();            \
    template void tree_reset<profile>();                     \
    template void tree_insert<profile>(std::int32_t);        \
    template void tree_remove<profile>(std::int32_t);
MARVEK_INSTANTIATE(profile_2k)
MARVEK_INSTANTIATE(profile_4k)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
