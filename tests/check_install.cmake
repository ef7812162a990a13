# Installs the build in BUILD_DIR into PREFIX and checks that every file a
# user needs is in its place; then uninstalls it and checks that what was
# there before stays (a file of the user's, a folder that was empty) and
# that nothing else is left.
file(REMOVE_RECURSE ${PREFIX})
file(MAKE_DIRECTORY ${PREFIX}/bin ${PREFIX}/share/man)
file(WRITE ${PREFIX}/bin/own-tool "a user's own file\n")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file IN ITEMS bin/marvek2k bin/marvek4k
                      share/man/man1/marvek2k.1 share/man/man1/marvek4k.1
                      share/applications/marvek2k.desktop share/applications/marvek4k.desktop
                      include/marvek/marvek.h include/marvek/marvek.hpp include/marvek/version.h
                      lib/libmarvek.a lib/libmarvek.so lib/libmarvek.so.1 lib/pkgconfig/marvek.pc
                      lib/cmake/marvek/marvekConfig.cmake)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the uninstall target failed: ${status}")
endif()
file(GLOB_RECURSE left RELATIVE ${PREFIX} LIST_DIRECTORIES true ${PREFIX}/*)
list(SORT left)
if(NOT left STREQUAL "bin;bin/own-tool;share;share/man")
  message(FATAL_ERROR "after uninstalling, ${PREFIX} holds: ${left}")
endif()
file(REMOVE_RECURSE ${PREFIX})
