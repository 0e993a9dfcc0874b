# What `make install`, `cmake --install` and the packages install.
#
# The build tree keeps the names `convert` and `roomgate`, which an installation's batch files call
# in its data directory; installed on PATH they are `dda-convert` and `dda-roomgate`, since Debian
# has a `convert` of its own (ImageMagick's). install(TARGETS) cannot rename, so the programs are
# installed as files under their new names and stripped here when the install asks for it
# (`cmake --install --strip`, CPack's CPACK_STRIP_FILES), of the .comment and .note sections too,
# as Debian's dh_strip does. A Windows build ships its zip instead (windows_zip.cmake), with the
# plain names its users run in the data directory.
set(CONVERT_PACKAGE_NAME dda-convert)
set(convert_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CONVERT_PACKAGE_NAME})

foreach(program convert roomgate)
  set(installed_name dda-${program})
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${installed_name})
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${installed_name}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
endforeach()

install(FILES packaging/README.user.md DESTINATION ${convert_doc_dir} RENAME README.md)
install(FILES schema/report.schema.json DESTINATION ${convert_doc_dir})
