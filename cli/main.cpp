// Entry point of both programs; the build chooses the profile through
// MARVEK_PROFILE (profile_2k for marvek2k, profile_4k for marvek4k).
#include "commands.hpp"
#include "platform.hpp"

#ifndef MARVEK_PROFILE
#error "MARVEK_PROFILE must name the codec profile of this program"
#endif

int main(int argc, char** argv) {
    // Without a safe console nothing is opened: a file could receive the
    // program's text in the middle of its bytes.
    if (!marvek::prepare_console()) return 1;
    marvek::prepare_stops();
    return marvek::run_command_line<marvek::Profile::MARVEK_PROFILE>(marvek::command_line_arguments(argc, argv));
}
