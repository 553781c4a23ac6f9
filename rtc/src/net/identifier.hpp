#pragma once

#include <compare>

namespace rtc::net {

// A number that names one kind of thing, kept apart from the other numbers of its
// width: only an explicit construction makes one, and it compares only with its kind.
template <typename Kind, typename Number>
struct Identifier {
    constexpr explicit Identifier(Number number) : value(number) {}
    auto operator<=>(const Identifier&) const = default;

    Number value;
};

}  // namespace rtc::net
