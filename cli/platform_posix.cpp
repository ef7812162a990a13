#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.hpp"

namespace marvek {
namespace {

FileIdentity identity_from(const struct stat& info) {
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.index[0] = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool prepare_console() {
    // A file opened while descriptor 0, 1 or 2 is closed gets that number, and
    // console text would then be written into it (or read from it).  The
    // lowest free number is taken first, so each closed one is filled in turn.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            if (null_fd >= 0) ::close(null_fd);
            return false;
        }
    }
    // A write to a pipe whose reader has gone fails with EPIPE instead of
    // ending the process: a conversion under way is finished, only its
    // console lines are lost.  Likewise a file that reaches the process's
    // size limit fails to grow (EFBIG) and is reported and removed as on a
    // full disk, instead of being left cut short by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

void read_one_input_line() {
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(0, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == '\n') return;
    }
}

std::FILE* open_for_reading(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    struct stat info {};
    if (file && ::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::FILE* create_for_writing(const std::string& path, std::FILE* made_from) {
    // Read, write and execute as the input grants them; what the input
    // cannot tell (it has no mode) takes the usual 0666.
    struct stat source {};
    const mode_t granted =
        made_from && ::fstat(fileno(made_from), &source) == 0 ? source.st_mode & 0777 : 0666;
    // A file made here gets the mode at once, limited by the umask.  One that
    // exists (or a link, perhaps to where a file is yet to be made) is opened
    // without truncating, so that nothing is lost when its mode cannot be
    // narrowed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, granted);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, granted);
    if (fd < 0) return nullptr;
    struct stat own {};
    bool ready = ::fstat(fd, &own) == 0;
    // Only an ordinary file: a device or a pipe keeps its mode, and there is
    // nothing in it to truncate.
    if (ready && S_ISREG(own.st_mode)) {
        const mode_t kept = own.st_mode & granted;
        ready = ((own.st_mode & 07777) == kept || ::fchmod(fd, kept) == 0) && ::ftruncate(fd, 0) == 0;
    }
    std::FILE* file = ready ? ::fdopen(fd, "wb") : nullptr;
    if (!file) ::close(fd);
    return file;
}

bool holds_path_separator(std::string_view text) { return text.find('/') != std::string_view::npos; }

std::optional<std::uint64_t> query_file_size(const std::string& path, std::FILE* opened) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 || (opened && ::fstat(fileno(opened), &info) == 0))
        return static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
}

bool same_file(std::FILE* opened, const std::string& path) {
    struct stat first {}, second {};
    return ::fstat(fileno(opened), &first) == 0 && ::stat(path.c_str(), &second) == 0 &&
           identity_from(first) == identity_from(second);
}

namespace {

// The identity of standard output when it is a file that keeps what is
// written to it: not a terminal or the null device (character devices).
std::optional<FileIdentity> console_output_identity() {
    struct stat info {};
    if (::fstat(1, &info) != 0 || S_ISCHR(info.st_mode)) return std::nullopt;
    return identity_from(info);
}

}  // namespace

bool is_console_output(std::FILE* opened) {
    const std::optional<FileIdentity> console = console_output_identity();
    struct stat info {};
    return console && ::fstat(fileno(opened), &info) == 0 && identity_from(info) == *console;
}

bool is_console_output(const std::string& path) {
    const std::optional<FileIdentity> console = console_output_identity();
    struct stat info {};
    return console && ::stat(path.c_str(), &info) == 0 && identity_from(info) == *console;
}

std::optional<FileIdentity> regular_file_identity(std::FILE* opened) {
    struct stat info {};
    if (::fstat(fileno(opened), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return identity_from(info);
}

bool remove_if_still(const std::string& path, const FileIdentity& identity) {
    // lstat: a link to the file is not the file; removing it would leave the
    // broken file in place under its other name.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && identity_from(info) == identity &&
           ::unlink(path.c_str()) == 0;
}

}  // namespace marvek
