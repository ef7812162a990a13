#include "smallest.hpp"

#include <algorithm>
#include <cstring>

#include "encoder.hpp"
#include "token_groups.hpp"
#include "words.hpp"

namespace marvek {
namespace {

// Progress is told about every this many input positions.
constexpr std::size_t progress_step = std::size_t{1} << 16;

struct Found {
    std::uint32_t length = 0;    // common bytes with the position found, at most F
    std::uint32_t distance = 0;  // how far back that position is, 1 to N
};

// The window seen as one stream of positions: 0 to start_position - 1 the
// fill region, then the input.  `window` holds the stream's bytes from
// position `base_` on: the N bytes of history a distance can reach, the
// bytes ahead, and behind the input's end a tail of zero bytes.  Every
// string a finder compares lies within that, so a string is read where it
// lies and the bytes at a position never change while a finder holds it.
template <const CodecProfile& P>
class StreamWindow {
public:
    using Storage = SmallestStorage<P>;
    static constexpr std::uint32_t N = P.ring_size;
    static constexpr std::uint32_t F = P.max_match;
    static constexpr std::uint32_t S = P.start_position;

    StreamWindow(Storage& storage, std::span<const std::uint8_t> input) : st_(storage), input_(input) {
        std::memset(st_.window, 0, sizeof st_.window);
        std::memset(st_.window, P.fill_byte, S);
        filled_ = S;
        load();
    }

    // The F bytes from position v on (and a few more that count for
    // nothing), once the ones from v - N on are in the window.
    const std::uint8_t* bytes_at(std::uint32_t v) {
        if (!done_ && v + F > base_ + filled_) shift(v);
        return st_.window + (v - base_);
    }

    // Leading bytes that the F from a and from b share.
    static std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b) {
        for (std::uint32_t k = 0; k < F; k += 8) {
            const std::uint64_t x = load_big_endian(a + k), y = load_big_endian(b + k);
            if (x != y) return std::min(F, k + static_cast<std::uint32_t>(shared_bytes(x, y)));
        }
        return F;
    }

private:
    // Keeps the N bytes behind v and reads more input behind them.
    void shift(std::uint32_t v) {
        const std::uint32_t from = v - N - base_;
        std::memmove(st_.window, st_.window + from, filled_ - from);
        filled_ -= from;
        base_ = v - N;
        load();
    }

    void load() {
        const std::size_t count = std::min(Storage::window_bytes - filled_, input_.size() - next_);
        if (count > 0) std::memcpy(st_.window + filled_, input_.data() + next_, count);
        filled_ += count;
        next_ += count;
        if (next_ == input_.size()) {
            done_ = true;
            std::memset(st_.window + filled_, 0, Storage::tail);
        }
    }

    Storage& st_;
    std::span<const std::uint8_t> input_;
    std::size_t next_ = 0;    // the next input byte to load
    std::uint32_t base_ = 0;  // the position of window[0]
    std::size_t filled_ = 0;  // window bytes that hold the stream
    bool done_ = false;       // the whole input is loaded, and the tail behind it
};

// The match finder of the first pass: the longest match at every position.
// The trees hold the positions of the last N - 1 steps, node v mod N for
// position v; the one N steps back, whose node the current position takes
// over, is compared on its own.  A walk from the root compares at each node
// eight bytes at a time (as big-endian words, whose order is the strings'
// order) and takes the side straight from it.  Where the data repeats, the
// walk is mostly not needed: see insert.
//
// Only the lengths of 3 and more count (the plan takes a shorter one as a
// literal, whatever it is), so a tree holds the strings whose first three
// bytes hash alike rather than all that share the first byte: every string
// that shares three bytes with the key is in the key's tree, and the trees
// are a small fraction of the size, their walks as short.
template <const CodecProfile& P>
class TreeFinder {
public:
    using Storage = SmallestStorage<P>;
    static constexpr std::uint32_t N = P.ring_size;
    static constexpr std::uint32_t F = P.max_match;
    static constexpr std::uint32_t S = P.start_position;
    static constexpr std::uint16_t NO_NODE = Storage::NO_NODE;
    static_assert(F > 8, "the first word of a comparison never reaches F");

    TreeFinder(Storage& storage, std::span<const std::uint8_t> input) : st_(storage), window_(storage, input) {
        for (auto& links : st_.child) links[0] = links[1] = NO_NODE;
        for (auto& link : st_.parent) link = NO_NODE;
        // The fill region's strings: those from start_position - F on are
        // the only ones that differ (the older ones are all fill bytes, as
        // is the one at start_position - F, which is nearer).
        for (std::uint32_t u = S - F; u < S; ++u) insert(u, window_.bytes_at(u));
    }

    // The root entry of the tree of strings whose first three bytes are
    // those at key.
    static std::uint16_t root_of(const std::uint8_t* key) {
        const std::uint32_t three = std::uint32_t{key[0]} << 16 | std::uint32_t{key[1]} << 8 | key[2];
        return static_cast<std::uint16_t>(Storage::roots + ((three * 2654435761u) >> (32 - Storage::root_bits)));
    }

    // Moves on to position v: the position N steps back leaves its tree, v
    // goes in, and the longest match among the positions of the last N
    // steps comes back.  Its length is not capped at the input left; the
    // bytes behind the end never match further than the input, so capping
    // it gives the longest real match.
    Found step(std::uint32_t v) {
        const std::uint8_t* const key = window_.bytes_at(v);
        if (v < N) return insert(v, key);
        remove(static_cast<std::uint16_t>(v & (N - 1)));
        const Found found = insert(v, key);
        if (found.length == F) return found;
        // Distance N: the position whose node v has taken over.
        const std::uint32_t farthest = StreamWindow<P>::common_length(key, key - N);
        return farthest > found.length ? Found{farthest, N} : found;
    }

private:
    // Puts v into its tree and returns the longest match among the nodes
    // there; a node with all F bytes equal gives up its place to v, the
    // nearer of the two.  In a sorted order of strings the longest common
    // prefix with any of them is the one with a neighbour, so the longest
    // match is with v's predecessor or successor in its tree, and only its
    // length is used: any tree of the same nodes gives it.  Where the data
    // repeats, the node one position after a neighbour of v - 1 that shares
    // v - 1's first four bytes is in v's tree and sorts next to v, or a few
    // neighbours away: from there v is placed between two neighbours,
    // without a walk from the root.
    Found insert(std::uint32_t v, const std::uint8_t* const key) {
        const auto q = static_cast<std::uint16_t>(v & (N - 1));
        const std::uint16_t previous = previous_;
        previous_ = q;
        Found found = place(v, key, q, previous);
        near_ = found.length >= 4 ? found.distance : 0;
        full_ = found.length == F;
        return found;
    }

    Found place(std::uint32_t v, const std::uint8_t* const key, std::uint16_t q, std::uint16_t previous) {
        // v - 1 shared fewer than four bytes with every node: then the nodes
        // one position after its neighbours share fewer than three with v,
        // and may be in other trees.
        if (near_ == 0) return walk(v, key, q);
        Found found;
        // The node after v - 1's best one, then the nodes after its
        // neighbours.
        const auto after_best = static_cast<std::uint16_t>((v - near_) & (N - 1));
        // Where v - 1 matched all F bytes, v's first F - 1 bytes are those
        // of the node after v - 1's, and only the last is left to compare.
        if (full_ && st_.parent[after_best] != NO_NODE && key[F - 1] == (key - near_)[F - 1]) {
            replace(after_best, q);
            return {F, near_};
        }
        if (st_.parent[after_best] != NO_NODE && insert_beside(v, key, q, after_best, near_, found)) return found;
        for (unsigned side = 0; side < 2; ++side) {
            const std::uint16_t x = st_.neighbour[previous][side];
            if (x == NO_NODE) continue;
            const auto w = static_cast<std::uint16_t>((x + 1) & (N - 1));
            if (st_.parent[w] != NO_NODE && insert_beside(v, key, q, w, (v - w) & (N - 1), found)) return found;
        }
        return walk(v, key, q);
    }

    // Places v beside node w (at `distance` back) or a few neighbours on
    // from it, where v lies between two neighbours; false, having changed
    // nothing, where it does not (or w may be in another tree).
    bool insert_beside(std::uint32_t v, const std::uint8_t* key, std::uint16_t q, std::uint16_t w,
                       std::uint32_t distance, Found& found) {
        constexpr int most_steps = 8;
        const std::uint8_t* node = key - distance;
        std::uint32_t length = StreamWindow<P>::common_length(key, node);
        if (length == F) {
            replace(w, q);
            found = {F, distance};
            return true;
        }
        if (length < 3) return false;  // maybe another tree
        const unsigned after = key[length] > node[length] ? 1u : 0u;
        for (int steps = 0; steps < most_steps; ++steps) {
            const std::uint16_t other = st_.neighbour[w][after];
            if (other == NO_NODE) {
                link_between(q, w, other, after);
                found = {length, distance};
                return true;
            }
            const std::uint32_t other_distance = (v - other) & (N - 1);
            const std::uint8_t* const other_node = key - other_distance;
            const std::uint32_t other_length = StreamWindow<P>::common_length(key, other_node);
            if (other_length == F) {
                replace(other, q);
                found = {F, other_distance};
                return true;
            }
            if ((key[other_length] > other_node[other_length] ? 1u : 0u) != after) {
                // v lies between w and other.
                link_between(q, w, other, after);
                found = length >= other_length ? Found{length, distance} : Found{other_length, other_distance};
                return true;
            }
            w = other;
            length = other_length;
            distance = other_distance;
        }
        return false;
    }

    // Links q in between w and its neighbour `other` on side `after` (1:
    // q comes after w), other may be NO_NODE: of the two links that face
    // each other between two neighbours exactly one is free.
    void link_between(std::uint16_t q, std::uint16_t w, std::uint16_t other, unsigned after) {
        const std::uint16_t below = after ? w : other, above = after ? other : w;
        st_.child[q][0] = st_.child[q][1] = NO_NODE;
        if (below != NO_NODE && st_.child[below][1] == NO_NODE) {
            st_.child[below][1] = q;
            st_.parent[q] = below;
        } else {
            st_.child[above][0] = q;
            st_.parent[q] = above;
        }
        link_neighbours(q, below, above);
    }

    // q sits between `below` and `above` in order (either may be NO_NODE).
    void link_neighbours(std::uint16_t q, std::uint16_t below, std::uint16_t above) {
        st_.neighbour[q][0] = below;
        st_.neighbour[q][1] = above;
        st_.neighbour[below][1] = q;
        st_.neighbour[above][0] = q;
    }

    // Walks down v's tree from its root to where v belongs.
    Found walk(std::uint32_t v, const std::uint8_t* const key, std::uint16_t q) {
        std::uint16_t (*const child)[2] = st_.child;
        child[q][0] = child[q][1] = NO_NODE;
        const std::uint16_t root = root_of(key);
        std::uint16_t at = child[root][1];
        if (at == NO_NODE) {
            child[root][1] = q;
            st_.parent[q] = root;
            link_neighbours(q, NO_NODE, NO_NODE);
            return {};
        }
        const std::uint64_t first_key_word = load_big_endian(key);
        std::uint32_t best_length = 0, best_distance = 0;
        unsigned side;
        for (;;) {
            const std::uint16_t left = child[at][0], right = child[at][1];
            const std::uint32_t distance = (v - at) & (N - 1);
            const std::uint8_t* const node = key - distance;
            std::uint64_t key_word = first_key_word;
            std::uint64_t node_word = load_big_endian(node);
            std::uint32_t length;
            if (key_word != node_word) {
                length = static_cast<std::uint32_t>(shared_bytes(key_word, node_word));
            } else {
                for (length = 8;; length += 8) {
                    if (length >= F) return full_match(at, q, distance);
                    key_word = load_big_endian(key + length);
                    node_word = load_big_endian(node + length);
                    if (key_word != node_word) break;
                }
                length += static_cast<std::uint32_t>(shared_bytes(key_word, node_word));
                if (length >= F) return full_match(at, q, distance);  // they differ only past the F bytes
            }
            best_distance = length > best_length ? distance : best_distance;
            best_length = length > best_length ? length : best_length;
            side = key_word > node_word ? 1u : 0u;
            const std::uint16_t next = side ? right : left;
            if (next == NO_NODE) break;
            at = next;
        }
        child[at][side] = q;
        st_.parent[q] = at;
        if (side)
            link_neighbours(q, at, st_.neighbour[at][1]);
        else
            link_neighbours(q, st_.neighbour[at][0], at);
        return {best_length, best_distance};
    }

    Found full_match(std::uint16_t p, std::uint16_t q, std::uint32_t distance) {
        replace(p, q);
        return {F, distance};
    }

    // The link from p's parent that leads to p.
    std::uint16_t& link_to(std::uint16_t p) {
        std::uint16_t (&links)[2] = st_.child[st_.parent[p]];
        return links[links[1] == p ? 1 : 0];
    }

    // q takes the place of p, which leaves the trees.
    void replace(std::uint16_t p, std::uint16_t q) {
        st_.child[q][0] = st_.child[p][0];
        st_.child[q][1] = st_.child[p][1];
        st_.parent[st_.child[p][0]] = q;
        st_.parent[st_.child[p][1]] = q;
        link_to(p) = q;
        st_.parent[q] = st_.parent[p];
        st_.parent[p] = NO_NODE;
        link_neighbours(q, st_.neighbour[p][0], st_.neighbour[p][1]);
    }

    // Takes q out of its tree (if it is in one): its place goes to its only
    // child, or to its predecessor, the largest node of its left subtree.
    void remove(std::uint16_t q) {
        if (st_.parent[q] == NO_NODE) return;
        const std::uint16_t before = st_.neighbour[q][0], after = st_.neighbour[q][1];
        st_.neighbour[before][1] = after;
        st_.neighbour[after][0] = before;
        std::uint16_t r;
        if (st_.child[q][1] == NO_NODE) {
            r = st_.child[q][0];
        } else if (st_.child[q][0] == NO_NODE) {
            r = st_.child[q][1];
        } else {
            r = before;
            if (r != st_.child[q][0]) {
                st_.child[st_.parent[r]][1] = st_.child[r][0];
                st_.parent[st_.child[r][0]] = st_.parent[r];
                st_.child[r][0] = st_.child[q][0];
                st_.parent[st_.child[q][0]] = r;
            }
            st_.child[r][1] = st_.child[q][1];
            st_.parent[st_.child[q][1]] = r;
        }
        link_to(q) = r;
        st_.parent[r] = st_.parent[q];
        st_.parent[q] = NO_NODE;
    }

    Storage& st_;
    StreamWindow<P> window_;
    // The node of the previous insertion, or NO_NODE before the first.
    std::uint16_t previous_ = NO_NODE;
    // The distance of the previous insertion's best node, when it matched
    // 4 bytes or more; 0 otherwise.
    std::uint32_t near_ = 0;
    // Whether that best one shared all F bytes.
    bool full_ = false;
};

// The match finder of the last pass: a distance at which a pair's bytes
// match, for a length that the first pass found.  Every position goes into
// two chains of positions, newest first: of those whose first three bytes
// hash alike, and of those whose first eight do.  A pair walks the chain
// of its key's first eight bytes where it is at least that long, else of
// its first three, to the first position, at most N back, whose bytes
// match for the length asked: the nearest such position, as every one of
// them shares those first bytes with the key.  The chains hold the same
// positions as the trees of the first pass, so the walk finds one.
template <const CodecProfile& P>
class ChainFinder {
public:
    using Storage = SmallestStorage<P>;
    static constexpr std::uint32_t N = P.ring_size;
    static constexpr std::uint32_t F = P.max_match;
    static constexpr std::uint32_t S = P.start_position;
    static constexpr std::uint32_t long_key = 8;

    ChainFinder(Storage& storage, std::span<const std::uint8_t> input) : st_(storage), window_(storage, input) {
        std::memset(st_.head, 0, sizeof st_.head);
        std::memset(st_.long_head, 0, sizeof st_.long_head);
        for (std::uint32_t u = S - F; u < S; ++u) insert(u, window_.bytes_at(u));
    }

    // Puts position v into its chains.
    void step(std::uint32_t v) { insert(v, window_.bytes_at(v)); }

    // The distance of the nearest position at most N back whose bytes match
    // the `length` from v on; then puts v into its chains.
    std::uint32_t step_finding(std::uint32_t v, std::uint32_t length) {
        const std::uint8_t* const key = window_.bytes_at(v);
        const bool long_match = length >= long_key;
        const std::uint32_t* const chain = long_match ? st_.long_chain : st_.chain;
        std::uint32_t distance = 0;
        for (std::uint32_t u = long_match ? st_.long_head[long_hash(key)] : st_.head[hash(key)]; u != 0 && v - u <= N;
             u = chain[u & (N - 1)]) {
            if (StreamWindow<P>::common_length(key, key - (v - u)) >= length) {
                distance = v - u;
                break;
            }
        }
        insert(v, key);
        return distance;
    }

private:
    static std::uint32_t hash(const std::uint8_t* key) {
        const std::uint32_t three = std::uint32_t{key[0]} << 16 | std::uint32_t{key[1]} << 8 | key[2];
        return (three * 2654435761u) >> (32 - Storage::chain_bits);
    }

    static std::uint32_t long_hash(const std::uint8_t* key) {
        return static_cast<std::uint32_t>((load_big_endian(key) * 0x9E3779B97F4A7C15u) >> (64 - Storage::chain_bits));
    }

    // Positions are never 0 (the first one held is start_position - F), so
    // 0 ends a chain.
    void insert(std::uint32_t v, const std::uint8_t* key) {
        std::uint32_t& head = st_.head[hash(key)];
        st_.chain[v & (N - 1)] = head;
        head = v;
        std::uint32_t& long_head = st_.long_head[long_hash(key)];
        st_.long_chain[v & (N - 1)] = long_head;
        long_head = v;
    }

    Storage& st_;
    StreamWindow<P> window_;
};

}  // namespace

template <const CodecProfile& P>
SmallestPlan plan_smallest(SmallestStorage<P>& storage, std::span<const std::uint8_t> input,
                           std::span<std::uint8_t> tokens, ConversionObserver& observer) {
    const std::size_t n = input.size();
    // Pass 1: the longest allowed match at every position.
    {
        TreeFinder<P> finder(storage, input);
        for (std::size_t i = 0; i < n; ++i) {
            if (i % progress_step == 0 && i > 0) observer.progress(static_cast<std::uint32_t>(i / 2));
            const Found found = finder.step(static_cast<std::uint32_t>(P.start_position + i));
            tokens[i] = static_cast<std::uint8_t>(std::min<std::size_t>(found.length, n - i));
        }
    }

    // Pass 2: the cheapest way from each position to the end, in bits,
    // from the last position back.  A pair from i may end anywhere from
    // i + 3 to i + m (m its longest match there); those ends never move
    // outwards as i goes down (a match of m at i leaves one of m - 1 at
    // i + 1, so i + m <= i + 1 + m(i + 1)), so the cheapest of them comes
    // from a queue of candidates in the window, cheapest at its back and,
    // among equal costs, the farthest.
    constexpr std::size_t ring = 64;
    static_assert(P.max_match + 1 < ring);
    std::uint64_t cost[ring];
    cost[n % ring] = 0;
    // The queue holds each candidate's end and its cost, from its front at
    // `front` (the nearest end) to its back just below `behind`; the
    // indices run on through the ring.
    std::size_t queue_end[ring];
    std::uint64_t queue_cost[ring];
    std::size_t front = 0, behind = 0;
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t m = tokens[i];
        if (m >= P.min_match) {
            while (behind != front && queue_end[(behind - 1) % ring] > i + m) --behind;
            const std::size_t end = i + P.min_match;
            const std::uint64_t end_cost = cost[end % ring];
            while (behind != front && queue_cost[front % ring] > end_cost) ++front;
            --front;
            queue_end[front % ring] = end;
            queue_cost[front % ring] = end_cost;
        } else {
            // Every end in the queue lies past i + 3.
            behind = front;
        }
        std::uint64_t best = cost[(i + 1) % ring] + 9;
        std::size_t token = 1;
        if (behind != front) {
            const std::size_t end = queue_end[(behind - 1) % ring];
            if (const std::uint64_t as_pair = queue_cost[(behind - 1) % ring] + 17; as_pair <= best) {
                best = as_pair;
                token = end - i;
            }
        }
        cost[i % ring] = best;
        tokens[i] = static_cast<std::uint8_t>(token);
    }

    SmallestPlan plan;
    for (std::size_t i = 0; i < n; i += tokens[i]) ++(tokens[i] == 1 ? plan.literals : plan.pairs);
    return plan;
}

template <const CodecProfile& P>
EncodeResult emit_smallest(SmallestStorage<P>& storage, std::span<const std::uint8_t> input,
                           std::span<const std::uint8_t> tokens, ByteSink& output, std::uint32_t input_size,
                           ConversionObserver& observer) {
    EncodeResult result = write_size_header<P>(output, input_size, observer);

    const std::size_t n = input.size();
    ChainFinder<P> finder(storage, input);
    TokenGroups<P> groups(output, storage.output, SmallestStorage<P>::block);
    std::size_t told = 0;
    for (std::size_t i = 0; i < n;) {
        if (i - told >= progress_step) {
            told = i;
            observer.progress(static_cast<std::uint32_t>((n + i) / 2));
        }
        const std::size_t length = tokens[i];
        const auto v = static_cast<std::uint32_t>(P.start_position + i);
        if (length == 1) {
            finder.step(v);
            groups.literal(input[i]);
        } else {
            const std::uint32_t distance = finder.step_finding(v, static_cast<std::uint32_t>(length));
            const std::uint32_t offset = (P.ring_size - distance) & (P.ring_size - 1);
            groups.pair(static_cast<std::uint32_t>(length), offset);
            for (std::size_t k = 1; k < length; ++k)
                finder.step(static_cast<std::uint32_t>(P.start_position + i + k));
        }
        i += length;
    }
    result.bytes_read = n;
    result.bytes_written = 4 + groups.finish();
    result.write_error = output.failed();
    return result;
}

#define MARVEK_INSTANTIATE(P)                                                                              \
    template SmallestPlan plan_smallest<P>(SmallestStorage<P>&, std::span<const std::uint8_t>,                \
                                           std::span<std::uint8_t>, ConversionObserver&);                     \
    template EncodeResult emit_smallest<P>(SmallestStorage<P>&, std::span<const std::uint8_t>,                \
                                           std::span<const std::uint8_t>, ByteSink&, std::uint32_t,           \
                                           ConversionObserver&);
MARVEK_FOR_EACH_PROFILE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
