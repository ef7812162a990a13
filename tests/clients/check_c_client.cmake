# Installs the build in BUILD_DIR into PREFIX and builds the C client
# against the installed package twice, as C99 with -Wall -Wextra -Werror:
# with the flags `pkg-config marvek` gives (PKG_CONFIG names the program),
# and as a CMake project that links marvek::shared.  Both then run on the
# cases in CASES.
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-cmake)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  message(STATUS "${what}: ${out}")
endfunction()

# pkg-config, from the installed .pc file alone (where PKG_CONFIG names it).
if(PKG_CONFIG)
  file(GLOB_RECURSE pc_file ${PREFIX}/*/marvek.pc)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs marvek OUTPUT_VARIABLE flags RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find marvek in ${pc_dir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  set(client ${PREFIX}/client-pkg-config)
  run("cc with pkg-config" ${CC} -std=c99 -Wall -Wextra -Werror ${SOURCE_DIR}/tests/clients/client.c ${flags}
      ${link_flags} -o ${client})
  string(REGEX MATCH "-L[^ ;]*" libdir "${flags}")
  string(SUBSTRING "${libdir}" 2 -1 libdir)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run("the client built with pkg-config" ${client} ${CASES})
  unset(ENV{LD_LIBRARY_PATH})
endif()

# CMake: find_package(marvek) and marvek::shared.
run("configuring the CMake client" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/clients -B ${PREFIX}-cmake
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("building the CMake client" ${CMAKE_COMMAND} --build ${PREFIX}-cmake)
run("the client built with CMake" ${PREFIX}-cmake/client ${CASES})
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-cmake)
