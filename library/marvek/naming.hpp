// The drag-and-drop form's naming rules: which arguments are dropped files,
// which direction each goes, and the name of the file it turns into.  (The
// lines the programs print for them: marvek/texts.hpp.)
//
// ".bin" marks an uncompressed file and ".lz" a compressed one, matched as
// case-sensitive substrings anywhere in the argument.  A marker counts only
// where its first occurrence ends the path; a path that holds a marker
// anywhere else is refused, naming the rest of the path from that marker.
#pragma once

#include <string>
#include <string_view>

namespace marvek {

inline constexpr std::string_view bin_marker = ".bin";
inline constexpr std::string_view lz_marker = ".lz";

enum class DropKind {
    encode,         // ends in ".bin": compress into the ".lz" companion
    decode,         // ends in ".lz": restore into the ".bin" companion
    bin_misplaced,  // its first ".bin" does not end it
    lz_misplaced,   // its first ".lz" does not end it
};

struct DroppedPath {
    DropKind kind;
    std::string companion;  // the output name, for encode and decode
    std::string rest;       // the path from the misplaced marker on, for refusals
};

// Whether the argument is taken as a dropped file at all.
bool has_marker(std::string_view argument);

// Applies the ".bin" rule, then the ".lz" rule, to an argument that
// has_marker accepted.
DroppedPath classify_dropped_path(std::string_view path);

}  // namespace marvek
