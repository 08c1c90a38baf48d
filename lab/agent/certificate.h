// The operator's DTLS certificate against its offer. webrtcbin completes
// DTLS with any certificate and only hands the peer's over (PEM); the offer's
// a=fingerprint, which the signed context binds, is what it must hash to.
#pragma once

#include <optional>
#include <string>

#include "encoding.h"

namespace agent {

// SHA-256 of the DER of the first certificate in `pem`, or std::nullopt when it holds none.
std::optional<lab::Bytes> certificate_sha256(const std::string& pem);

// Whether the certificate in `pem` is the one `offer` names (its a=fingerprint
// lines, session or media level, all agreeing); otherwise false with the reason.
bool certificate_matches(const std::string& pem, const std::string& offer, std::string& why);

}  // namespace agent
