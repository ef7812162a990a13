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

std::FILE* open_for_reading(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    struct stat info {};
    if (file && ::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::FILE* create_for_writing(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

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
