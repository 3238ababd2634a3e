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
