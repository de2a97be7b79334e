/*
 * Checks the consumer end of a shared channel that updates are yielded into. yield succeeds while
 * the channel is open, and after finish the buffered updates still drain before next returns
 * nullopt. close, or destroying the stream that holds the channel, drops what is buffered and
 * refuses the producer. next waits until an update arrives or the channel ends.
 */
#include "Velnor/ASR/Streaming/StreamingUpdateStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velnor {
namespace {

using Channel = StreamingUpdateStream::Channel;

StreamingTranscriptionUpdate update(std::string text) {
  StreamingTranscriptionUpdate made;
  made.text = std::move(text);
  return made;
}

// Stops at the first nullopt, which comes once a finished channel has been emptied or after a
// close.
std::vector<std::string> drain(StreamingUpdateStream& stream) {
  std::vector<std::string> texts;
  while (const auto next = stream.next()) texts.push_back(next->text);
  return texts;
}

TEST(StreamingUpdateStreamTest, DeliversInOrderAndEndsAfterWhatIsBufferedWhenFinished) {
  auto channel = std::make_shared<Channel>();
  StreamingUpdateStream stream(channel);
  EXPECT_TRUE(channel->yield(update("one")));
  EXPECT_TRUE(channel->yield(update("two")));
  channel->finish();
  // After finish, yield refuses new updates, but what was yielded before is still read.
  EXPECT_FALSE(channel->yield(update("late")));
  EXPECT_EQ(drain(stream), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamingUpdateStreamTest, ClosingDropsBufferedUpdatesAndTellsTheProducer) {
  auto channel = std::make_shared<Channel>();
  StreamingUpdateStream stream(channel);
  EXPECT_TRUE(channel->yield(update("unread")));
  stream.close();
  EXPECT_FALSE(channel->isOpen());
  EXPECT_FALSE(channel->yield(update("after")));
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamingUpdateStreamTest, DestroyingTheStreamTerminatesTheChannel) {
  auto channel = std::make_shared<Channel>();
  { StreamingUpdateStream stream(channel); }
  EXPECT_FALSE(channel->isOpen());

  auto moved = std::make_shared<Channel>();
  StreamingUpdateStream first(moved);
  StreamingUpdateStream second = std::move(first);
  // Only the stream that now holds the channel ends it; second is still alive here, and the
  // moved-from first reads nullopt.
  EXPECT_TRUE(moved->isOpen());  // the moved-from stream no longer owns the channel
  EXPECT_EQ(first.next(), std::nullopt);
}

TEST(StreamingUpdateStreamTest, WaitingConsumerWakesForUpdatesAndForTheEnd) {
  auto channel = std::make_shared<Channel>();
  StreamingUpdateStream stream(channel);
  std::vector<std::string> received;
  std::thread consumer([&] { received = drain(stream); });
  channel->yield(update("one"));
  channel->yield(update("two"));
  channel->finish();
  consumer.join();
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
}

TEST(StreamingUpdateStreamTest, CloseFromAnotherThreadWakesAWaitingConsumer) {
  auto channel = std::make_shared<Channel>();
  StreamingUpdateStream stream(channel);
  // Starts non-empty so the check can tell a nullopt from next apart from a value never written.
  // The close may land before or during the wait, and next returns nullopt either way.
  std::optional<StreamingTranscriptionUpdate> received = update("not yet");
  std::thread consumer([&] { received = stream.next(); });
  stream.close();
  consumer.join();
  EXPECT_EQ(received, std::nullopt);
}

}  // namespace
}  // namespace velnor
