#include "management/ViewerText.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The open file and its size; -1 and the reason when it cannot be shown.
int OpenViewerFile(const std::string &path, struct stat &info, std::string &error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = platform::DescribeSystemError("Cannot open", path, errno);
    return -1;
  }
  // A FIFO or a device would block the window or never end.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "Not a regular file: " + path;
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

std::string ViewerFileProblem(const std::string &path) {
  struct stat info {};
  std::string error;
  if (const int fd = OpenViewerFile(path, info, error); fd >= 0)
    ::close(fd);
  return error;
}

TViewerText LoadViewerText(const std::string &path, uint64_t limit) {
  TViewerText result;
  struct stat info {};
  const int fd = OpenViewerFile(path, info, result.Error);
  if (fd < 0)
    return result;
  // Files that are not what their size says still end at the limit.
  const uint64_t expected = std::max<uint64_t>(static_cast<uint64_t>(info.st_size), 65536);
  std::string bytes(static_cast<std::size_t>(std::min(limit, expected)), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit)
        break;
      bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(limit, uint64_t{2} * bytes.size())));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      result.Error = platform::DescribeSystemError("Cannot read", path, errno);
      ::close(fd);
      return result;
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  char probe = 0;
  ssize_t more = 0;
  do
    more = filled >= limit ? ::read(fd, &probe, 1) : 0;
  while (more < 0 && errno == EINTR);
  ::close(fd);
  bytes.resize(filled);
  result.Cut = more > 0;
  result.Text.reserve(bytes.size() + bytes.size() / kViewerLineLimit);
  std::size_t lineLength = 0;
  for (const char c : bytes) {
    // A line breaks at the limit, where no character continues (UTF-8 continuation bytes are
    // 10xxxxxx): one endless line of a binary file would stall the window laying it out.
    if (lineLength >= kViewerLineLimit && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      result.Text += '\n';
      lineLength = 0;
    }
    if (c == '\0')
      result.Text += "\xEF\xBF\xBD";
    else
      result.Text += c;
    lineLength = c == '\n' ? 0 : lineLength + 1;
  }
  result.Loaded = true;
  return result;
}

} // namespace velmora
