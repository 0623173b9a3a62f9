/*
 * Tests the single-instance channel. StartInstance either makes the caller the listener (Alone),
 * hands its message to a copy already listening (HandedOver), or fails. Messages travel as frames
 * over a Unix socket named instance.sock inside a runtime folder, and the listener passes each
 * decoded InstanceMessage to the handler set with SetHandler. Second copies run as forked children
 * with their own event loops and report their role in the exit status. Meanwhile the parent keeps
 * its loop turning so the listener can answer them.
 */
#include "platform/InstanceChannel.h"
#include "support/LoopRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::platform {
namespace {

using testing::RunUntil;
using testing::TempDir;

class InstanceChannelTest : public ::testing::Test {
protected:
  // Destroying the listener can leave work on the loop, so a few turns let it finish before
  // checking that nothing stays registered.
  ~InstanceChannelTest() override {
    listener.reset();
    for (int i = 0; i < 5; ++i)
      loop.runOnce(0);
    EXPECT_EQ(loop.registeredCount(), 0u);
  }
  std::string runtime() const { return dir.file("run"); }
  // Listens in this process, keeping every message handed over.
  void Listen(InstanceListener::Limits limits = {}) {
    InstanceStart start = StartInstance(loop, runtime(), {}, {}, limits);
    // Alone means nothing was listening yet, so this process now listens.
    ASSERT_EQ(start.Role, InstanceRole::Alone) << start.Error;
    listener = std::move(start.Listener);
    listener->SetHandler([this](const InstanceMessage &message) { received.push_back(message); });
  }
  // A second copy in a child process; its exit status is 0 when it handed over.
  pid_t SecondCopy(const std::string &argument) {
    const pid_t child = fork();
    if (child == 0) {
      EventLoop childLoop;
      // The child starts against the same folder with its argument and a fixed activation token.
      const InstanceStart start = StartInstance(childLoop, runtime(), {argument, "token-1"});
      // _exit skips the destructors and exit handlers copied from the parent. The status is 0 for
      // a hand-over, 2 when the child became the listener itself, and 1 otherwise.
      _exit(start.Role == InstanceRole::HandedOver ? 0 : start.Role == InstanceRole::Alone ? 2 : 1);
    }
    return child;
  }
  int Status(pid_t child) {
    int status = 0;
    // The listener must run while the child waits for its answer.
    EXPECT_TRUE(RunUntil(
        loop, [&] { return waitpid(child, &status, WNOHANG) == child; }, 15000));
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int RawClient() {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime() + "/instance.sock";
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return fd;
  }

  TempDir dir;
  EventLoop loop;
  std::unique_ptr<InstanceListener> listener;
  std::vector<InstanceMessage> received;
};

TEST_F(InstanceChannelTest, SecondCopiesHandOverTheirArgumentEvenEmptyOnes) {
  Listen();
  struct Case {
    std::string argument, expected;
  };
  // An empty argument is still handed over, and an argument with an embedded NUL arrives cut at
  // the NUL.
  const std::vector<Case> cases = {
      {"http://127.0.0.1/f.bin", "http://127.0.0.1/f.bin"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"}, // cut at the first NUL
  };
  for (const Case &c : cases) {
    received.clear();
    EXPECT_EQ(Status(SecondCopy(c.argument)), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Argument, c.expected);
    EXPECT_EQ(received[0].ActivationToken, "token-1");
  }
}

TEST_F(InstanceChannelTest, ReferrerAndCookiesTravelInTheLongerFrameOnly) {
  const InstanceMessage plain{"http://127.0.0.1/a.zip", "token"};
  const std::string plainFrame = EncodeInstanceMessage(plain);
  // Byte 4 of a frame is its version, 1 when only the argument and token are set.
  EXPECT_EQ(plainFrame[4], 1); // as older copies read it
  const InstanceMessage full{"http://127.0.0.1/a.zip", "", "http://127.0.0.1/page",
                             "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t42\n"};
  const std::string fullFrame = EncodeInstanceMessage(full);
  // A referer or cookies raise the version to 2.
  EXPECT_EQ(fullFrame[4], 2);
  for (const auto &[frame, sent] : {std::pair{plainFrame, plain}, std::pair{fullFrame, full}}) {
    InstanceMessage decoded;
    ASSERT_TRUE(DecodeInstanceMessage(frame, decoded));
    EXPECT_EQ(decoded.Argument, sent.Argument);
    EXPECT_EQ(decoded.ActivationToken, sent.ActivationToken);
    EXPECT_EQ(decoded.Referer, sent.Referer);
    EXPECT_EQ(decoded.Cookies, sent.Cookies);
    // Every strict prefix of a frame is Incomplete, while one byte too many is Invalid.
    for (std::size_t cut = 0; cut < frame.size(); ++cut)
      EXPECT_EQ(CheckInstanceFrame(frame.substr(0, cut)), FrameProgress::Incomplete) << cut;
    EXPECT_EQ(CheckInstanceFrame(frame + "x"), FrameProgress::Invalid);
  }
  std::string unknownVersion = fullFrame;
  unknownVersion[4] = 3;
  EXPECT_EQ(CheckInstanceFrame(unknownVersion), FrameProgress::Invalid);

  // The helper's hand-over never listens itself.
  std::string error;
  EXPECT_EQ(HandOverToRunningCopy(runtime(), full, error), HandOverResult::NobodyListens);
  Listen();
  // A forked child hands over to the listener that now runs in this process.
  const pid_t child = fork();
  if (child == 0) {
    std::string childError;
    _exit(HandOverToRunningCopy(runtime(), full, childError) == HandOverResult::HandedOver ? 0 : 1);
  }
  EXPECT_EQ(Status(child), 0);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].Referer, full.Referer);
  EXPECT_EQ(received[0].Cookies, full.Cookies);
}

TEST_F(InstanceChannelTest, FolderIsMadePrivateAndUnsafeFoldersAreRefused) {
  InstanceStart first = StartInstance(loop, runtime(), {});
  ASSERT_EQ(first.Role, InstanceRole::Alone) << first.Error;
  struct stat status {};
  ASSERT_EQ(stat(runtime().c_str(), &status), 0);
  // The folder made by the first start is private to its owner.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  first.Listener.reset();

  const std::string open = dir.file("open"), link = dir.file("link"), foreign = dir.file("foreign");
  mkdir(open.c_str(), 0755);
  chmod(open.c_str(), 0755);
  symlink(runtime().c_str(), link.c_str());
  std::string other = "/"; // owned by root: another owner unless we are root
  if (getuid() == 0) {
    mkdir(foreign.c_str(), 0700);
    // As root, / would be our own, so a folder handed to another uid takes its place.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    other = foreign;
  }
  // A folder open to others, a symbolic link and a folder of another owner are each refused, and
  // no socket appears in any of them.
  for (const std::string &folder : {open, link, other}) {
    const InstanceStart refused = StartInstance(loop, folder, {"x", ""});
    EXPECT_EQ(refused.Role, InstanceRole::Failed) << folder;
    EXPECT_FALSE(refused.Error.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/instance.sock")) << folder;
  }
}

TEST_F(InstanceChannelTest, StaleSocketOfAKilledCopyIsReplaced) {
  // The pipe tells the parent that the child has become the listener before the child is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    EventLoop childLoop;
    InstanceStart start = StartInstance(childLoop, runtime(), {});
    const char byte = start.Role == InstanceRole::Alone ? 1 : 0;
    (void)write(ready[1], &byte, 1);
    for (;;)
      pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  // SIGKILL allows no clean-up, so instance.sock is left behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(std::filesystem::exists(runtime() + "/instance.sock"));
  // Listen asserts Alone, so the stale socket must be recognised as dead and replaced.
  Listen();
  EXPECT_EQ(Status(SecondCopy("http://h/a")), 0);
  ASSERT_EQ(received.size(), 1u);
}

TEST_F(InstanceChannelTest, OversizedAndMalformedMessagesAreDroppedAndSilentClientsHoldUpNobody) {
  // A short read time-out, so the silent client below is dropped quickly.
  Listen({.ReadTimeoutMs = 300});
  // Too long for a frame: the second copy says so and sends nothing.
  EXPECT_EQ(Status(SecondCopy(std::string(70 * 1024, 'a'))), 1);
  // A hand-crafted 70 KiB frame and a wrong magic are dropped without an answer.
  const int big = RawClient();
  // Builds a frame by hand: the magic, version 1 and a 70 KiB length in big-endian order, followed
  // by that many bytes.
  std::string frame = "VLMR";
  frame.push_back(1);
  const uint32_t length = 70 * 1024;
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  frame += std::string(length, 'b');
  // Sent from a thread, since the listener will not read it all and the send may block.
  std::thread writer([&] { (void)send(big, frame.data(), frame.size(), MSG_NOSIGNAL); });
  const int wrong = RawClient();
  ASSERT_EQ(send(wrong, "HELLO", 5, MSG_NOSIGNAL), 5);
  const int silent = RawClient();
  // The silent client does not hold up the next copy.
  EXPECT_EQ(Status(SecondCopy("ftp://h/b")), 0);
  writer.join();
  char answer = 0;
  // recv returning 0 means the listener closed that client without answering.
  EXPECT_TRUE(RunUntil(
      loop, [&] { return recv(wrong, &answer, 1, MSG_DONTWAIT) == 0; }, 3000));
  EXPECT_TRUE(RunUntil(
      loop, [&] { return recv(silent, &answer, 1, MSG_DONTWAIT) == 0; }, 3000));
  // The big client may see either a close or a reset, so any result other than EAGAIN counts.
  EXPECT_TRUE(RunUntil(
      loop, [&] { return recv(big, &answer, 1, MSG_DONTWAIT) <= 0 && errno != EAGAIN; }, 3000));
  for (int fd : {big, wrong, silent})
    close(fd);
  // Only the genuine second copy produced a message.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Argument, "ftp://h/b");
}

TEST_F(InstanceChannelTest, HandOversBeforeTheHandlerIsSetAreQueued) {
  InstanceStart start = StartInstance(loop, runtime(), {});
  ASSERT_EQ(start.Role, InstanceRole::Alone);
  listener = std::move(start.Listener);
  // The hand-over completes even though no handler is set yet.
  EXPECT_EQ(Status(SecondCopy("http://h/early")), 0);
  listener->SetHandler([this](const InstanceMessage &message) { received.push_back(message); });
  // The queued message is delivered once the handler is in place.
  EXPECT_TRUE(RunUntil(
      loop, [&] { return received.size() == 1; }, 3000));
  EXPECT_EQ(received[0].Argument, "http://h/early");
}

TEST_F(InstanceChannelTest, EightStartsAtOnceGiveOneListenerAndSevenDeliveries) {
  // Eight forked processes start at the same moment against one folder.
  constexpr int kCopies = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      EventLoop childLoop;
      InstanceStart start = StartInstance(childLoop, runtime(), {"http://h/" + std::to_string(i), ""});
      // Children that did not become the listener exit 0 on a hand-over and 1 otherwise.
      if (start.Role != InstanceRole::Alone)
        _exit(start.Role == InstanceRole::HandedOver ? 0 : 1);
      int count = 0;
      start.Listener->SetHandler([&](const InstanceMessage &) { ++count; });
      // The single listener waits for the other seven messages and then exits with 100 plus the
      // count.
      RunUntil(
          childLoop, [&] { return count == kCopies - 1; }, 15000);
      start.Listener.reset();
      _exit(100 + count);
    }
    children.push_back(child);
  }
  std::vector<int> statuses;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  // Exactly one listener must arise, and it must receive every other copy's message.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), kCopies - 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 100 + kCopies - 1), 1);
}

} // namespace
} // namespace velmora::platform
