#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The file name a Content-Disposition value gives, decoded to UTF-8 but not yet made safe: the
// extended "filename*=charset'lang'%XX" form (UTF-8 or ISO-8859-1) wins over "filename=", whose
// value may be a token, a quoted string or, as some servers send it, bare text up to the next ";"
// (its "%XX" escapes are decoded when they make valid UTF-8). None when no name is given.
std::optional<std::string> ContentDispositionFileName(std::string_view value);

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

} // namespace velmora
