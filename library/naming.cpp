/*
 * Sorts an input path by the marker it holds into encode, decode or a refusal, builds the
 * companion name by swapping the marker, and words the lines that report either outcome.
 */
#include "marvek/naming.hpp"

namespace marvek {

bool has_marker(std::string_view argument) {
    return argument.find(bin_marker) != std::string_view::npos ||
           argument.find(lz_marker) != std::string_view::npos;
}

DroppedPath classify_dropped_path(std::string_view path) {
    // A path with neither marker keeps this value: encode with an empty companion name.
    DroppedPath result{DropKind::encode, {}, {}};
    if (const auto at = path.find(bin_marker); at != std::string_view::npos) {
        // find gives the leftmost match, so a marker must occur once, at the very end: "a.bin.bin"
        // is refused with ".bin.bin" as the rest.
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

std::string refusal_line(std::string_view path, const DroppedPath& dropped) {
    // An accepted path gives an empty string, so the result also tells whether there was a
    // refusal.
    if (dropped.kind != DropKind::bin_misplaced && dropped.kind != DropKind::lz_misplaced) return {};
    const std::string_view said =
        dropped.kind == DropKind::bin_misplaced ? ".bin(uncompressed)" : ".lz(compressed)";
    return std::string(path).append(" has ").append(said).append(" extension in it's name: ").append(dropped.rest).append(" \n");
}

std::string converting_line(std::string_view path, std::string_view companion) {
    return std::string("**").append(path).append(" === > ").append(companion).append(" \n");
}

}  // namespace marvek
