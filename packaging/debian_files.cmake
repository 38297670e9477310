# CPack pre-build script: brings the staged tree to what Debian wants.
# Compresses the files of CPACK_Q7_COMPRESS without a time stamp, and strips
# the binaries as dh_strip does: programs of their symbols and the .comment
# and .note sections, shared libraries of what they do not need to link
# (paths relative to the install prefix).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(relative ${CPACK_Q7_COMPRESS})
  execute_process(COMMAND gzip -9nf "${root}/${relative}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "debian_files: could not compress ${root}/${relative}")
  endif()
endforeach()
foreach(kind PROGRAMS LIBRARIES)
  set(options --remove-section=.comment --remove-section=.note)
  if(kind STREQUAL "LIBRARIES")
    list(APPEND options --strip-unneeded)
  endif()
  foreach(relative ${CPACK_Q7_STRIP_${kind}})
    execute_process(COMMAND "${CPACK_Q7_STRIP}" ${options} "${root}/${relative}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "debian_files: could not strip ${root}/${relative}")
    endif()
  endforeach()
endforeach()
