#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One value of a JSON text as the small bounded reader gives it. It lives this low so the fuzz
// build, which stops below the integration library, reaches it.
struct TJsonValue {
  enum class TKind { Null, Bool, Number, String, Array, Object };
  TKind Kind = TKind::Null;
  bool Bool = false;
  double Number = 0;
  std::string String; // UTF-8
  std::vector<TJsonValue> Items;
  // An object's members in the order written, each with its Name (unique among them).
  std::vector<TJsonValue> Members;
  std::string Name;

  // The member of an object by name; nullptr when absent or this is no object.
  const TJsonValue *Member(std::string_view name) const;
  // The member's text when it is a string, else nullptr.
  const std::string *StringMember(std::string_view name) const;
};

struct TJsonLimits {
  std::size_t MaxBytes = std::size_t{64} * 1024;
  int MaxDepth = 16;
  std::size_t MaxValues = 4096; // every value counts, also those inside arrays and objects
};

// Reads one JSON value (RFC 8259) with nothing but white space around it. Anything else, a text
// over the limits, a duplicate member name, a lone surrogate, bytes that are no UTF-8 or a raw
// control character in a string gives nullopt: the reader never throws and never recurses deeper than
// MaxDepth.
std::optional<TJsonValue> ReadJson(std::string_view text, const TJsonLimits &limits = {});

// A JSON string literal of the text: quotes, backslashes and control characters escaped, bytes
// that are no valid UTF-8 replaced by U+FFFD, so the result is always valid JSON.
std::string JsonQuote(std::string_view text);

} // namespace velmora
