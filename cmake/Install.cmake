# What `cmake --install` puts where, below the install prefix: the program, its manual page, the
# completions for bash, zsh and fish, and the README. The Debian package holds exactly these.
include(GNUInstallDirs)

install(TARGETS tockwell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tockwell.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tockwell.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tockwell)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_tockwell
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tockwell.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/doc/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
