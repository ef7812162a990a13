// The two command forms of the programs, and when they print what: every
// text itself comes from the library (marvek/texts.hpp).
//
//   explicit form:       PROGRAM option file1 file2   (option holding e or d)
//   drag-and-drop form:  PROGRAM path.bin|path.lz ...
#pragma once

#include <string>
#include <vector>

#include <marvek/marvek.hpp>

namespace marvek {

// Runs one invocation with the arguments after the program name and returns
// the process's exit status.
template <Profile P>
int run_command_line(const std::vector<std::string>& arguments);

// The same for the program of `profile`, whose run's Session new_run makes
// (Session::of<P>: see library/CMakeLists.txt).
int run_command_line(Profile profile, Session (*new_run)(), const std::vector<std::string>& arguments);

template <Profile P>
int run_command_line(const std::vector<std::string>& arguments) {
    return run_command_line(P, &Session::of<P>, arguments);
}

}  // namespace marvek
