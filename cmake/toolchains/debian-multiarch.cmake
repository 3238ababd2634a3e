# The part the Debian cross toolchain files share; they set TOCKWELL_TARGET_TRIPLET and
# TOCKWELL_TARGET_EMULATOR first.
set(CMAKE_C_COMPILER ${TOCKWELL_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOCKWELL_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOCKWELL_TARGET_TRIPLET})

# pkg-config must answer for the target: with the host's directories, FindOpenSSL takes the host's
# libcrypto without a word.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TOCKWELL_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs the target's executables (test discovery, ctest) on the build machine.
find_program(TOCKWELL_EMULATOR_PATH ${TOCKWELL_TARGET_EMULATOR})
if(TOCKWELL_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOCKWELL_EMULATOR_PATH})
endif()
