/*
 * Feeds the fuzzer's bytes to wellFormedRecords and ignores the result.
 */
#include <cstddef>
#include <cstdint>

#include "dtls/record_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtc::dtls::wellFormedRecords({data, size});
    return 0;
}
