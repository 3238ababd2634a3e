// The trust store of the HTTPS client: OpenSSL's default verify paths (SSL_CERT_FILE or the
// default CA file, SSL_CERT_DIR or the default hashed directory), where the default file is
// missing the platform's own store (Windows) or the first well-known CA bundle of other systems'
// layouts, and only where there is no store at all the built-in roots.
//
// A CA file is not loaded up front: OpenSSL 3.0 spends about as long decoding a system bundle as a
// whole handshake takes. It is indexed by subject instead, and OpenSSL's verification, which asks
// the store for the certificates of a given subject, gets those decoded when it asks.
#pragma once

#include <openssl/ssl.h>

namespace tockwell::http {

// Sets up the certificate store of a new context. False only when OpenSSL cannot add its lookups.
bool installTrustStore(SSL_CTX* context);

}  // namespace tockwell::http
