# The Debian package, built by cpack in the static build (scripts/package-deb.sh):
# tockwell_<version>_<architecture>.deb with what cmake/Install.cmake installs, below /usr.
#
# The package declares no dependencies because the executable is fully static; a dynamically
# linked build would need its libraries declared, so only the static build gets a package.
if(NOT TOCKWELL_STATIC)
  return()
endif()

set(TOCKWELL_DEB_MAINTAINER "TockWell Packaging <packages@tockwell.io>" CACHE STRING
    "Maintainer field of the Debian package")
set(TOCKWELL_CA_CERTIFICATES_VERSION "" CACHE STRING
    "Version of Debian's ca-certificates built into the executable as its fallback root store; \
empty when none is")

# The architecture is the target's, read from the compiler's multiarch triplet: cpack would
# otherwise ask dpkg, which names the build machine's.
set(triplet "${CMAKE_CXX_LIBRARY_ARCHITECTURE}")
if(triplet STREQUAL "")
  set(triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(deb_architectures x86_64-linux-gnu=amd64 aarch64-linux-gnu=arm64 arm-linux-gnueabihf=armhf)
set(TOCKWELL_DEB_ARCHITECTURE "")
foreach(pair ${deb_architectures})
  if(pair MATCHES "^${triplet}=(.+)$")
    set(TOCKWELL_DEB_ARCHITECTURE ${CMAKE_MATCH_1})
  endif()
endforeach()
if(TOCKWELL_DEB_ARCHITECTURE STREQUAL "")
  message(FATAL_ERROR "no Debian architecture is known for the target '${triplet}'")
endif()

# The files Debian asks of every package: the copyright (the executable's own licence and those of
# the libraries linked into it), the changelog, and the override of the one lintian tag that is
# intended.
set(TOCKWELL_CA_CERTIFICATES_COPYRIGHT "")
if(NOT TOCKWELL_CA_CERTIFICATES_VERSION STREQUAL "")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/copyright-ca-certificates.in ca_paragraphs)
  string(CONFIGURE "${ca_paragraphs}" TOCKWELL_CA_CERTIFICATES_COPYRIGHT @ONLY)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
               ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
set(changelog_gz ${CMAKE_BINARY_DIR}/debian/changelog.gz)
tockwell_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${changelog_gz})
add_custom_target(tockwell_deb_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tockwell)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tockwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR TockWell)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "client for the TockWell monitoring service for scheduled jobs")
set(CPACK_PACKAGE_DESCRIPTION
    "tockwell wraps cron jobs, systemd timers and Kubernetes CronJobs with
heartbeat check-ins: it reports the start and the completion of a job, with
its exit code and the last 16 KiB of its output, to the monitor's secret
ping URL, and never stands in the way of the job.

It also installs such jobs under cron, systemd user timers or Kubernetes
(through kubectl), appends event messages to recorded runs, and manages
status pages and planned maintenance. The executable is fully static.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TOCKWELL_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOCKWELL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tockwell.io)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cron)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS kubectl)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The control files get the permission bits Debian expects.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
