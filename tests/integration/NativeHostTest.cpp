/*
 * Tests the native messaging host at two levels. AnswerNativeMessage turns one JSON request into
 * one JSON answer through an INativeHostServices object. It hands download requests over with the
 * referrer and cookies converted, and turns a refused hand-over into an error. HostProcess runs
 * the built helper over pipes, using the browser's 4-byte length framing. This checks that the
 * helper passes a link to a running instance, survives bad messages, and stops on oversized or
 * truncated input. The last test starts a fake velmora script on PATH when no instance is
 * listening.
 */
#include "integration/NativeHost.h"
#include "platform/EventLoop.h"
#include "platform/InstanceChannel.h"
#include "support/LoopRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Native messaging frames put the length first, in the machine's own byte order, copied here with
// memcpy. For example, a 17-byte message becomes a 21-byte frame.
std::string Frame(std::string_view json) {
  const auto size = static_cast<uint32_t>(json.size());
  std::string frame(sizeof size, '\0');
  std::memcpy(frame.data(), &size, sizeof size);
  return frame + std::string(json);
}

class FakeServices final : public INativeHostServices {
public:
  TNativeHostConfig config{true, "zip iso", {"http://example.org/skip.zip"}, "Mit Velmora herunterladen"};
  std::vector<platform::InstanceMessage> handed;
  std::string refusal;

  TNativeHostConfig Config() override { return config; }
  // Records every hand-over. The returned text is the refusal, and an empty refusal means the
  // hand-over was accepted.
  std::string HandOver(const platform::InstanceMessage &message) override {
    handed.push_back(message);
    return refusal;
  }
};

TEST(NativeHostProtocolTest, AnswersEachMessage) {
  struct Case {
    std::string message;
    std::string answerType; // "download", "config" or "error"
    bool handed;
  };
  const Case cases[] = {
      {R"({"type":"download","url":"http://127.0.0.1/a.zip"})", "download", true},
      {R"({"type":"download","url":"https://example.org/b.iso"})", "download", true},
      {R"({"type":"download","url":"ftp://example.org/c.iso"})", "download", true},
      {R"({"type":"config"})", "config", false},
      {R"({"type":"download","url":"file:///etc/passwd"})", "error", false},
      {R"j({"type":"download","url":"javascript:alert(1)"})j", "error", false},
      {R"({"type":"download","url":"http://a/b\nc"})", "error", false},
      {R"({"type":"download"})", "error", false},
      {R"({"type":"download","url":7})", "error", false},
      {R"({"type":"unknown"})", "error", false},
      {R"(["type","config"])", "error", false},
      {R"({"type":"config")", "error", false},
      {R"({"type":"config","type":"download"})", "error", false},
      {"", "error", false},
      {std::string(20, '[') + std::string(20, ']'), "error", false},
  };
  // A fresh services object for each row, so the count of handed messages belongs to that one
  // message alone.
  for (const Case &c : cases) {
    FakeServices services;
    const auto answer = ReadJson(AnswerNativeMessage(c.message, services));
    ASSERT_TRUE(answer) << c.message;
    EXPECT_EQ(*answer->StringMember("type"), c.answerType) << c.message;
    EXPECT_EQ(services.handed.size(), c.handed ? 1U : 0U) << c.message;
  }
}

TEST(NativeHostProtocolTest, ConfigCarriesTheSettingsAndTheSchemesWeTake) {
  FakeServices services;
  const auto answer = ReadJson(AnswerNativeMessage(R"({"type":"config"})", services));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->Member("enabled")->Bool);
  EXPECT_EQ(*answer->StringMember("extensions"), "zip iso");
  EXPECT_EQ(answer->Member("ignoreLinks")->Items.at(0).String, "http://example.org/skip.zip");
  EXPECT_EQ(*answer->StringMember("menuTitle"), "Mit Velmora herunterladen");
  std::vector<std::string> schemes;
  for (const TJsonValue &scheme : answer->Member("schemes")->Items)
    schemes.push_back(scheme.String);
  EXPECT_EQ(schemes, (std::vector<std::string>{"http", "https", "ftp"}));
}

TEST(NativeHostProtocolTest, DownloadCarriesReferrerAndCookiesAndRefusalsComeBack) {
  FakeServices services;
  const std::string message = R"({"type":"download","url":"https://files.example.org/a.zip",
    "referrer":"https://example.org/page",
    "cookies":[{"name":"sid","value":"42","domain":"files.example.org","path":"/","secure":true,
                "hostOnly":true,"expirationDate":1900000000.5},
               {"name":"wide","value":"x","domain":"example.org","hostOnly":false},
               {"name":"bad","value":"a\tb","domain":"example.org"},
               "not a cookie"]})";
  ASSERT_EQ(*ReadJson(AnswerNativeMessage(message, services))->StringMember("type"), "download");
  ASSERT_EQ(services.handed.size(), 1U);
  const platform::InstanceMessage &handed = services.handed[0];
  EXPECT_EQ(handed.Argument, "https://files.example.org/a.zip");
  EXPECT_EQ(handed.Referer, "https://example.org/page");
  // Cookies come out as Netscape cookie-file lines: domain, subdomain flag, path, secure, expiry,
  // name and value. A hostOnly cookie keeps its domain and gets FALSE. A cookie without hostOnly
  // gets a leading dot and TRUE. The expiry 1900000000.5 is cut to whole seconds, and a missing
  // expiry or path becomes 0 or "/". The cookie whose value holds a tab and the non-object entry
  // are both dropped.
  EXPECT_EQ(handed.Cookies, "files.example.org\tFALSE\t/\tTRUE\t1900000000\tsid\t42\n"
                            ".example.org\tTRUE\t/\tFALSE\t0\twide\tx\n");

  // A referrer that is no web page is left out; a refused hand-over is an error answer.
  services.handed.clear();
  services.refusal = "the running copy did not answer within 5 s";
  const auto answer = ReadJson(AnswerNativeMessage(
      R"j({"type":"download","url":"http://127.0.0.1/a.zip","referrer":"javascript:void(0)"})j", services));
  EXPECT_EQ(*answer->StringMember("error"), services.refusal);
  EXPECT_TRUE(services.handed.at(0).Referer.empty());

  // Switched off: nothing is handed over.
  services.handed.clear();
  services.config.Enabled = false;
  EXPECT_EQ(*ReadJson(AnswerNativeMessage(R"({"type":"download","url":"http://127.0.0.1/a.zip"})", services))
                 ->StringMember("type"),
            "error");
  EXPECT_TRUE(services.handed.empty());
}

TEST(NativeHostProtocolTest, HandOverExtrasKeepOnlyWhatARequestMayCarry) {
  platform::InstanceMessage message;
  message.Argument = "http://127.0.0.1/a.zip";
  message.Referer = "http://127.0.0.1/page";
  // The explicit length of 50 keeps the embedded NUL and everything after it in the string. After
  // a valid line, there is an empty line, a line with a carriage return and a line with a NUL
  // byte. Only the first line survives.
  message.Cookies = std::string("127.0.0.1\tFALSE\t/\tFALSE\t0\ta\tb\n\nbad\r\tline\nnul\0line\n", 50);
  const TDownloadExtras extras = HandOverExtras(message);
  EXPECT_EQ(extras.Referer, message.Referer);
  EXPECT_EQ(extras.Cookies, std::vector<std::string>{"127.0.0.1\tFALSE\t/\tFALSE\t0\ta\tb"});
  EXPECT_EQ(extras.FirstWithLineBreak(), nullptr);
  message.Referer = "file:///etc/passwd";
  EXPECT_TRUE(HandOverExtras(message).Referer.empty());
}

// The real helper, run as a browser runs it: messages on a pipe to its standard input, answers on
// a pipe from its standard output.
class HostProcess {
public:
  HostProcess(const std::string &program, const std::vector<std::string> &environment) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. Descriptors made by dup2 do not
    // carry the flag, so the child's standard input and output stay open.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> argv{const_cast<char *>(program.c_str()), nullptr};
    std::vector<char *> envp;
    for (const std::string &entry : environment)
      envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~HostProcess() {
    closeInput();
    ::close(output_);
    // Only a helper not yet reaped by exitStatus is killed and waited for, so a reaped pid is
    // never signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string &bytes) {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void closeInput() {
    if (input_ >= 0)
      ::close(input_);
    input_ = -1;
  }
  // The next answer's JSON; empty when none came within the deadline.
  std::string answer(int deadlineMs = 10000) {
    std::string bytes;
    while (true) {
      if (bytes.size() >= 4) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data(), sizeof size);
        if (bytes.size() >= 4 + size)
          return bytes.substr(4, size);
      }
      pollfd entry{output_, POLLIN, 0};
      if (::poll(&entry, 1, deadlineMs) <= 0)
        return {};
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0)
        return {};
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The exit status, or -1 when it did not end within the deadline.
  int exitStatus(int deadlineMs = 10000) {
    for (int waited = 0; waited < deadlineMs; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A helper ended by a signal reports 128 plus the signal number, in the style of a shell.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class NativeHostProcessTest : public ::testing::Test {
protected:
  NativeHostProcessTest() {
    fs::create_directories(home_.path() / "fakebin");
    // The fakebin folder comes first on PATH, so a velmora placed there is found before any
    // installed one. VELMORA_HOME also holds the run folder the helper looks in for a running
    // instance.
    environment_ = {"HOME=" + home_.path().string(), "VELMORA_HOME=" + home_.file("velmora"),
                    "PATH=" + home_.file("fakebin") + ":/usr/bin:/bin"};
  }
  std::string runtimeFolder() const { return home_.file("velmora") + "/run"; }

  TempDir home_;
  std::vector<std::string> environment_;
};

TEST_F(NativeHostProcessTest, HandsALinkToTheRunningCopy) {
  fs::create_directories(home_.path() / "velmora");
  platform::EventLoop loop;
  // This process takes the instance role, so the helper finds a listener in runtimeFolder() and
  // hands the link over instead of starting a program.
  platform::InstanceStart instance = platform::StartInstance(loop, runtimeFolder(), {});
  ASSERT_EQ(instance.Role, platform::InstanceRole::Alone) << instance.Error;
  std::vector<platform::InstanceMessage> received;
  instance.Listener->SetHandler(
      [&](const platform::InstanceMessage &message) { received.push_back(message); });

  HostProcess host(VELMORA_NATIVE_HOST_PROGRAM, environment_);
  host.send(Frame(R"({"type":"download","url":"http://127.0.0.1/x.zip","referrer":"http://127.0.0.1/",)"
                  R"("cookies":[{"name":"a","value":"b","domain":"127.0.0.1","hostOnly":true}]})"));
  ASSERT_TRUE(testing::RunUntil(loop, [&] { return !received.empty(); }));
  EXPECT_EQ(host.answer(), R"({"type":"download","ok":true})");
  EXPECT_EQ(received[0].Argument, "http://127.0.0.1/x.zip");
  EXPECT_EQ(received[0].Referer, "http://127.0.0.1/");
  // A hostOnly cookie with no path or expiry becomes a FALSE subdomain flag, path "/" and expiry
  // 0.
  EXPECT_EQ(received[0].Cookies, "127.0.0.1\tFALSE\t/\tFALSE\t0\ta\tb\n");

  // Bad messages get error answers and the helper goes on with the next.
  host.send(Frame("{not json"));
  EXPECT_NE(host.answer().find(R"("type":"error")"), std::string::npos);
  host.send(Frame(R"({"type":"download","url":"gopher://127.0.0.1/x.zip"})"));
  EXPECT_NE(host.answer().find(R"("type":"error")"), std::string::npos);
  host.send(Frame(R"({"type":"config"})"));
  EXPECT_NE(host.answer().find(R"("type":"config")"), std::string::npos);
  host.closeInput();
  // End of input after complete messages is a normal end, so the exit status is 0, and none of the
  // later messages was handed over.
  EXPECT_EQ(host.exitStatus(), 0);
  EXPECT_EQ(received.size(), 1U);
}

TEST_F(NativeHostProcessTest, OversizedOrTruncatedInputEndsTheHelper) {
  {
    // A length over 64 KiB is refused before its body is read: the helper answers and ends while
    // the browser's end of the pipe is still open.
    HostProcess host(VELMORA_NATIVE_HOST_PROGRAM, environment_);
    host.send(std::string("\x01\x00\x01\x00", 4)); // 65537 bytes announced
    EXPECT_NE(host.answer().find("larger than 64 KiB"), std::string::npos);
    EXPECT_EQ(host.exitStatus(), 1);
  }
  {
    HostProcess host(VELMORA_NATIVE_HOST_PROGRAM, environment_);
    // The 4-byte length and 6 of the 17 body bytes, followed by end of input.
    host.send(Frame(R"({"type":"config"})").substr(0, 10));
    host.closeInput();
    EXPECT_NE(host.answer().find("ended early"), std::string::npos);
    EXPECT_EQ(host.exitStatus(), 1);
  }
}

TEST_F(NativeHostProcessTest, StartsVelmoraWhenNoCopyRuns) {
  // The helper alone in its folder, so the velmora it starts is the stand-in on PATH: it listens
  // on the channel as a starting copy does and keeps what it is handed.
  const std::string alone = home_.file("alone");
  fs::create_directories(alone);
  fs::copy_file(VELMORA_NATIVE_HOST_PROGRAM, alone + "/velmora-native-host");
  const std::string fake = home_.file("fakebin") + "/velmora";
  // The script binds instance.sock in the run folder and records its arguments in "started". It
  // accepts one connection and reads a 5-byte header. Byte 4 decides whether two or four
  // length-prefixed texts follow. It then answers with one byte and removes the socket. It writes
  // the texts to a .part file and renames it, so the test's poll for "received" never sees a
  // half-written file.
  WriteWholeFile(fake, R"(#!/usr/bin/python3
import os, socket, struct, sys
home = os.environ["VELMORA_HOME"]
run = home + "/run"
os.makedirs(run, mode=0o700, exist_ok=True)
open(home + "/started", "w").write(" ".join(sys.argv[1:]))
path = run + "/instance.sock"
listener = socket.socket(socket.AF_UNIX)
listener.bind(path)
listener.listen(1)
listener.settimeout(10)
peer, _ = listener.accept()
peer.settimeout(10)
data = b""
def need(n):
    global data
    while len(data) < n:
        chunk = peer.recv(65536)
        if not chunk:
            sys.exit(1)
        data += chunk
need(5)
at, texts = 5, []
for _ in range(2 if data[4] == 1 else 4):
    need(at + 4)
    size = struct.unpack(">I", data[at:at + 4])[0]
    need(at + 4 + size)
    texts.append(data[at + 4:at + 4 + size].decode())
    at += 4 + size
peer.sendall(b"\x01")
os.unlink(path)
open(home + "/received.part", "w").write("\n".join(texts))
os.rename(home + "/received.part", home + "/received")
)");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);

  HostProcess host(alone + "/velmora-native-host", environment_);
  host.send(
      Frame(R"({"type":"download","url":"ftp://127.0.0.1/pub/y.iso","referrer":"https://127.0.0.1/p"})"));
  EXPECT_EQ(host.answer(), R"({"type":"download","ok":true})");
  // The stand-in keeps the message after it has answered.
  const std::string received = home_.file("velmora") + "/received";
  // The helper may answer before the script has written its file, so this waits up to about ten
  // seconds for it to appear.
  for (int waited = 0; waited < 10000 && !fs::exists(received); waited += 10)
    ::usleep(10000);
  EXPECT_EQ(ReadWholeFile(home_.file("velmora") + "/started"), "");
  // Four texts joined by newlines: the address, an empty text, the referrer and another empty
  // text, since no cookies were sent.
  EXPECT_EQ(ReadWholeFile(received), "ftp://127.0.0.1/pub/y.iso\n\nhttps://127.0.0.1/p\n");
}

} // namespace
} // namespace velmora
