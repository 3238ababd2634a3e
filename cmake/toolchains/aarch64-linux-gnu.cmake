# Cross build for linux/arm64 with Debian's cross compiler and the :arm64 development packages
# (multiarch, under /usr/lib/aarch64-linux-gnu). Test executables run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOCKWELL_TARGET_TRIPLET aarch64-linux-gnu)
set(TOCKWELL_TARGET_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
