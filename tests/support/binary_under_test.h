// The tockwell executable that black-box tests start: the one of this build, or the one named by
// the environment variable TOCKWELL_TEST_BINARY (a cross-built static client that runs under a
// user-mode emulator, say). TOCKWELL_BINARY gives its path as a C string.
#pragma once

namespace tockwell::testing {

const char* binaryUnderTest();

}  // namespace tockwell::testing

#define TOCKWELL_BINARY (::tockwell::testing::binaryUnderTest())
