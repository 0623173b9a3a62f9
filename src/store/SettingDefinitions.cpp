#include "store/SettingDefinitions.h"

#include <algorithm>
#include <charconv>

namespace velmora {

int32_t ClampSetting(const TIntegerSetting &setting, int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, setting.Minimum, setting.Maximum));
}

int32_t ReadSetting(const TSettingsStore &settings, const TIntegerSetting &setting) {
  if (!setting.StoredAsText)
    return ClampSetting(setting, settings.ReadInteger(setting.Section, setting.Name, setting.Default));
  const auto value = ParseDigits(settings.ReadString(setting.Section, setting.Name, ""));
  return value ? ClampSetting(setting, *value) : setting.Default;
}

std::optional<int64_t> ParseDigits(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Any number too long for 64 bits is beyond every range; it counts as the largest.
  int64_t value = INT64_MAX;
  if (text.size() <= 18)
    std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void WriteSetting(TSettingsBatch &batch, const TIntegerSetting &setting, int32_t value) {
  if (setting.StoredAsText)
    batch.WriteString(setting.Section, setting.Name, std::to_string(value));
  else
    batch.WriteInteger(setting.Section, setting.Name, value);
}

bool ReadSetting(const TSettingsStore &settings, const TBoolSetting &setting) {
  return settings.ReadBool(setting.Section, setting.Name, setting.Default);
}

std::string ReadSetting(const TSettingsStore &settings, const TStringSetting &setting) {
  return settings.ReadString(setting.Section, setting.Name, setting.Default);
}

std::string ReadSetting(const TSettingsStore &settings, const TStringSetting &setting,
                        std::string_view fallback) {
  return settings.ReadString(setting.Section, setting.Name, fallback);
}

} // namespace velmora
