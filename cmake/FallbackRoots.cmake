# The root certificates built into the executable as the trust store of last resort (see
# src/net/fallback_roots.h). Defines tockwell_embed_roots(OUTPUT PEM), which generates the C++
# file that carries a PEM file's certificates, and the library tockwell_roots with the store that
# TOCKWELL_FALLBACK_ROOTS chooses.
if(TOCKWELL_STATIC)
  set(default_roots debian)
else()
  set(default_roots none)
endif()
set(TOCKWELL_FALLBACK_ROOTS ${default_roots} CACHE STRING
    "Root certificates built in for systems without a CA bundle: debian (the certificates of \
Debian's ca-certificates package; the static build's default), none, or the path of a PEM file")

function(tockwell_embed_roots output pem)
  set(depends ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedRoots.cmake)
  if(pem)
    list(APPEND depends ${pem})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPEM=${pem} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedRoots.cmake
    DEPENDS ${depends}
    VERBATIM)
endfunction()

set(roots_pem "")
if(TOCKWELL_FALLBACK_ROOTS STREQUAL "debian")
  # The package's own certificate files, in name order, so that local additions of the build
  # machine never travel and two builds give the same bytes.
  file(GLOB debian_roots CONFIGURE_DEPENDS /usr/share/ca-certificates/mozilla/*.crt)
  if(NOT debian_roots)
    message(FATAL_ERROR "TOCKWELL_FALLBACK_ROOTS=debian needs the ca-certificates package")
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${Version} ca-certificates
                  OUTPUT_VARIABLE roots_version RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(roots_version "unknown")
  endif()
  set(pem_text "")
  foreach(file IN LISTS debian_roots)
    file(READ ${file} text)
    string(APPEND pem_text "${text}")
  endforeach()
  set(roots_pem ${CMAKE_BINARY_DIR}/fallback-roots.pem)
  file(CONFIGURE OUTPUT ${roots_pem} CONTENT "${pem_text}" @ONLY)
  list(LENGTH debian_roots roots_count)
  # Where the built-in store came from, for the package's copyright file.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fallback-roots.txt @ONLY
       CONTENT "Debian ca-certificates ${roots_version}, ${roots_count} certificates\n")
  message(STATUS "Fallback trust store: Debian ca-certificates ${roots_version} "
                 "(${roots_count} certificates)")
elseif(NOT TOCKWELL_FALLBACK_ROOTS STREQUAL "none")
  get_filename_component(roots_pem ${TOCKWELL_FALLBACK_ROOTS} ABSOLUTE)
  if(NOT EXISTS ${roots_pem})
    message(FATAL_ERROR "TOCKWELL_FALLBACK_ROOTS: no file ${roots_pem}")
  endif()
  message(STATUS "Fallback trust store: ${roots_pem}")
endif()

tockwell_embed_roots(${CMAKE_BINARY_DIR}/fallback_roots.cpp "${roots_pem}")
add_library(tockwell_roots STATIC ${CMAKE_BINARY_DIR}/fallback_roots.cpp)
target_include_directories(tockwell_roots PRIVATE ${CMAKE_SOURCE_DIR}/src)
