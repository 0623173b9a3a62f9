#pragma once

#include <optional>
#include <string>

namespace velmora {

// The address Add URL downloads for the typed text: "http://" is put in front of a text without
// "://"; nothing for a text that is no address of a protocol this program downloads (a mail
// link such as "mailto:a@b" is ignored without a word, not read as a user at a host).
std::optional<std::string> AddUrlAddress(const std::string &typed);

} // namespace velmora
