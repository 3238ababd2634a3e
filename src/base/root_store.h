// Windows only: the trust anchors of the Windows ROOT certificate store, for OpenSSL.
#pragma once

#include <openssl/ssl.h>

namespace tockwell::http {

// Adds every certificate of the current user's and the machine's ROOT store to the context's
// store; certificates OpenSSL cannot read are skipped.
void loadWindowsRootStore(SSL_CTX* context);

}  // namespace tockwell::http
