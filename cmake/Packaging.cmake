# What a Linux system expects beside the library and the tool: the manual page, shell completion and the licence,
# and the Debian package made from the install tree by `cpack -G DEB`.
configure_file(${CMAKE_SOURCE_DIR}/doc/duzaviv.1 ${CMAKE_BINARY_DIR}/doc/duzaviv.1 @ONLY)
# Manual pages are installed compressed, without a time stamp in the gzip header so that builds are reproducible.
find_program(DUZAVIV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/duzaviv.1.gz
  COMMAND ${DUZAVIV_GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/duzaviv.1 > ${CMAKE_BINARY_DIR}/doc/duzaviv.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/duzaviv.1 VERBATIM)
add_custom_target(duzaviv_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/duzaviv.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/duzaviv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence as Debian's machine-readable copyright file, in the folder named after the package.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE duzaviv_licence)
string(REGEX REPLACE "\n\n" "\n.\n" duzaviv_licence "${duzaviv_licence}")
string(REGEX REPLACE "\n" "\n " duzaviv_licence "${duzaviv_licence}")
string(REGEX REPLACE "\n $" "\n" duzaviv_licence "${duzaviv_licence}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: duzAviv\n\n"
  "Files: *\n"
  "Copyright: 2026 the duzAviv developers\n"
  "License: Expat\n ${duzaviv_licence}")
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/duzaviv)
install(FILES ${CMAKE_SOURCE_DIR}/doc/duzaviv.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME duzaviv)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duzaviv)
set(CPACK_PACKAGE_VENDOR "the duzAviv developers")
set(CPACK_PACKAGE_CONTACT "the duzAviv developers <duzaviv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raw Ethernet frames on one adapter, beside the system's TCP/IP stack")
set(CPACK_PACKAGE_DESCRIPTION "duzAviv is a C++ library and the command-line tool duzaviv for programs that put raw \
Ethernet frames on one chosen adapter and take frames off it beside the system's own TCP/IP stack: a packet codec, a \
connection to the ZolrNdisuio protocol driver that the library installs for its first user and removes after its \
last, and a layer-2 ping. The package holds the library, its headers, CMake and pkg-config files, the tool, the \
driver package, the manual page and bash completion.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/duzAviv/duzAviv")
# The libraries the library and the tool link, as dpkg-shlibdeps finds them; the package's own library is skipped.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/duzAviv)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, tshark")
include(CPack)
