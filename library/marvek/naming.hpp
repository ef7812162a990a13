// The drag-and-drop form's naming rules: which arguments are dropped files,
// which direction each goes, and the name of the file it turns into.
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

// The programs' lines for a dropped path: the refusal of one whose marker
// is misplaced (empty for one that converts; the programs print a blank
// line before it and their wait for Enter after it), and the line that
// names a dropped file and its companion before it is converted.
std::string refusal_line(std::string_view path, const DroppedPath& dropped);
std::string converting_line(std::string_view path, std::string_view companion);

// The programs' usage: how the explicit form is written.  Both programs
// show it, with a blank line before it and their wait for Enter after it,
// for an argument they cannot place (their longer usage, for no arguments,
// goes on with the drag-and-drop form).
inline constexpr std::string_view usage_lines =
    " usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n";

}  // namespace marvek
