# `cmake --build BUILD --target uninstall` takes back the latest
# `cmake --install BUILD` (cmake/uninstall.cmake).  Included before the
# first install rule, so that the folders an install creates are noted
# before anything is written into them.
if(WIN32)
  set(marvek_install_destinations . ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_INCLUDEDIR}/marvek
      ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_LIBDIR}/cmake/marvek)
else()
  set(marvek_install_destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_INCLUDEDIR}/marvek
      ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_LIBDIR}/cmake/marvek
      ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/applications)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_folders.cmake.in install_folders.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install_folders.cmake)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  VERBATIM)
