# Packages: `make package` runs cpack in the build. On Linux it makes a Debian package that puts
# the programs in /usr/bin, their man pages in /usr/share/man/man1 and the README and the Debian
# copyright file in /usr/share/doc/dda-convert. A Windows build ships a zip (windows_zip.cmake).
set(CPACK_PACKAGE_NAME ${CONVERT_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The convert authors")
set(CPACK_PACKAGE_CONTACT "The convert authors <convert@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "migrate a forms application's dBase III data to DDA files")
set(CPACK_PACKAGE_DESCRIPTION
    "dda-convert moves a forms application's data out of its old dBase III tables
(.DBF, with .DBT memo files) into the keyed text files the application reads
today, the DDA files: common mode (dda-convert 2) gives every record key a DDA
file, data mode (dda-convert) merges each form's records into them.
dda-roomgate checks first that the disk has room for a conversion.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ runtime libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The Debian copyright file carries the licence of LICENSE, in the machine-readable format.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license}")
set(CONVERT_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" body "${license}")
string(REGEX REPLACE "\n+$" "" body "${body}")
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
set(CONVERT_LICENSE_BODY " ${body}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright.in copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${convert_doc_dir})

# A native package's changelog, in Debian's format.
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in changelog @ONLY)
convert_gzip(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${convert_doc_dir})

include(CPack)
