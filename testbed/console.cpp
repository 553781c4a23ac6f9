/*
 * Sends bytes to standard output through writeAll; println joins text and newline first, so both
 * go in one call.
 */
#include "testbed/console.hpp"

#include <unistd.h>

#include <string>

#include "testbed/write_all.hpp"

namespace testbed::console {

void write(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }

void println(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    write(line);
}

}  // namespace testbed::console
