// The edge on Windows.  The rest of the program keeps paths in UTF-8; here
// they become UTF-16 for the system's wide-character calls, and the command
// line, which Windows keeps in UTF-16, becomes UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include "platform.hpp"

namespace marvek {
namespace {

// Empty when the text is not valid UTF-8.
std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string to_utf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

// An empty name, or one that is not valid UTF-8, names no file.
std::FILE* open_wide(const std::string& path, const wchar_t* mode) {
    const std::wstring wide = to_wide(path);
    return wide.empty() ? nullptr : _wfopen(wide.c_str(), mode);
}

// The identity of an open file: its volume and its index on that volume,
// the same for every name that leads to it.
std::optional<FileIdentity> identity_of(HANDLE file) {
    FileIdentity identity;
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        static_assert(sizeof id.FileId == sizeof identity.index);
        std::memcpy(identity.index, &id.FileId, sizeof identity.index);
        return identity;
    }
    // File systems without 128-bit identifiers give the older 64-bit one.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index[0] = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return identity;
}

// The identity of the file a name leads to.  With FILE_FLAG_OPEN_REPARSE_POINT
// among the flags a link is taken as itself, not followed.
std::optional<FileIdentity> identity_of(const std::string& path, DWORD flags) {
    const std::wstring wide = to_wide(path);
    if (wide.empty()) return std::nullopt;
    // No access rights are needed to ask for the identity; the backup flag
    // lets directories be opened too.
    const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileIdentity> identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

HANDLE handle_of(std::FILE* opened) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(opened))); }

UINT original_output_code_page = 0;

// Gives the console back the code page it had, for the commands that run in
// it after this program.
void restore_console() {
    std::fflush(stdout);
    SetConsoleOutputCP(original_output_code_page);
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
    // The runtime's own argv is in the ANSI code page, which cannot hold
    // every name; the wide command line can.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool prepare_console() {
    // A missing standard handle needs no stand-in here: the C runtime keeps
    // descriptors 0, 1 and 2 reserved for the standard streams whether their
    // handles exist or not, so no file the program opens can take one of
    // them.  Nor does a closed pipe end the program: the write fails and the
    // conversion goes on.
    //
    // Names are printed as UTF-8.  Standard output stays in text mode, so
    // each line ends as the console expects ("\r\n"); a lone "\r" is written
    // as it is.
    original_output_code_page = GetConsoleOutputCP();
    if (original_output_code_page != 0 && original_output_code_page != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console);
    return true;
}

void read_one_input_line() {
    // Straight from the handle: the runtime's buffered reading would take
    // a whole block of a pipe.  A console gives the typed line byte by byte.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    for (;;) {
        char byte = 0;
        DWORD got = 0;
        if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1 || byte == '\n') return;
    }
}

std::FILE* open_for_reading(const std::string& path) { return open_wide(path, L"rb"); }

// The output gets the rights the system gives any new file in its folder;
// Windows keeps no mode bits to copy from the input.
std::FILE* create_for_writing(const std::string& path, std::FILE*) { return open_wide(path, L"wb"); }

bool holds_path_separator(std::string_view text) { return text.find_first_of("/\\:") != std::string_view::npos; }

std::optional<std::uint64_t> query_file_size(const std::string& path, std::FILE* opened) {
    struct _stat64 info {};
    const std::wstring wide = to_wide(path);
    if ((!wide.empty() && _wstat64(wide.c_str(), &info) == 0) || (opened && _fstat64(_fileno(opened), &info) == 0))
        return static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
}

bool same_file(std::FILE* opened, const std::string& path) {
    const std::optional<FileIdentity> first = identity_of(handle_of(opened));
    const std::optional<FileIdentity> second = identity_of(path, 0);
    return first && second && *first == *second;
}

namespace {

// The identity of standard output when it is a file on disk: not the
// console, the null device or a pipe.
std::optional<FileIdentity> console_output_identity() {
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    if (console == INVALID_HANDLE_VALUE || GetFileType(console) != FILE_TYPE_DISK) return std::nullopt;
    return identity_of(console);
}

// A standard output handed over without its volume (Wine gives volume 0 to
// a file a Unix shell opened) is told by its file ID alone.
bool is_console(const std::optional<FileIdentity>& file, const std::optional<FileIdentity>& console) {
    return file && console && file->index[0] == console->index[0] && file->index[1] == console->index[1] &&
           (console->volume == 0 || file->volume == console->volume);
}

}  // namespace

bool is_console_output(std::FILE* opened) {
    const std::optional<FileIdentity> console = console_output_identity();
    return console && is_console(identity_of(handle_of(opened)), console);
}

bool is_console_output(const std::string& path) {
    const std::optional<FileIdentity> console = console_output_identity();
    return console && is_console(identity_of(path, 0), console);
}

std::optional<FileIdentity> regular_file_identity(std::FILE* opened) {
    const HANDLE file = handle_of(opened);
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
    return identity_of(file);
}

bool remove_if_still(const std::string& path, const FileIdentity& identity) {
    // Taken as itself: a link to the file is not the file, and removing it
    // would leave the broken file in place under its other name.
    const std::optional<FileIdentity> now = identity_of(path, FILE_FLAG_OPEN_REPARSE_POINT);
    return now && *now == identity && DeleteFileW(to_wide(path).c_str()) != 0;
}

}  // namespace marvek
