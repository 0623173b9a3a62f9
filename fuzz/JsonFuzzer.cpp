// Feeds arbitrary bytes to the browser helper's JSON reader: it never crashes or recurses past its
// depth, and every string it reads comes back unchanged through the writer's quoting.
#include "shell/Json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckStrings(const velmora::TJsonValue &value) {
  const auto roundTrip = [](const std::string &text) {
    const auto again = velmora::ReadJson(velmora::JsonQuote(text));
    if (!again || again->Kind != velmora::TJsonValue::TKind::String || again->String != text)
      std::abort();
  };
  if (value.Kind == velmora::TJsonValue::TKind::String)
    roundTrip(value.String);
  for (const velmora::TJsonValue &item : value.Items)
    CheckStrings(item);
  for (const velmora::TJsonValue &member : value.Members) {
    roundTrip(member.Name);
    CheckStrings(member);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (const auto value = velmora::ReadJson(text))
    CheckStrings(*value);
  // Quoting any bytes gives a string the reader takes.
  if (!velmora::ReadJson(velmora::JsonQuote(text)))
    std::abort();
  return 0;
}
