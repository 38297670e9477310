# The Windows package, q7340romupdate-<version>-win64.zip, or -win32.zip from
# the 32-bit build (CPack ZIP; `make windows` makes both): the program, the
# README, the licence where the tree has one, the manual page and the Windows
# page rendered to HTML, and sim\ with the simulator's DLL and its wrapper
# (installed by sim/).
install(TARGETS q7340romupdate RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()

# mandoc renders HTML; groff does where Debian's full groff is installed.
find_program(Q7_MANDOC mandoc)
find_program(Q7_GROFF groff)
if(Q7_MANDOC)
  set(render ${Q7_MANDOC} -Thtml)
elseif(Q7_GROFF)
  set(render ${Q7_GROFF} -man -Thtml)
else()
  message(FATAL_ERROR "The Windows package renders the manual page with mandoc or groff: "
                      "install the Debian package mandoc")
endif()
# The manual page, and the page that says what is particular to Windows.
foreach(page q7340romupdate q7340romupdate-windows)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  set(manual_html ${PROJECT_BINARY_DIR}/man/${page}.html)
  add_custom_command(
    OUTPUT ${manual_html}
    COMMAND sh -c "\"$0\" \"$@\" > ${manual_html}" ${render} ${PROJECT_BINARY_DIR}/man/${page}.1
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1.in
    COMMENT "Rendering the manual page ${page} to HTML"
    VERBATIM)
  add_custom_target(q7_manual_html_${page} ALL DEPENDS ${manual_html})
  install(FILES ${manual_html} DESTINATION .)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
else()
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
