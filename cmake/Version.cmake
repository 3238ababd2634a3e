# The project's version, for the version line, the user agent and the execution note.
configure_file(${CMAKE_SOURCE_DIR}/src/version_number.h.in
               ${CMAKE_BINARY_DIR}/generated/version_number.h @ONLY)

# The version line carries the source commit. It is refreshed at every build (a packager building
# from a tarball sets TOCKWELL_COMMIT instead), and the generated file only changes when the
# commit does, so an unchanged tree relinks nothing.
set(TOCKWELL_VERSION_CPP ${CMAKE_BINARY_DIR}/generated/version_commit.cpp)
add_custom_target(tockwell_version_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${TOCKWELL_VERSION_CPP}
          -DCOMMIT=${TOCKWELL_COMMIT} -P ${CMAKE_SOURCE_DIR}/cmake/WriteCommit.cmake
  BYPRODUCTS ${TOCKWELL_VERSION_CPP}
  COMMENT "Recording the source commit"
  VERBATIM)
