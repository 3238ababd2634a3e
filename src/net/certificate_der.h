// Just enough DER to find a certificate's subject without decoding the certificate: decoding one
// with OpenSSL 3.0 costs about as much as a whole TLS handshake, and a trust store needs only the
// few certificates whose subject a verification asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tockwell::http {

// The subject Name (tag and contents) of the certificate at the start of der; bytes after the
// certificate are ignored, as OpenSSL's decoder ignores them. Nothing when der does not hold the
// outline of a certificate (a SEQUENCE of to-be-signed part, algorithm and signature whose
// to-be-signed part reaches the subject). Lengths may be BER (long forms, indefinite), as OpenSSL
// accepts them.
std::optional<std::string_view> certificateSubject(std::string_view der);

// The subject, found in the first bytes (start) of a certificate of totalSize bytes without the
// rest: its outer lengths must fit that size, and start must reach the end of the subject. Nothing
// otherwise, which leaves the question to certificateSubject on the whole certificate.
std::optional<std::string_view> certificateSubjectFromStart(std::string_view start,
                                                            std::size_t totalSize);

// A key for a DER Name such that two names OpenSSL's X509_NAME_cmp finds equal always get the same
// key: attribute values compare as Unicode text without white space and with ASCII folded to lower
// case, and the order of the attributes within one relative name does not count. Different names
// may share a key; a match is a candidate, to be confirmed by OpenSSL on the decoded certificate.
std::uint64_t nameMatchKey(std::string_view nameDer);

}  // namespace tockwell::http
