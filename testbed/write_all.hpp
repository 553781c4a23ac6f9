#pragma once

#include <string_view>

namespace testbed {

// write(2) until every byte is out, retrying interrupted and partial writes; gives up
// silently on any other failure.
void writeAll(int fd, std::string_view bytes);

}  // namespace testbed
