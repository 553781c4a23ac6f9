/*
 * Empties OpenSSL's per-thread error queue into one text, oldest error first.
 */
#include "dtls/openssl_errors.hpp"

#include <openssl/err.h>

namespace rtc::dtls {

std::string takeOpensslErrors() {
    std::string text;
    // ERR_get_error removes the entry it returns and gives 0 once the queue is empty.
    while (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        if (!text.empty()) text += "; ";
        text += reason;
    }
    return text;
}

std::string takeOpensslFailure() {
    std::string text = takeOpensslErrors();
    return text.empty() ? "unknown error" : text;
}

}  // namespace rtc::dtls
