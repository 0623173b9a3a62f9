#include "store/Registry.h"

#include "shell/ReportError.h"

#include <bit>
#include <cstring>

namespace velmora {

using platform::SettingType;
using platform::SettingValue;

namespace {

constexpr std::string_view kPathValue = "Path";
constexpr std::string_view kDllPathValue = "DllPath";

std::string LittleEndianBytes(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  std::string bytes(8, '\0');
  for (char &byte : bytes) {
    byte = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return bytes;
}

double DoubleFromLittleEndian(const std::string &bytes) {
  uint64_t bits = 0;
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte)
    bits = (bits << 8) | static_cast<uint8_t>(*byte);
  return std::bit_cast<double>(bits);
}

// host[:port] of a proxy variable such as "http://user:pass@proxy:3128/": the scheme, the user
// information and the path are dropped. Nothing for a text holding blanks or control characters,
// which no proxy address has.
std::string ProxyHostPort(std::string_view text) {
  const auto scheme = text.find("://");
  if (scheme != std::string_view::npos)
    text.remove_prefix(scheme + 3);
  text = text.substr(0, text.find_first_of("/?#"));
  const auto at = text.rfind('@');
  if (at != std::string_view::npos)
    text.remove_prefix(at + 1);
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == ';' || c == '=')
      return {};
  }
  return std::string(text);
}

std::string ProxyOf(const platform::Environment &environment, const char *lower, const char *upper) {
  const auto value = platform::FirstSet(environment, {lower, upper});
  return value ? ProxyHostPort(*value) : std::string();
}

} // namespace

std::string ReadProxySettings(const platform::Environment &environment) {
  return Guarded("function ReadProxySettings: string", [&] {
    std::string http = ProxyOf(environment, "http_proxy", "HTTP_PROXY");
    const std::string ftp = ProxyOf(environment, "ftp_proxy", "FTP_PROXY");
    if (http == ftp)
      return http;
    std::string entries;
    if (!http.empty())
      entries = "http=" + http;
    if (!ftp.empty())
      entries += (entries.empty() ? "ftp=" : ";ftp=") + ftp;
    return entries;
  });
}

bool UseProxySettings(const platform::Environment &environment) {
  return Guarded("function UseProxySettings: boolean",
                 [&] { return !ReadProxySettings(environment).empty(); });
}

bool TSettingsStore::ReadBool(std::string_view Section, std::string_view Keyname, bool Value) const {
  return Guarded(
      "function ReadBool(Section, Keyname: String; Value: boolean): boolean",
      [&] {
        const auto stored = database_.read(Section, Keyname);
        if (!stored || stored->type != SettingType::stDword)
          return Value;
        return stored->dword != 0;
      },
      Value);
}

void TSettingsStore::WriteBool(std::string_view Section, std::string_view Keyname, bool Value) {
  GuardedVoid("procedure WriteBool(Section, Keyname: String; Value: boolean)",
              [&] { database_.write(Section, Keyname, SettingValue::Dword(Value ? 1 : 0)); });
}

int32_t TSettingsStore::ReadInteger(std::string_view Section, std::string_view Keyname, int32_t Value) const {
  return Guarded(
      "function ReadInteger(Section, Keyname: String; Value: integer): integer",
      [&] {
        const auto stored = database_.read(Section, Keyname);
        if (!stored || stored->type != SettingType::stDword)
          return Value;
        return static_cast<int32_t>(stored->dword);
      },
      Value);
}

void TSettingsStore::WriteInteger(std::string_view Section, std::string_view Keyname, int32_t Value) {
  GuardedVoid("procedure WriteInteger(Section, Keyname: String; Value: integer)",
              [&] { database_.write(Section, Keyname, SettingValue::Dword(static_cast<uint32_t>(Value))); });
}

std::string TSettingsStore::ReadString(std::string_view Section, std::string_view Keyname,
                                       std::string_view Value) const {
  return Guarded(
      "function ReadString(Section, Keyname: String; Value: string): string",
      [&] {
        const auto stored = database_.read(Section, Keyname);
        if (!stored || (stored->type != SettingType::stSz && stored->type != SettingType::stExpandSz))
          return std::string(Value);
        // Stored text ends at its first NUL, as a registry string does.
        std::string text = stored->data.substr(0, stored->data.find('\0'));
        return text.empty() ? std::string(Value) : text;
      },
      std::string(Value));
}

void TSettingsStore::WriteString(std::string_view Section, std::string_view Keyname, std::string_view Value) {
  GuardedVoid("procedure WriteString(Section, Keyname: String; Value: string)",
              [&] { database_.write(Section, Keyname, SettingValue::Sz(std::string(Value))); });
}

double TSettingsStore::ReadDateTime(std::string_view Section, std::string_view Keyname, double Value) const {
  return Guarded(
      "function ReadDateTime(Section, Keyname: String; Value: TDateTime): TDateTime",
      [&] {
        const auto stored = database_.read(Section, Keyname);
        if (!stored || stored->type != SettingType::stBinary || stored->data.size() != 8)
          return Value;
        return DoubleFromLittleEndian(stored->data);
      },
      Value);
}

void TSettingsStore::WriteDateTime(std::string_view Section, std::string_view Keyname, double Value) {
  GuardedVoid("procedure WriteDateTime(Section, Keyname: String; Value: TDateTime)",
              [&] { database_.write(Section, Keyname, SettingValue::Binary(LittleEndianBytes(Value))); });
}

void TSettingsBatch::WriteBool(std::string_view Section, std::string_view Keyname, bool Value) {
  writes_.push_back({std::string(Section), std::string(Keyname), SettingValue::Dword(Value ? 1 : 0)});
}

void TSettingsBatch::WriteInteger(std::string_view Section, std::string_view Keyname, int32_t Value) {
  writes_.push_back(
      {std::string(Section), std::string(Keyname), SettingValue::Dword(static_cast<uint32_t>(Value))});
}

void TSettingsBatch::WriteString(std::string_view Section, std::string_view Keyname, std::string_view Value) {
  writes_.push_back({std::string(Section), std::string(Keyname), SettingValue::Sz(std::string(Value))});
}

void TSettingsBatch::WriteDateTime(std::string_view Section, std::string_view Keyname, double Value) {
  writes_.push_back(
      {std::string(Section), std::string(Keyname), SettingValue::Binary(LittleEndianBytes(Value))});
}

bool TSettingsStore::WriteBatch(const TSettingsBatch &batch) {
  return Guarded(
      "procedure WriteBatch(Batch: TSettingsBatch)",
      [&] {
        database_.writeAll(batch.Writes());
        return true;
      },
      false);
}

void TSettingsStore::SetProgramPath(const std::string &programFile) {
  GuardedVoid("procedure SetProgramPath",
              [&] { database_.write(kProductSection, kPathValue, SettingValue::Sz(programFile)); });
}

void TSettingsStore::SetDllPath(const std::string &integrationHelperFile) {
  GuardedVoid("procedure SetDllPath", [&] {
    database_.write(kProductSection, kDllPathValue, SettingValue::Sz(integrationHelperFile));
  });
}

} // namespace velmora
