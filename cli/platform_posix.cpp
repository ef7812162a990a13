#include <sys/stat.h>

#include "platform.hpp"

namespace marvek {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}

std::FILE* open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* create_for_writing(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::optional<std::uint64_t> query_file_size(const std::string& path, std::FILE* opened) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 || (opened && ::fstat(fileno(opened), &info) == 0))
        return static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace marvek
