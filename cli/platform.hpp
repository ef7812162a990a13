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

// Has a stop (Ctrl+C, closing the console window; on POSIX SIGINT, SIGTERM,
// SIGHUP and SIGQUIT) remove the temporary file of the output being
// written, if there is one, and end the process: by the same signal on
// POSIX, with status 1 on Windows.  A signal that was ignored when the
// program started stays ignored.
void prepare_stops();

// Opens an existing file for binary reading; nullptr when that fails or when
// the path names a folder, which is not a file to convert.  With
// `regular_only`, also nullptr for anything that is not an ordinary file (a
// pipe, a device), and `not_regular` is then set; opening such a file does
// not wait for a writer.
std::FILE* open_for_reading(const std::string& path, bool regular_only = false, bool* not_regular = nullptr);

// An output, opened by create_for_writing.
struct CreatedOutput {
    std::FILE* file = nullptr;  // nullptr when it could not be created
    std::string reason;         // then the system's reason,
    bool not_regular = false;   // or with `regular_only`, the name leads to no ordinary file
};

// Opens the output `path` for binary writing.  An ordinary file, or a name
// that does not exist yet, is written as a new temporary file in the same
// folder (".NAME.XXXXXX.tmp") that becomes `path` only in finish_writing:
// until then `path` keeps what it held, or stays absent.  A symbolic link
// is followed, so that the file it leads to is replaced and the link stays
// a link; other hard links of the old file keep its bytes.  Anything else
// (a device, a pipe) is written as it is, unless `regular_only` refuses it.
//
// The output may be read by no one whom `made_from`, the input it is
// written from, does not let read it: a new one gets the input's read,
// write and execute permissions (never set-user-ID, set-group-ID or
// sticky), limited by the umask; one that replaces a file gets that file's
// mode less any permission the input does not grant, and, where the system
// lets the program, its owner and group.  (Windows: the system's usual
// rights for a new file in the folder.)
CreatedOutput create_for_writing(const std::string& path, std::FILE* made_from, bool regular_only = false);

// Whether `output` is written under a temporary name.
bool written_under_temporary_name(std::FILE* output);

// Flushes and closes an output of create_for_writing.  With `keep`, a
// temporary file then takes the output's name; without it, or when
// flushing, closing or renaming fails, the temporary file is removed and
// the name keeps what it held.  True when `keep` was given and everything
// succeeded.
bool finish_writing(std::FILE* output, bool keep);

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

// The name of a temporary file for `name` in the same folder:
// ".NAME.XXXXXX.tmp", the six characters taken from `random`, and NAME
// shortened where needed (at a character's start) so that the whole stays
// within the 255 bytes that a folder entry may hold.
inline std::string temporary_name_for(std::string_view name, std::uint64_t random) {
    constexpr std::size_t most = 255 - std::string_view("..XXXXXX.tmp").size();
    if (name.size() > most) {
        std::size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation
        name = name.substr(0, cut);
    }
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text = std::string(".").append(name).append(".");
    for (int i = 0; i < 6; ++i, random /= letters.size()) text += letters[random % letters.size()];
    return text.append(".tmp");
}

}  // namespace marvek
