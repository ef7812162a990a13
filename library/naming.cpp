/*
 * Decides from the markers in a dropped path whether it is to be encoded or decoded, and builds
 * the output path by swapping the marker at its end.
 */
#include "marvek/naming.hpp"

namespace marvek {

bool has_marker(std::string_view argument) {
    return argument.find(bin_marker) != std::string_view::npos ||
           argument.find(lz_marker) != std::string_view::npos;
}

DroppedPath classify_dropped_path(std::string_view path) {
    DroppedPath result{DropKind::encode, {}, {}};
    if (const auto at = path.find(bin_marker); at != std::string_view::npos) {
        // The first marker must be the path's whole tail: "a.bin.bak" is refused, with ".bin.bak"
        // returned as the misplaced part.
        if (path.substr(at) != bin_marker) return {DropKind::bin_misplaced, {}, std::string(path.substr(at))};
        result = {DropKind::encode, std::string(path.substr(0, at)).append(lz_marker), {}};
    }
    // A path ending in ".bin" that holds ".lz" further left fails here.
    if (const auto at = path.find(lz_marker); at != std::string_view::npos) {
        if (path.substr(at) != lz_marker) return {DropKind::lz_misplaced, {}, std::string(path.substr(at))};
        result = {DropKind::decode, std::string(path.substr(0, at)).append(bin_marker), {}};
    }
    return result;
}

}  // namespace marvek
