# Installs the build in BUILD_DIR into PREFIX, builds examples/ against the
# installed package as another project would, and checks that the example
# writes the same bytes as the program for the shipped sample.
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-example)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file IN ITEMS include/marvek/marvek.hpp lib/cmake/marvek/marvekConfig.cmake)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${PREFIX}-example
                        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX}
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the example failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${PREFIX}-example
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the example failed:\n${log}")
endif()
foreach(profile IN ITEMS 2k 4k)
  execute_process(COMMAND ${PREFIX}-example/pack ${profile}
                  INPUT_FILE ${SOURCE_DIR}/samples/sample.bin OUTPUT_FILE ${PREFIX}-example/by-example.lz
                  ERROR_QUIET RESULT_VARIABLE status)
  execute_process(COMMAND ${PROGRAM_DIR}/marvek${profile} e ${SOURCE_DIR}/samples/sample.bin
                          ${PREFIX}-example/by-program.lz
                  INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE program_status)
  if(NOT status EQUAL 0 OR NOT program_status EQUAL 0)
    message(FATAL_ERROR "marvek${profile}: example ended with ${status}, program with ${program_status}")
  endif()
  file(SHA256 ${PREFIX}-example/by-example.lz by_example)
  file(SHA256 ${PREFIX}-example/by-program.lz by_program)
  if(NOT by_example STREQUAL by_program)
    message(FATAL_ERROR "marvek${profile}: the example's bytes differ from the program's")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-example)
