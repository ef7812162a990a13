# Installation and release packages.
#
# Linux:   cmake --install BUILD [--prefix DIR]   programs, man pages, desktop entries
#          cpack in BUILD                          the same as a .tar.gz
# Windows: cmake --build --preset windows --target package
#          a ZIP with marvek2k.exe, marvek4k.exe and README.txt
include(GNUInstallDirs)

set(MARVEK_VERSION 1.0.0)
# The date in the manual pages' footer: when their text last changed.
set(MARVEK_MAN_DATE 2026-12-21)

# Per-program constants shown in the manual pages: the numbers come from the
# profile records, the words are the pages' own.
include(${CMAKE_CURRENT_LIST_DIR}/profiles.cmake)
foreach(profile IN ITEMS 2K 4K)
  set(MARVEK_${profile}_WINDOW ${MARVEK_${profile}_RING_SIZE})
  set(MARVEK_${profile}_LONGEST ${MARVEK_${profile}_MAX_MATCH})
  set(MARVEK_${profile}_START ${MARVEK_${profile}_START_POSITION})
  math(EXPR MARVEK_${profile}_OFFSET_BITS "8 + ${MARVEK_${profile}_OFFSET_HIGH_BITS}")
endforeach()
set(MARVEK_2K_FILL "${MARVEK_2K_FILL_BYTE} bytes")
set(MARVEK_2K_HEADER_TEXT "the size of the uncompressed file as a 32\\-bit little\\-endian number whose top bit is set as the compressed flag, so sizes stay below 2 GiB.")
set(MARVEK_2K_ENDS_EARLY_ITEM ".TP\n.IB input \" ends early: \" N \" of \" M \" bytes restored\"\nthe compressed file ends after producing N bytes, short of the size M that its header holds.")
set(MARVEK_2K_OTHER marvek4k)
set(MARVEK_4K_FILL "spaces (${MARVEK_4K_FILL_BYTE})")
set(MARVEK_4K_HEADER_TEXT "the low 16 bits of the uncompressed size, little\\-endian, followed by two 0xFF bytes, which also set the compressed flag.  The header does not hold the whole size, so a compressed file that ends early restores quietly to what it holds.")
set(MARVEK_4K_ENDS_EARLY_ITEM "")
set(MARVEK_4K_OTHER marvek2k)

if(WIN32)
  install(TARGETS marvek2k marvek4k RUNTIME DESTINATION .)
  # Windows users read it in Notepad: line ends as Windows writes them.
  configure_file(docs/windows-readme.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  install(TARGETS marvek2k marvek4k RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN ITEMS 2k 4k)
    set(PROGRAM marvek${program})
    string(TOUPPER ${PROGRAM} PROGRAM_UPPER)
    string(TOUPPER ${program} profile)
    set(MAN_DATE ${MARVEK_MAN_DATE})
    foreach(field IN ITEMS WINDOW LONGEST FILL START LENGTH_BITS OFFSET_BITS HEADER_TEXT ENDS_EARLY_ITEM OTHER)
      set(${field} "${MARVEK_${profile}_${field}}")
    endforeach()
    configure_file(man/marvek.1.in man/${PROGRAM}.1 @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${PROGRAM}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES desktop/${PROGRAM}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endforeach()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME marvek)
set(CPACK_PACKAGE_VERSION ${MARVEK_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File compressors marvek2k and marvek4k")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# The manual pages format without a warning, and the desktop entries are valid.
# Each check is registered only where its tool is installed.
if(MARVEK_TESTS AND NOT WIN32)
  find_program(MARVEK_MAN man)
  find_program(MARVEK_DESKTOP_FILE_VALIDATE desktop-file-validate)
  foreach(program IN ITEMS marvek2k marvek4k)
    if(MARVEK_MAN)
      add_test(NAME man_page_${program}
               COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_man_page.sh ${MARVEK_MAN}
                       ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1 ${program})
    endif()
    if(MARVEK_DESKTOP_FILE_VALIDATE)
      # Fails on errors, warnings and hints alike: the validator prints nothing
      # for an entry that is fine.
      add_test(NAME desktop_entry_${program}
               COMMAND sh -c "report=$(\"$0\" \"$1\" 2>&1) && [ -z \"$report\" ] || { echo \"$report\"; exit 1; }"
                       ${MARVEK_DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/${program}.desktop)
    endif()
  endforeach()
  if(NOT MARVEK_MAN)
    message(STATUS "man not found: the manual pages are not checked")
  endif()
  if(NOT MARVEK_DESKTOP_FILE_VALIDATE)
    message(STATUS "desktop-file-validate not found: the desktop entries are not checked")
  endif()
  # What `cmake --install` puts where.
  add_test(NAME install_layout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}
                   -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_install.cmake)
endif()
