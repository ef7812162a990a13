// The edge on Windows.  The rest of the program keeps paths in UTF-8; here
// they become UTF-16 for the system's wide-character calls, and the command
// line, which Windows keeps in UTF-16, becomes UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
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

namespace {

// The output written under a temporary name, if any.  The console's
// control handler runs on a thread of its own: it and the main thread take
// `pending_lock` whenever they look at or change the record, and the main
// thread holds it while the file is closed and renamed, so that a stop
// finds the temporary file either still there or already the output.
struct PendingOutput {
    std::FILE* file = nullptr;
    std::wstring temporary;
    std::wstring final_path;
};
PendingOutput pending;
CRITICAL_SECTION pending_lock;

// Ctrl+C, Ctrl+Break, a closed console window, logging off: the temporary
// file goes (at once, or when the process has ended, if the main thread
// still holds it open), and the process ends without finishing anything.
BOOL WINAPI on_console_stop(DWORD) {
    EnterCriticalSection(&pending_lock);
    if (pending.file) DeleteFileW(pending.temporary.c_str());
    TerminateProcess(GetCurrentProcess(), 1);
    return TRUE;
}

// The C library's number for a system error, whose text strerror gives.
int error_number(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

CreatedOutput failed(int error) {
    CreatedOutput output;
    output.reason = std::strerror(error);
    return output;
}

std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (!file) _close(fd);
    return file;
}

std::uint64_t random_number() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    static std::uint64_t step = 0;
    return (static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32)) *
               0x9E3779B97F4A7C15u +
           ++step * 0xBF58476D1CE4E5B9u;
}

}  // namespace

void prepare_stops() {
    InitializeCriticalSection(&pending_lock);
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

std::FILE* open_for_reading(const std::string& path, bool regular_only, bool* not_regular) {
    if (!regular_only) return open_wide(path, L"rb");
    // A file on disk only, and without waiting: a pipe's server or a device
    // is asked nothing before it is known to be neither.
    const std::wstring wide = to_wide(path);
    if (wide.empty()) return nullptr;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        if (not_regular) *not_regular = true;
        return nullptr;
    }
    return stream_of(file, _O_RDONLY | _O_BINARY, "rb");
}

CreatedOutput create_for_writing(const std::string& path, std::FILE*, bool regular_only) {
    std::wstring target = to_wide(path);
    if (target.empty()) return failed(ENOENT);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return failed(EISDIR);
    // An existing name: a device (NUL, CON, a pipe) is written as it is;
    // a file is replaced, through its link if the name is one.
    const HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return failed(error_number(error));
    } else if (GetFileType(existing) != FILE_TYPE_DISK) {
        if (regular_only) {
            CloseHandle(existing);
            CreatedOutput output;
            output.not_regular = true;
            return output;
        }
        CreatedOutput output;
        output.file = stream_of(existing, _O_WRONLY | _O_BINARY, "wb");
        if (!output.file) return failed(EIO);
        return output;
    } else {
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            wchar_t final_path[32768];
            const DWORD length = GetFinalPathNameByHandleW(existing, final_path, 32768, FILE_NAME_NORMALIZED);
            if (length > 0 && length < 32768) target.assign(final_path, length);
        }
        CloseHandle(existing);
    }

    const std::size_t separator = target.find_last_of(L"\\/:");
    const std::wstring folder = separator == std::wstring::npos ? L"" : target.substr(0, separator + 1);
    const std::string name = to_utf8((separator == std::wstring::npos ? target : target.substr(separator + 1)).c_str());
    if (name.empty()) return failed(EISDIR);
    // A name longer than a folder entry holds would only fail at the rename.
    if (target.size() - (separator == std::wstring::npos ? 0 : separator + 1) > 255) return failed(ENAMETOOLONG);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    DWORD error = 0;
    // A stop waits until the new file is recorded, so that it never misses
    // one that was just made.
    EnterCriticalSection(&pending_lock);
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + to_wide(temporary_name_for(name, random_number()));
        // Shared for deleting: a stop removes the file while it is open.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    std::FILE* stream = file == INVALID_HANDLE_VALUE ? nullptr : stream_of(file, _O_WRONLY | _O_BINARY, "wb");
    if (stream) pending = PendingOutput{stream, temporary, target};
    else if (file != INVALID_HANDLE_VALUE) DeleteFileW(temporary.c_str());
    LeaveCriticalSection(&pending_lock);
    if (file == INVALID_HANDLE_VALUE) return failed(error_number(error));
    if (!stream) return failed(EIO);
    CreatedOutput output;
    output.file = stream;
    return output;
}

bool written_under_temporary_name(std::FILE* output) { return output && output == pending.file; }

bool finish_writing(std::FILE* output, bool keep) {
    bool whole = std::fflush(output) == 0;
    if (output != pending.file) return std::fclose(output) == 0 && keep && whole;
    EnterCriticalSection(&pending_lock);
    if (std::fclose(output) != 0) whole = false;
    if (keep && whole)
        whole = MoveFileExW(pending.temporary.c_str(), pending.final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!(keep && whole)) DeleteFileW(pending.temporary.c_str());
    pending = PendingOutput{};
    LeaveCriticalSection(&pending_lock);
    return keep && whole;
}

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

}  // namespace marvek
