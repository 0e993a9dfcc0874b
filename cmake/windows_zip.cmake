# The Windows zip (cpack in the mingw build tree): convert.exe, roomgate.exe and a README.txt with
# CR LF line ends, at the top of the archive. Only this component goes in; the build machine's
# install rules stay out of it.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
               ${CMAKE_BINARY_DIR}/windows_zip/README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS convert roomgate RUNTIME DESTINATION . COMPONENT windows_zip)
install(FILES ${CMAKE_BINARY_DIR}/windows_zip/README.txt DESTINATION . COMPONENT windows_zip)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dda-convert)
set(CPACK_PACKAGE_FILE_NAME dda-convert-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows_zip)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
