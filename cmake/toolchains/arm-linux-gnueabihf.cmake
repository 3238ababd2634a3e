# Cross build for linux/arm (armv7, hard float) with Debian's cross compiler and the :armhf
# development packages (multiarch, under /usr/lib/arm-linux-gnueabihf). Test executables run under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TOCKWELL_TARGET_TRIPLET arm-linux-gnueabihf)
set(TOCKWELL_TARGET_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
