// The browsers' helper: started by a browser for our extension, it answers framed JSON messages on
// standard input and output and hands links over to velmora.
#include "app/NativeHostServices.h"
#include "integration/NativeHost.h"
#include "platform/Environment.h"
#include "platform/Paths.h"

#include <csignal>
#include <unistd.h>

int main() {
  using namespace velmora;
  // A browser that went away must not kill us in the middle of a hand-over.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  const std::string helper = platform::RunningProgramFile();
  const platform::Paths paths = platform::Paths::Compute(platform::SystemEnvironment(), helper);
  TNativeHostServices services(paths.runtimeFolder, TNativeHostServices::ProgramBeside(helper));
  for (;;) {
    std::string message;
    switch (ReadNativeMessage(STDIN_FILENO, message)) {
    case TNativeRead::Message:
      if (!WriteNativeMessage(STDOUT_FILENO, AnswerNativeMessage(message, services)))
        return 1;
      break;
    case TNativeRead::End:
      return 0;
    case TNativeRead::Oversized:
      // Its body is not read: nothing after it can be trusted to be a message boundary.
      WriteNativeMessage(STDOUT_FILENO, R"({"type":"error","error":"the message is larger than 64 KiB"})");
      return 1;
    case TNativeRead::Truncated:
      WriteNativeMessage(STDOUT_FILENO, R"({"type":"error","error":"the message ended early"})");
      return 1;
    case TNativeRead::Failed:
      return 1;
    }
  }
}
