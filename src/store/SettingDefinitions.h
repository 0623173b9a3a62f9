#pragma once

#include "store/Registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Each setting the program reads is defined once, here, with its default and (for numbers) its
// range, so every reader and the configuration dialog agree. A stored number outside the range is
// taken as the nearest end of it.
struct TIntegerSetting {
  std::string_view Section;
  std::string_view Name;
  int32_t Default;
  int32_t Minimum;
  int32_t Maximum;
  bool StoredAsText = false; // its decimal text, as the proxies' ports are kept
};

struct TBoolSetting {
  std::string_view Section;
  std::string_view Name;
  bool Default;
};

// Settings whose default depends on the system (a folder, the proxy) take it from the reader.
struct TStringSetting {
  std::string_view Section;
  std::string_view Name;
  std::string_view Default;
};

namespace setting {

inline constexpr std::string_view kOptions = "Options";
inline constexpr int32_t kNoLimit = INT32_MAX;

// Parts and downloads at once: each is a connection and a file, so there is an upper end.
inline constexpr TIntegerSetting MaxSimultaneousDownloads{kOptions, "MaxSimultaneousDownloads", 3, 1, 100};
inline constexpr TIntegerSetting SplitParts{kOptions, "SplitParts", 4, 1, 32};
// Kilobytes; times 1024 stays within 31 bits.
inline constexpr TIntegerSetting SmallestSplitSize{kOptions, "SmallestSplitSize", 100, 1, 2097151};
// Milliseconds, up to an hour.
inline constexpr TIntegerSetting TimeOutTime{kOptions, "TimeOutTime", 30000, 1000, 3600000};
// Milliseconds; 0 waits for ever.
inline constexpr TIntegerSetting MirrorTimeOutTime{kOptions, "MirrorTimeOutTime", 10000, 0, kNoLimit};
inline constexpr TIntegerSetting RetryDelay{kOptions, "RetryDelay", 30, 0, 86400}; // seconds, up to a day
inline constexpr TIntegerSetting RetryTimes{kOptions, "RetryTimes", 10, 0, 10000};
// Connections open at once to one server, across every download.
inline constexpr TIntegerSetting MaxConnectionsPerServer{kOptions, "MaxConnectionsPerServer", 8, 1, 64};
// Bytes per second all downloads together may receive; 0: no limit.
inline constexpr TIntegerSetting SpeedLimit{kOptions, "SpeedLimit", 0, 0, kNoLimit};
// Bits per second of the connection type "Other"; only the Options dialog reads it.
inline constexpr TIntegerSetting ConnectionSpeed{kOptions, "ConnectionSpeed", 0, 0, kNoLimit};

inline constexpr TBoolSetting TryLocalMirrorlist{kOptions, "TryLocalMirrorlist", true};
inline constexpr TBoolSetting ShowDownloadWindow{kOptions, "ShowDownloadWindow", true};
inline constexpr TBoolSetting ShowCompletedDialog{kOptions, "ShowCompletedDialog", true};
inline constexpr TBoolSetting ShowSaveDialog{kOptions, "ShowSaveDialog", true};
inline constexpr TBoolSetting RemoveSuccessfulDownloadFromList{kOptions, "RemoveSuccessfulDownloadFromList",
                                                               false};
inline constexpr TBoolSetting RemoveUnexistingFilesFromList{kOptions, "RemoveUnexistingFilesFromList", true};
inline constexpr TBoolSetting DateFolders{kOptions, "DateFolders", false};
inline constexpr TBoolSetting ConnectUsingDialUp{kOptions, "ConnectUsingDialUp", false};
inline constexpr TBoolSetting DisconnectAfterDownload{kOptions, "DisconnectAfterDownload", false};
inline constexpr TBoolSetting AutoCloseAfterDownloads{kOptions, "AutoCloseAfterDownloads", false};
inline constexpr TBoolSetting VirusChecking{kOptions, "VirusChecking", false};
inline constexpr TBoolSetting PassiveMode{kOptions, "PassiveMode", false};
// Secure (https) connections: whether servers' certificates are checked, and a PEM file of
// certificates to trust besides the system's.
inline constexpr TBoolSetting HTTPSVerifyCertificates{kOptions, "HTTPSVerifyCertificates", true};
inline constexpr TStringSetting HTTPSCACertificateFile{kOptions, "HTTPSCACertificateFile", ""};
// A SOCKS5 proxy for every connection (HTTP, HTTPS and FTP); it stands in for the HTTP and FTP
// proxies while it is on. RemoteDNS: the proxy looks the servers' names up.
inline constexpr TBoolSetting UseSOCKSProxy{kOptions, "UseSOCKSProxy", false};
inline constexpr TBoolSetting SOCKSProxyRemoteDNS{kOptions, "SOCKSProxyRemoteDNS", true};
// A TCP port; text that is no number reads as the default.
inline constexpr TIntegerSetting SOCKSProxyPort{kOptions, "SOCKSProxyPort", 1080, 1, 65535, true};

inline constexpr TStringSetting SOCKSProxyAddress{kOptions, "SOCKSProxyAddress", ""};
inline constexpr TStringSetting SOCKSProxyUser{kOptions, "SOCKSProxyUser", ""};
inline constexpr TStringSetting SOCKSProxyPass{kOptions, "SOCKSProxyPass", ""};
inline constexpr TStringSetting AntivirusExecutablePath{kOptions, "AntivirusExecutablePath", ""};
inline constexpr TStringSetting AntivirusExecutableParameters{kOptions, "AntivirusExecutableParameters", ""};
inline constexpr TStringSetting DefaultDownloadDirectory{kOptions, "DefaultDownloadDirectory", ""};
inline constexpr TStringSetting PartialDownloadsDirectory{kOptions, "PartialDownloadsDirectory", ""};
// File-name masks of the links taken over from outside (the browsers, the clipboard, drops).
inline constexpr TStringSetting Extensions{kOptions, "Extensions",
                                           "exe arj rar lzh z gz gzip zip tar bin mp3 avi mpg mpeg qt plj "
                                           "asf mov wma wmv r0* r1* a0* a1* tif tiff ogg"};

// Every number defined here, so that each is checked to have one definition.
inline constexpr std::array kIntegerSettings{
    MaxSimultaneousDownloads, SplitParts,      SmallestSplitSize, TimeOutTime,
    MirrorTimeOutTime,        RetryDelay,      RetryTimes,        SpeedLimit,
    MaxConnectionsPerServer,  ConnectionSpeed, SOCKSProxyPort};

} // namespace setting

// The value within the setting's range.
int32_t ClampSetting(const TIntegerSetting &setting, int64_t value);
int32_t ReadSetting(const TSettingsStore &settings, const TIntegerSetting &setting);
// A decimal number of digits only; one too long for 64 bits counts as the largest. None for any
// other text.
std::optional<int64_t> ParseDigits(std::string_view text);
// Writes the value as the setting keeps it.
void WriteSetting(TSettingsBatch &batch, const TIntegerSetting &setting, int32_t value);
bool ReadSetting(const TSettingsStore &settings, const TBoolSetting &setting);
std::string ReadSetting(const TSettingsStore &settings, const TStringSetting &setting);
// With the system's default in place of the table's.
std::string ReadSetting(const TSettingsStore &settings, const TStringSetting &setting,
                        std::string_view fallback);

} // namespace velmora
