#include "platform/AutostartEntry.h"

#include "platform/AtomicFile.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace velmora::platform {

namespace {

// An Exec argument in double quotes, with the characters the desktop entry format reserves escaped
// (and the string value escapes each backslash once more).
std::string QuotedExecArgument(const std::string &argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A string value: backslashes doubled, and no line break may end the line early.
std::string StringValue(const std::string &text) {
  std::string value;
  for (char c : text) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\r')
      value += "\\r";
    else
      value += c;
  }
  return value;
}

} // namespace

std::string AutostartEntryText(const std::string &programFile) {
  const std::string absolute = std::filesystem::absolute(programFile).lexically_normal().string();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora\n"
         "Comment=Download manager\n"
         "Exec=" +
         StringValue(QuotedExecArgument(absolute)) + "\n" + "TryExec=" + StringValue(absolute) + "\n" +
         "Icon=velmora\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

FileResult WriteAutostartEntry(const std::string &entryFile, const std::string &programFile) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(entryFile).parent_path(), error);
  if (error)
    return FileResult::Failure(DescribeSystemError("Cannot create the folder of", entryFile, error.value()));
  return WriteFileAtomically(entryFile, AutostartEntryText(programFile));
}

FileResult RemoveAutostartEntry(const std::string &entryFile) {
  if (::unlink(entryFile.c_str()) != 0 && errno != ENOENT)
    return FileResult::Failure(DescribeSystemError("Cannot remove", entryFile, errno));
  return FileResult::Success();
}

} // namespace velmora::platform
