/*
 * Looks attributes up by key with a linear scan, using two helpers that the session and media
 * types share. The returned pointers lead into the scanned vector, so changing or destroying its
 * owner leaves them dangling.
 */
#include "sdp/description.hpp"

namespace rtc::sdp {

namespace {

const Attribute* firstWithKey(const std::vector<Attribute>& attributes, std::string_view key) {
    for (const auto& a : attributes)
        if (a.key == key) return &a;
    return nullptr;
}

// Matches keep the order of their lines; with no match the result is empty.
std::vector<const Attribute*> allWithKey(const std::vector<Attribute>& attributes, std::string_view key) {
    std::vector<const Attribute*> found;
    for (const auto& a : attributes)
        if (a.key == key) found.push_back(&a);
    return found;
}

}  // namespace

const Attribute* MediaSection::attribute(std::string_view key) const { return firstWithKey(attributes, key); }

std::vector<const Attribute*> MediaSection::attributesWith(std::string_view key) const {
    return allWithKey(attributes, key);
}

const Attribute* Description::attribute(std::string_view key) const { return firstWithKey(attributes, key); }

std::vector<const Attribute*> Description::attributesWith(std::string_view key) const {
    return allWithKey(attributes, key);
}

}  // namespace rtc::sdp
