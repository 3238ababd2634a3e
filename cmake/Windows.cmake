# The windows/amd64 cross build: OpenSSL from the cross-built cache (scripts/build-openssl-mingw.sh),
# header-only Boost and nlohmann/json from the build machine's Debian packages, Boost.URL compiled
# from its sources, and one static executable that needs only system DLLs.
if(NOT TOCKWELL_OPENSSL_MINGW)
  message(FATAL_ERROR "Set TOCKWELL_OPENSSL_MINGW to the directory printed by "
                      "scripts/build-openssl-mingw.sh")
endif()

# Windows 10 APIs; no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Everything links statically.
add_link_options(-static)


set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${TOCKWELL_OPENSSL_MINGW})
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

# Only the boost and nlohmann trees of the build machine's /usr/include, so that no glibc header
# can reach the Windows build.
set(host_headers ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${host_headers})
foreach(tree boost nlohmann)
  if(NOT EXISTS ${host_headers}/${tree})
    file(CREATE_LINK /usr/include/${tree} ${host_headers}/${tree} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_library(boost_url STATIC ${CMAKE_SOURCE_DIR}/third_party/boost_url.cpp)
target_include_directories(boost_url SYSTEM PUBLIC ${host_headers})
target_compile_definitions(boost_url PUBLIC BOOST_URL_STATIC_LINK BOOST_ALL_NO_LIB)
target_compile_options(boost_url PRIVATE -w)
add_library(Boost::url ALIAS boost_url)
