// The operating system at the edge: opening files, asking for their size and
// identity, removing a file the program wrote, and reading the command line.
// Paths are UTF-8 everywhere else in the program; only the implementation of
// this header may convert them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek {

// The arguments after the program name, as UTF-8 strings.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Readies the standard streams and the console; called before anything else
// is opened.  A closed standard input, output or error is opened on the null
// device, so that no file the program opens can take its place and receive
// console text; a console that goes away (a pipe closed by its reader), or an
// output that reaches the process's file size limit, does not end the
// program; names and line ends are set up for the console.
// False when a closed standard stream cannot be replaced.
bool prepare_console();

// Reads standard input one byte at a time up to and including its first
// line feed, or to its end, and never past it: what follows the line stays
// there for whoever reads standard input next (the shell, the next command
// of a script).  From a console this waits until Enter is pressed.
void read_one_input_line();

// Opens an existing file for binary reading; nullptr when that fails or when
// the path names a folder, which is not a file to convert.
std::FILE* open_for_reading(const std::string& path);

// Creates or truncates a file for binary writing; nullptr when that fails.
// The file may be read by no one whom `made_from`, the input it is written
// from, does not let read it: a file that is created gets the input's read,
// write and execute permissions (never set-user-ID, set-group-ID or sticky),
// further limited by the umask; an ordinary file that is truncated keeps
// its own mode less any permission the input does not grant, and is left
// untouched when that mode cannot be set.  (Windows: the system's usual
// rights.)
std::FILE* create_for_writing(const std::string& path, std::FILE* made_from);

// Whether a name holds a separator of the system's paths ("/"; on Windows
// also "\" and ":"): then it is a path, not an option someone typed.
bool holds_path_separator(std::string_view text);

// The size of a file, asked by its path; when that fails, asked of the file
// already opened from it.  Empty when neither answers.
std::optional<std::uint64_t> query_file_size(const std::string& path, std::FILE* opened);

// Which file a stream or a name leads to, as the system tells files apart:
// the same for every name and link of one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index[2] = {};
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether `path`, followed through any links, leads to the file that `opened`
// reads or writes.  False when `path` names no existing file.
bool same_file(std::FILE* opened, const std::string& path);

// Whether the file behind `opened`, or the file `path` leads to (through any
// links), is the file that standard output writes to: the console text
// would then land among a conversion's bytes.  A terminal and the null
// device keep nothing, so they never count, and neither does a name that
// leads to no existing file.
bool is_console_output(std::FILE* opened);
bool is_console_output(const std::string& path);

// The identity of the file behind `opened` when it is an ordinary file on
// disk; empty for a device, a pipe or a console, which cannot be removed.
std::optional<FileIdentity> regular_file_identity(std::FILE* opened);

// Removes the name `path` when it still names the file `identity` itself, not
// through a link and not a file put there since.  True when it was removed.
bool remove_if_still(const std::string& path, const FileIdentity& identity);

}  // namespace marvek
