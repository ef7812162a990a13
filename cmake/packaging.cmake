# Installation and release packages.
#
# Linux:   cmake --install BUILD [--prefix DIR]   programs, man pages, desktop entries
#          cpack in BUILD                          the same as a .tar.gz
# Windows: cmake --build --preset windows --target package
#          a ZIP with marvek2k.exe, marvek4k.exe, README.txt and LICENSE.txt alone
# Every release package at once, reproducibly: .ci/release.sh
include(GNUInstallDirs)

set(MARVEK_VERSION ${PROJECT_VERSION})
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
set(MARVEK_2K_HEADER_TEXT "the size of the uncompressed file as a 32\\-bit little\\-endian number whose top bit is set as the compressed flag, so sizes stay below 2 GiB.  Bytes that a stream produces past that size (padding, a second stream joined to it) are not written, and that is no fault.")
set(MARVEK_2K_ENDS_EARLY_ITEM ".TP\n.IB input \" ends early: \" N \" of \" M \" bytes restored\"\nthe compressed file ends after producing N bytes, short of the size M that its header holds.")
set(MARVEK_2K_OTHER marvek4k)
set(MARVEK_4K_FILL "spaces (${MARVEK_4K_FILL_BYTE})")
set(MARVEK_4K_HEADER_TEXT "the low 16 bits of the uncompressed size, little\\-endian, followed by two 0xFF bytes, which also set the compressed flag.  The header does not hold the whole size: a compressed file that ends early, or runs on, restores to what it holds, and is told only when the count differs in those 16 bits.")
set(MARVEK_4K_ENDS_EARLY_ITEM ".TP\n.IB input \" does not match its header: \" N \" bytes restored, its header says \" M \" modulo 65536\"\nthe compressed file produced N bytes, whose low 16 bits differ from the M that its header holds (the file is cut, runs on, or is the other program's); the restored bytes are kept.")
set(MARVEK_4K_OTHER marvek2k)

if(WIN32)
  install(TARGETS marvek2k marvek4k RUNTIME DESTINATION . COMPONENT programs)
  # Windows users read it in Notepad: line ends as Windows writes them.
  configure_file(docs/windows-readme.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION . COMPONENT programs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  # The ZIP is for people who drop files on a program: the two programs,
  # the README and the licence, without the library's files for developers, and
  # without debug sections (the static runtime brings some along).
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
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
  # A system-wide install brings the library cache up to date
  # (cmake/ldconfig.cmake); an install under DESTDIR, for a package, does not.
  install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/ldconfig.cmake\")
if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
  marvek_ldconfig(\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
endif()")
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME marvek)
set(CPACK_PACKAGE_VERSION ${MARVEK_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File compressors marvek2k and marvek4k")
set(CPACK_PACKAGE_VENDOR "the marvek authors")
set(CPACK_PACKAGE_CONTACT "the marvek authors <authors@marvek.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(NOT WIN32)
  # The Debian package's control file, completed by .ci/release.sh with
  # what only the built files tell (dependencies, size).
  configure_file(cmake/debian/control.in debian/control.in @ONLY)
endif()
# The source package (`cmake --build BUILD --target package_source`): the
# source tree as a .tar.gz, without what builds and tools write into it (the
# folders .gitignore names).  The release's source tarball is the commit's
# files exactly, from git archive (.ci/release.sh).
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${PROJECT_SOURCE_DIR}")
# Every CPACK_ value reaches cpack as it is written here (the patterns'
# backslashes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME marvek-${MARVEK_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
    "^${source_pattern}/\\.git(/|$)"
    "^${source_pattern}/(build[^/]*|out|dist|mix|env|web/node_modules)(/|$)"
    "^${source_pattern}/[^/]*\\.whl$"
    "/__pycache__(/|$)"
    "\\.swp$")
include(CPack)
