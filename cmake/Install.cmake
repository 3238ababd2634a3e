# What `cmake --install` puts where, below the install prefix: the program, its manual page, the
# completions for bash, zsh and fish, and the README. The Debian package holds these and the
# Debian files that cmake/Package.cmake adds.
include(GNUInstallDirs)

# Compressed at maximum level without a name or time stamp in the header, as Debian asks, so that
# the same page always gives the same bytes.
function(tockwell_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

# The page names the project's version (configure_file puts it in).
set(TOCKWELL_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/tockwell.1)
set(TOCKWELL_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/doc/tockwell.1.gz)
configure_file(${PROJECT_SOURCE_DIR}/doc/tockwell.1.in ${TOCKWELL_MAN_PAGE} @ONLY)
tockwell_gzip(${TOCKWELL_MAN_PAGE} ${TOCKWELL_MAN_PAGE_GZ})
add_custom_target(tockwell_man_page ALL DEPENDS ${TOCKWELL_MAN_PAGE_GZ})

install(TARGETS tockwell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TOCKWELL_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tockwell.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tockwell)
# zsh looks in share/zsh/vendor-completions under /usr (where the Debian package puts it), and in
# share/zsh/site-functions under any other prefix (/usr/local above all). The prefix is known only
# when installing: `cmake --install --prefix` may give another than the configured one.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr$\")
    set(tockwell_zsh_dir vendor-completions)
  else()
    set(tockwell_zsh_dir site-functions)
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/completions/_tockwell\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${tockwell_zsh_dir}\")
")
install(FILES ${PROJECT_SOURCE_DIR}/completions/tockwell.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/doc/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
