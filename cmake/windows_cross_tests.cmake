# Tests of the Windows cross build: GoogleTest built in the tree from Debian's googletest source
# package, and every test program run under wine64 in a throwaway prefix of the build tree.
set(convert_googletest_source /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${convert_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_program(CONVERT_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(convert_wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
set(convert_wine_env WINEDEBUG=-all WINEPREFIX=${convert_wine_prefix})
# The prefix is made once, at the first configure (about 5 s); a run in it then takes tens of ms.
if(NOT EXISTS ${convert_wine_prefix}/.made)
  message(STATUS "Making the wine prefix ${convert_wine_prefix}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${convert_wine_env} ${CONVERT_WINE64} wineboot --init
    RESULT_VARIABLE convert_wineboot_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT convert_wineboot_result EQUAL 0)
    message(FATAL_ERROR "wineboot failed: ${convert_wineboot_result}")
  endif()
  file(TOUCH ${convert_wine_prefix}/.made)
endif()
# Also runs the test programs when gtest_discover_tests lists their cases after the build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${convert_wine_env} ${CONVERT_WINE64})
