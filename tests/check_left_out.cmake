# Configures the project in BUILD_DIR without Python's headers (a Python
# that names an include folder holding no Python.h) and with an Emscripten
# that is not there: both are left out with one line each, the configure
# succeeds, and `--target web` fails and says why.
file(REMOVE_RECURSE ${BUILD_DIR})
file(MAKE_DIRECTORY ${BUILD_DIR})
set(fake_python ${BUILD_DIR}/python-without-headers)
file(WRITE ${fake_python} "#!/bin/sh\necho ${BUILD_DIR}/no-headers\n")
file(CHMOD ${fake_python} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DMARVEK_BUILD_TESTS=OFF
                        -DPython_EXECUTABLE=${fake_python} -DMARVEK_EMCC=${BUILD_DIR}/no-such-em++
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure failed (${status}):\n${output}${errors}")
endif()
foreach(line IN ITEMS "Python's headers not found for ${fake_python}: the Python module is left out"
                      "The web page is left out: it needs Emscripten, Node.js and npm, and Emscripten not found")
  string(FIND "${output}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the configure did not say: ${line}\n${output}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target web
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(FIND "${output}${errors}" "Emscripten not found" at)
if(status EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "--target web without Emscripten: status ${status}\n${output}${errors}")
endif()
file(REMOVE_RECURSE ${BUILD_DIR})
