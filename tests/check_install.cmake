# Installs the build in BUILD_DIR into PREFIX and checks that every file a
# user needs is in its place.
file(REMOVE_RECURSE ${PREFIX})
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
file(REMOVE_RECURSE ${PREFIX})
