// The drag-and-drop naming rules on arbitrary arguments.
//
// Every outcome is checked against the rules stated plainly on the string:
// a path is encoded only when its first ".bin" ends it and it holds no
// ".lz", decoded only when its first ".lz" ends it and it holds no ".bin";
// otherwise it is refused naming the rest from the misplaced marker.  The
// companion of an accepted path differs from it, and naming the companion
// leads back to the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "marvek/naming.hpp"

namespace {

using marvek::DropKind;

constexpr std::string_view bin = ".bin";
constexpr std::string_view lz = ".lz";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool ends_with_first(std::string_view s, std::string_view marker) {
    const auto at = s.find(marker);
    return at != std::string_view::npos && at + marker.size() == s.size();
}

void check(std::string_view path) {
    const bool marked = marvek::has_marker(path);
    if (marked != (contains(path, bin) || contains(path, lz))) std::abort();
    if (!marked) return;

    const marvek::DroppedPath d = marvek::classify_dropped_path(path);
    switch (d.kind) {
        case DropKind::encode: {
            if (!ends_with_first(path, bin) || contains(path, lz)) std::abort();
            if (d.companion != std::string(path.substr(0, path.size() - 4)) + ".lz") std::abort();
            if (!d.rest.empty()) std::abort();
            break;
        }
        case DropKind::decode: {
            if (!ends_with_first(path, lz) || contains(path, bin)) std::abort();
            if (d.companion != std::string(path.substr(0, path.size() - 3)) + ".bin") std::abort();
            if (!d.rest.empty()) std::abort();
            break;
        }
        case DropKind::bin_misplaced:
            if (!contains(path, bin) || ends_with_first(path, bin)) std::abort();
            if (d.rest != path.substr(path.find(bin))) std::abort();
            if (!d.companion.empty()) std::abort();
            return;
        case DropKind::lz_misplaced:
            // The ".bin" rule passed: no ".bin", or the first one ends the path.
            if (contains(path, bin) && !ends_with_first(path, bin)) std::abort();
            if (!contains(path, lz) || ends_with_first(path, lz)) std::abort();
            if (d.rest != path.substr(path.find(lz))) std::abort();
            if (!d.companion.empty()) std::abort();
            return;
        default:
            std::abort();
    }

    // An accepted path: the output never overwrites the input by name, and
    // the companion's own companion is the path again, in the other direction.
    if (d.companion == path) std::abort();
    if (!marvek::has_marker(d.companion)) std::abort();
    const marvek::DroppedPath back = marvek::classify_dropped_path(d.companion);
    const DropKind opposite = d.kind == DropKind::encode ? DropKind::decode : DropKind::encode;
    if (back.kind != opposite || back.companion != path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
