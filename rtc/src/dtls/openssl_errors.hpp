#pragma once

#include <string>

namespace rtc::dtls {

// Takes every error from this thread's OpenSSL queue, joined by "; "; empty when none.
std::string takeOpensslErrors();

// The same for a call known to have failed: "unknown error" when OpenSSL queued none.
std::string takeOpensslFailure();

}  // namespace rtc::dtls
