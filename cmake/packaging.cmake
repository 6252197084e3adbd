# What an installation holds beyond the programs, and the Debian package
# (tools/package.sh runs CPack on a Linux build).

include(GNUInstallDirs)
find_program(GZIP gzip)
set(TARNWICK_MAINTAINER "Tarnwick project <tarnwick@example.org>" CACHE STRING
    "Who the packages name as their maintainer")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(TARGETS tarnwick-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages from the programs' own --help, so they never drift from the
  # flags; the hand-written sections come from man/*.h2m.
  find_program(HELP2MAN help2man)
  if(HELP2MAN AND GZIP AND NOT CMAKE_CROSSCOMPILING)
    set(_tw_man_pages)
    foreach(prog tarnwick tarnwick-sim)
      set(_page ${CMAKE_BINARY_DIR}/man/${prog}.1)
      # The simulator has no --version of its own.
      set(_version_arg)
      if(prog STREQUAL "tarnwick-sim")
        set(_version_arg --version-string=${PROJECT_VERSION})
      endif()
      add_custom_command(
        OUTPUT ${_page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --section=1 --include=${CMAKE_SOURCE_DIR}/man/${prog}.h2m
                --output=${_page} ${_version_arg}
                "${CMAKE_SOURCE_DIR}/tools/help_for_man.sh $<TARGET_FILE:${prog}>"
        COMMAND ${GZIP} -9nf ${_page}
        DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/man/${prog}.h2m ${CMAKE_SOURCE_DIR}/tools/help_for_man.sh
        COMMENT "Manual page ${prog}(1)"
        VERBATIM)
      list(APPEND _tw_man_pages ${_page}.gz)
    endforeach()
    add_custom_target(man ALL DEPENDS ${_tw_man_pages})
    install(FILES ${_tw_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: no manual pages (apt-get install help2man)")
  endif()

  if(TARNWICK_GUI STREQUAL "qt")
    # 64 px is installed with the desktop entry
    foreach(size 16 32 48 128 256)
      install(FILES src/res/icons/tarnwick-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tarnwick.png)
    endforeach()
  endif()

  install(FILES src/res/tarnwick.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)
  install(FILES src/res/tarnwick.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick-sim)
  install(FILES README.md LICENSE THIRD-PARTY-NOTICES
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A Debian package's documentation folder holds the copyright and a
  # compressed changelog.
  string(TIMESTAMP _tw_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${CMAKE_BINARY_DIR}/deb/changelog
    "tarnwick (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}; the project's history is in its git log.\n\n"
    " -- ${TARNWICK_MAINTAINER}  ${_tw_date}\n")
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE _tw_license)
  file(WRITE ${CMAKE_BINARY_DIR}/deb/copyright
    "Tarnwick\n\n${_tw_license}\nThird-party software: /usr/share/doc/tarnwick/THIRD-PARTY-NOTICES\n")
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
    COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/deb/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog
    VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.gz ${CMAKE_BINARY_DIR}/deb/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ------------------------------------------------------------------ CPack

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick project")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes firmware into a microcontroller through its serial boot loader")
# CPack indents the lines after the first itself.
set(CPACK_PACKAGE_DESCRIPTION
  "Load an Intel HEX or binary file, pick the serial port, press Update, and\nwatch the device's sectors being erased and programmed. A window for the\nbench, a command line for scripts and production lines, and a simulated\ndevice (tarnwick-sim) to try it without a board.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME "tarnwick_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies from the binaries
# Qt's own texts (the boxes' buttons, the file dialog) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
