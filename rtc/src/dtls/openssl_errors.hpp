#pragma once

#include <string>

namespace rtc::dtls {

// Takes every error from this thread's OpenSSL queue, joined by "; "; empty when none.
std::string takeOpensslErrors();

}  // namespace rtc::dtls
