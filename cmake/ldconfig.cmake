# The library cache after a change in a system folder: the dynamic loader
# finds libmarvek.so.1 in /usr/lib or /usr/local/lib (and their
# architecture folders) only once ldconfig has listed it.  Other folders
# (a prefix in the home folder, a staging folder under DESTDIR) are not the
# cache's business: LD_LIBRARY_PATH or an rpath finds the library there.
function(marvek_ldconfig library_folder)
  if(NOT library_folder MATCHES "^/usr/(local/)?lib(/|$)")
    return()
  endif()
  find_program(marvek_ldconfig_program NAMES ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  if(marvek_ldconfig_program)
    execute_process(COMMAND ${marvek_ldconfig_program} RESULT_VARIABLE status ERROR_VARIABLE error)
  else()
    set(status "not found")
  endif()
  if(status EQUAL 0)
    message(STATUS "Ran ldconfig for ${library_folder}")
  else()
    message(WARNING "ldconfig failed (${status} ${error}): run `sudo ldconfig` so that programs find libmarvek.so.1")
  endif()
endfunction()
