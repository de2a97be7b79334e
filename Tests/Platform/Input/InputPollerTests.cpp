#include "Platform/Input/InputPoller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::InputPoller;
using Entries = std::vector<std::string>;

// A pipe standing for a device: the poller waits on its reading end.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reading() const { return ends_[0]; }
  void send() { ASSERT_EQ(::write(ends_[1], "x", 1), 1); }
  void drain() {
    char buffer[64];
    while (::read(ends_[0], buffer, sizeof buffer) > 0) {
    }
  }
  void closeWriting() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// What the callbacks saw, in order, for the test to wait on.
class Record {
 public:
  void note(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return entries_.size() >= count; });
  }
  Entries entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Entries entries_;
};

class InputPollerTest : public ::testing::Test {
 protected:
  // A pipe that stays open until the poller has gone, so that no callback outlives it.
  Pipe& newPipe() { return pipes.emplace_back(); }
  // A registration that notes its name each time its pipe has something to read.
  InputPoller::Id noting(Pipe& pipe, const std::string& name, bool keep = true) {
    return poller.add(pipe.reading(), [&pipe, name, keep, this](short) {
      pipe.drain();
      record.note(name);
      return keep;
    });
  }
  // Every callback due before the marker's has run once the marker is noted.
  void passMarker() {
    size_t before = record.entries().size();
    marker.send();
    ASSERT_TRUE(record.waitFor(before + 1));
  }
  void SetUp() override { noting(marker, "marker"); }

  Record record;
  std::list<Pipe> pipes;
  Pipe& marker = newPipe();
  InputPoller poller;  // last: gone before everything its callbacks use
};

TEST_F(InputPollerTest, CallsBackOnItsOwnThreadUntilRemoved) {
  Pipe& device = newPipe();
  std::thread::id test = std::this_thread::get_id();
  InputPoller::Id id = poller.add(device.reading(), [&](short events) {
    EXPECT_NE(std::this_thread::get_id(), test);
    EXPECT_NE(events & POLLIN, 0);
    device.drain();
    record.note("device");
    return true;
  });
  EXPECT_NE(id, 0u);
  device.send();
  ASSERT_TRUE(record.waitFor(1));
  device.send();
  ASSERT_TRUE(record.waitFor(2));

  poller.remove(id);
  poller.remove(id);  // ended ones and unknown ones are ignored
  poller.remove(0);
  device.send();
  passMarker();
  EXPECT_EQ(record.entries(), (Entries{"device", "device", "marker"}));
}

TEST_F(InputPollerTest, EndsTheRegistrationOfADescriptorThatEnded) {
  // The callback says the device is gone.
  Pipe& gone = newPipe();
  noting(gone, "gone", /*keep=*/false);
  gone.send();
  ASSERT_TRUE(record.waitFor(1));
  gone.send();

  // The writer closed: the callback is told of the hang-up.
  Pipe& hungUp = newPipe();
  poller.add(hungUp.reading(), [&](short events) {
    record.note((events & POLLHUP) != 0 ? "hung up" : "other");
    return (events & POLLHUP) == 0;
  });
  hungUp.closeWriting();
  ASSERT_TRUE(record.waitFor(2));

  // A descriptor that is not open can never become ready: it goes whatever the callback says.
  int closed;
  {
    Pipe shortLived;
    closed = shortLived.reading();
  }
  poller.add(closed, [&](short events) {
    record.note((events & POLLNVAL) != 0 ? "not open" : "other");
    return true;
  });
  ASSERT_TRUE(record.waitFor(3));

  passMarker();
  EXPECT_EQ(record.entries(), (Entries{"gone", "hung up", "not open", "marker"}));
}

TEST_F(InputPollerTest, RemovalFromAnotherThreadWaitsForTheRunningCallback) {
  Pipe& device = newPipe();
  std::atomic<bool> removing = false;
  std::atomic<bool> finished = false;
  InputPoller::Id id = poller.add(device.reading(), [&](short) {
    record.note("entered");
    while (!removing) std::this_thread::yield();
    // Long enough for a removal that does not wait to return before the callback does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    return true;
  });
  device.send();
  ASSERT_TRUE(record.waitFor(1));
  removing = true;
  poller.remove(id);
  EXPECT_TRUE(finished);
}

TEST_F(InputPollerTest, CallbacksRemoveRegistrationsAlreadyDueWithoutWaiting) {
  Pipe& first = newPipe();
  Pipe& second = newPipe();
  Pipe& gate = newPipe();
  InputPoller::Id secondId = 0;
  InputPoller::Id firstId = poller.add(first.reading(), [&](short) {
    first.drain();
    record.note("first");
    poller.remove(secondId);  // due in the same round: never called
    poller.remove(firstId);   // itself, while running
    return true;
  });
  secondId = noting(second, "second");
  // While the gate's callback runs, both pipes become readable, so the next wait finds both.
  std::atomic<bool> open = false;
  poller.add(gate.reading(), [&](short) {
    gate.drain();
    record.note("gate");
    while (!open) std::this_thread::yield();
    return true;
  });
  gate.send();
  ASSERT_TRUE(record.waitFor(1));
  first.send();
  second.send();
  open = true;
  ASSERT_TRUE(record.waitFor(2));
  passMarker();
  first.send();
  second.send();
  passMarker();
  EXPECT_EQ(record.entries(), (Entries{"gate", "first", "marker", "marker"}));
}

TEST_F(InputPollerTest, CallSoonCallsWithNothingToRead) {
  Pipe& quiet = newPipe();
  InputPoller::Id id = poller.add(quiet.reading(), [&](short events) {
    record.note("called with " + std::to_string(events));
    return true;
  });
  poller.callSoon(id);
  ASSERT_TRUE(record.waitFor(1));
  poller.callSoon(0);  // nothing
  passMarker();
  EXPECT_EQ(record.entries(), (Entries{"called with 0", "marker"}));
}

TEST_F(InputPollerTest, FolderChangesReachEveryWatcherOfTheFolderInOrder) {
  testsupport::TemporaryDirectory folder{"murmel-input"};
  EXPECT_EQ(poller.watchFolder(folder.path() / "missing", [](const auto&) {}), 0u);
  auto noteAs = [this](const std::string& watcher) {
    return [this, watcher](const std::vector<InputPoller::FolderChange>& changes) {
      for (const auto& change : changes) {
        record.note(watcher + ": " + change.name + (change.removed ? " gone" : " here"));
      }
    };
  };
  InputPoller::Id keys = poller.watchFolder(folder.path(), noteAs("keys"));
  InputPoller::Id pads = poller.watchFolder(folder.path() / "", noteAs("pads"));
  ASSERT_NE(keys, 0u);
  ASSERT_NE(pads, 0u);

  std::ofstream(folder.path() / "event1") << "";
  ASSERT_TRUE(record.waitFor(2));
  Entries entries = record.entries();
  std::sort(entries.begin(), entries.end());  // the two watchers' order is not given
  EXPECT_EQ(entries, (Entries{"keys: event1 here", "pads: event1 here"}));

  // One watcher leaving keeps the folder watched for the other.
  poller.remove(keys);
  std::filesystem::rename(folder.path() / "event1", folder.path() / "event2");
  ASSERT_TRUE(record.waitFor(4));
  std::filesystem::remove(folder.path() / "event2");
  ASSERT_TRUE(record.waitFor(5));
  entries = record.entries();
  EXPECT_EQ(Entries(entries.begin() + 2, entries.end()),
            (Entries{"pads: event1 gone", "pads: event2 here", "pads: event2 gone"}));
  poller.remove(pads);
}

}  // namespace
