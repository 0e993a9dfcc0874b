# convert_gzip(TARGET FILE... ): FILE.gz beside each FILE (a file of the build tree), made with
# gzip -9n as Debian installs its man pages and changelogs: -n keeps the name and time out of the
# header, so that the same text gives the same bytes. TARGET, built by default, makes them.
find_program(CONVERT_GZIP gzip REQUIRED)

function(convert_gzip target)
  set(outputs)
  foreach(file ${ARGN})
    add_custom_command(
      OUTPUT ${file}.gz
      COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$2.gz\"" gzip ${CONVERT_GZIP} ${file}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND outputs ${file}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
