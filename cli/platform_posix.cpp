#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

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

namespace {

// The output written under a temporary name, if any: its folder (open, so
// that the names in it stay the same whatever happens to the path that
// led there), the temporary name and the final one in it.  The stop
// handler reads the first two only, as they stand while stops are held.
struct PendingOutput {
    std::FILE* file = nullptr;
    int folder = -1;
    std::string final_name;
};
PendingOutput pending;
char pending_name[NAME_MAX + 1];
volatile std::sig_atomic_t pending_folder = -1;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : stop_signals) sigaddset(&set, number);
    return set;
}

// Stops wait while this lives, so that one never finds the pending output
// half recorded, nor a temporary file that was renamed but not yet
// forgotten.
class StopsHeld {
public:
    StopsHeld() {
        const sigset_t set = stop_set();
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~StopsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t before_;
};

void on_stop(int number) {
    if (pending_folder >= 0) ::unlinkat(pending_folder, pending_name, 0);
    // Ends the process by the same signal once this handler returns.
    ::signal(number, SIG_DFL);
    ::raise(number);
}

std::uint64_t random_number() {
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, GRND_NONBLOCK) != sizeof number) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        number = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(::getpid());
    }
    return number;
}

CreatedOutput failed(int error) {
    CreatedOutput output;
    output.reason = std::strerror(error);
    return output;
}

}  // namespace

void prepare_stops() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    action.sa_mask = stop_set();
    for (int number : stop_signals) {
        struct sigaction before {};
        // nohup and the like leave a signal ignored: it stays so.
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
}

std::FILE* open_for_reading(const std::string& path, bool regular_only, bool* not_regular) {
    // Without waiting: a pipe opened for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NONBLOCK : 0));
    struct stat info {};
    if (fd < 0) {
        // A socket cannot be opened at all.
        if (regular_only && not_regular && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode))
            *not_regular = true;
        return nullptr;
    }
    bool usable = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    if (usable && regular_only && !S_ISREG(info.st_mode)) {
        usable = false;
        if (not_regular) *not_regular = true;
    }
    if (usable && regular_only) usable = ::fcntl(fd, F_SETFL, 0) == 0;
    std::FILE* file = usable ? ::fdopen(fd, "rb") : nullptr;
    if (!file) ::close(fd);
    return file;
}

CreatedOutput create_for_writing(const std::string& path, std::FILE* made_from, bool regular_only) {
    // Read, write and execute as the input grants them; what the input
    // cannot tell (it has no mode) takes the usual 0666.
    struct stat source {};
    const mode_t granted =
        made_from && ::fstat(fileno(made_from), &source) == 0 ? source.st_mode & 0777 : 0666;

    // The name the bytes will have: `path`, or the file its links lead to.
    std::string target = path;
    struct stat existing {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.c_str(), &existing) != 0) {
            // A name to be made; a longer name than the system holds, or a
            // folder on the way that cannot be searched, is told here,
            // before anything is written.
            if (errno != ENOENT) return failed(errno);
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            break;
        }
        if (links == 40) return failed(ELOOP);
        std::string leads_to(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), leads_to.data(), leads_to.size());
        if (length < 0) return failed(errno);
        if (static_cast<std::size_t>(length) == leads_to.size()) return failed(ENAMETOOLONG);
        leads_to.resize(static_cast<std::size_t>(length));
        const std::size_t slash = target.rfind('/');
        target = leads_to.front() == '/' || slash == std::string::npos ? leads_to
                                                                        : target.substr(0, slash + 1) + leads_to;
    }
    if (exists && S_ISDIR(existing.st_mode)) return failed(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        CreatedOutput output;
        if (regular_only) {
            output.not_regular = true;
            return output;
        }
        // A device or a pipe holds nothing to keep: it is written as it is.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return failed(errno);
        struct stat opened {};
        // An ordinary file put there since is not written in place.
        if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || !(output.file = ::fdopen(fd, "wb"))) {
            ::close(fd);
            return failed(EAGAIN);
        }
        return output;
    }

    const std::size_t slash = target.rfind('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return failed(EISDIR);  // "out/" names a folder
    const int folder = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failed(errno);
    if (exists) {
        // A file the program may not write stays as it is, as when it was
        // written in place: replacing it would undo its owner's protection.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            ::close(folder);
            return failed(error);
        }
        // In a folder with the sticky bit (/tmp), only the owners of a file
        // or of the folder, or root, may replace it: a rename would fail
        // after the whole conversion.
        struct stat shared {};
        const uid_t me = ::geteuid();
        if (::fstat(folder, &shared) == 0 && (shared.st_mode & S_ISVTX) && me != 0 && existing.st_uid != me &&
            shared.st_uid != me) {
            ::close(folder);
            return failed(EPERM);
        }
    }

    int fd = -1;
    std::string temporary;
    {
        const StopsHeld held;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = temporary_name_for(name, random_number());
            fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          exists ? 0600 : granted);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) {
            std::memcpy(pending_name, temporary.c_str(), temporary.size() + 1);
            pending_folder = folder;
        }
    }
    if (fd < 0) {
        const int error = errno;
        ::close(folder);
        return failed(error);
    }
    pending.folder = folder;
    pending.final_name = name;
    bool ready = true;
    if (exists) {
        // The replaced file's owner and group where the system allows it
        // (root may give the file away; an owner, a group of its own), then
        // its mode less what the input does not grant.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        ready = ::fchmod(fd, existing.st_mode & granted) == 0;
    }
    std::FILE* file = ready ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int error = errno;
        ::close(fd);
        finish_writing(nullptr, false);
        return failed(error);
    }
    pending.file = file;
    CreatedOutput output;
    output.file = file;
    return output;
}

bool written_under_temporary_name(std::FILE* output) { return output && output == pending.file; }

bool finish_writing(std::FILE* output, bool keep) {
    // A full disk may only show when the last buffered bytes are flushed.
    bool whole = true;
    if (output) {
        whole = std::fflush(output) == 0;
        if (std::fclose(output) != 0) whole = false;
    }
    if (output && output != pending.file) return keep && whole;
    const StopsHeld held;
    if (keep && whole)
        whole = ::renameat(pending.folder, pending_name, pending.folder, pending.final_name.c_str()) == 0;
    if (!(keep && whole)) ::unlinkat(pending.folder, pending_name, 0);
    pending_folder = -1;
    ::close(pending.folder);
    pending = PendingOutput{};
    return keep && whole;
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

}  // namespace marvek
