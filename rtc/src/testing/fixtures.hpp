#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace rtc::testing {

// A file of tests/data, byte for byte (session descriptions keep their CRLF).
inline std::string fixture(const std::string& path) {
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace rtc::testing
