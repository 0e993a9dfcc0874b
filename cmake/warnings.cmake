# Warnings for the project's own targets: link convert_warnings PRIVATE.
add_library(convert_warnings INTERFACE)
if(MSVC)
  target_compile_options(convert_warnings INTERFACE /W4 /permissive-)
  if(CONVERT_WERROR)
    target_compile_options(convert_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(convert_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor)
  if(CONVERT_WERROR)
    target_compile_options(convert_warnings INTERFACE -Werror)
  endif()
endif()

# convert_test(NAME SOURCES... LIBS ...): one test binary per subsystem, each case a ctest entry.
function(convert_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} testsupport GTest::gtest GTest::gtest_main
                        convert_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
