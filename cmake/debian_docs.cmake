# What a Debian package must carry in /usr/share/doc/varnel besides the programs: the copyright
# file in Debian's machine-readable format, made from LICENSE, and a changelog in Debian's format
# (changelog.gz, as lintian asks of a package whose version has no Debian revision).
# Needs CPACK_PACKAGE_CONTACT and VARNEL_RELEASE_DATE (cmake/release_date.cmake).
include(GNUInstallDirs)
set(VARNEL_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE VARNEL_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" VARNEL_COPYRIGHT_LINE "${VARNEL_LICENSE}")
set(VARNEL_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${VARNEL_LICENSE}" "Permission is hereby granted" VARNEL_LICENSE_START)
if(VARNEL_COPYRIGHT STREQUAL "" OR VARNEL_LICENSE_START EQUAL -1)
  message(FATAL_ERROR "LICENSE is not the MIT licence with a 'Copyright (c)' line")
endif()
# The licence's text as the copyright file holds it: each line indented by one space, an empty
# line written " .".
string(SUBSTRING "${VARNEL_LICENSE}" ${VARNEL_LICENSE_START} -1 VARNEL_LICENSE_TEXT)
string(STRIP "${VARNEL_LICENSE_TEXT}" VARNEL_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" VARNEL_LICENSE_TEXT "${VARNEL_LICENSE_TEXT}")
string(REPLACE "\n" "\n " VARNEL_LICENSE_TEXT " ${VARNEL_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${VARNEL_DEBIAN_DIR}/copyright
               @ONLY)

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${VARNEL_DEBIAN_DIR}/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${VARNEL_DEBIAN_DIR}/changelog.gz
  COMMAND gzip -9nkf ${VARNEL_DEBIAN_DIR}/changelog
  DEPENDS ${VARNEL_DEBIAN_DIR}/changelog
  COMMENT "Debian changelog"
  VERBATIM)
add_custom_target(varnel-debian-changelog ALL DEPENDS ${VARNEL_DEBIAN_DIR}/changelog.gz)

install(FILES ${VARNEL_DEBIAN_DIR}/copyright ${VARNEL_DEBIAN_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel)
