#include "integration/DroppedLink.h"

#include "integration/LinkIntake.h"
#include "store/TextChecks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The lines of a text, each without its line break (CR LF, LF or a lone CR).
template <class Visit> void ForEachLine(std::string_view content, Visit visit) {
  while (!content.empty()) {
    const std::size_t end = content.find_first_of("\r\n");
    const std::string_view line = content.substr(0, end);
    if (!visit(line) || end == std::string_view::npos)
      return;
    content.remove_prefix(end + (content.substr(end, 2) == "\r\n" ? 2 : 1));
  }
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The value of the first "URL=" line (any case) of the first section headed by header (any case).
std::string UrlInSection(std::string_view content, std::string_view header) {
  bool inSection = false;
  std::string url;
  ForEachLine(content, [&](std::string_view line) {
    if (!inSection) {
      inSection = EqualsIgnoringCase(line, header);
      return true;
    }
    if (line.starts_with('['))
      return false;
    if (StartsWithIgnoringCase(line, "URL=")) {
      url = TrimLinkText(line.substr(4));
      return false;
    }
    return true;
  });
  return url;
}

bool DesktopEntryIsLink(std::string_view content) {
  bool inEntry = false, isLink = false;
  ForEachLine(content, [&](std::string_view line) {
    if (line.starts_with('[')) {
      if (inEntry)
        return false;
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.starts_with("Type=")) {
      isLink = TrimLinkText(line.substr(5)) == "Link";
    }
    return true;
  });
  return isLink;
}

std::string LowerExtension(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  return LowerAscii(std::string_view(path).substr(dot));
}

// The file's bytes when it is a regular file of at most kMaxShortcutFile bytes; empty otherwise.
std::string ReadSmallRegularFile(const std::string &path) {
  // Non-blocking, so that opening a FIFO that slipped in between the checks cannot wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return {};
  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) <= kMaxShortcutFile) {
    content.resize(kMaxShortcutFile + 1);
    std::size_t filled = 0;
    while (filled < content.size()) {
      const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      filled += static_cast<std::size_t>(n);
    }
    // A file that grew past the bound while we read is no shortcut either.
    content.resize(filled > kMaxShortcutFile ? 0 : filled);
  }
  ::close(fd);
  return content;
}

} // namespace

std::string UrlFromInternetShortcut(std::string_view content) {
  return UrlInSection(content, "[InternetShortcut]");
}

std::string UrlFromDesktopLink(std::string_view content) {
  if (!DesktopEntryIsLink(content))
    return {};
  return UrlInSection(content, "[Desktop Entry]");
}

std::string UrlFromShortcutFile(const std::string &path) {
  const std::string extension = LowerExtension(path);
  if (extension != ".url" && extension != ".desktop")
    return {};
  const std::string content = ReadSmallRegularFile(path);
  return extension == ".url" ? UrlFromInternetShortcut(content) : UrlFromDesktopLink(content);
}

TDropVerdict JudgeDroppedText(std::string_view text) {
  if (text.size() > kMaxLinkText)
    return TDropVerdict::Unsupported;
  return IsDownloadableFileLink(TrimLinkText(text)) ? TDropVerdict::Download : TDropVerdict::Unsupported;
}

} // namespace velmora
