/*
 * Tests ProgressEmitter, whose sessions each hand out one ProgressStream. A stream opens with a 0
 * and carries reported values clamped into 0..1. finishSession ends it with a closing 1, while
 * failSession ends it with no 1 and makes next() throw the given error. Once a session has ended,
 * a reset runs before the next one can open; waitForPendingResets blocks until that reset has run,
 * so that ensureSession then returns a new stream. drain is the consumer used throughout: it reads
 * a stream until it ends or throws.
 */
#include "Velnor/ASR/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velnor {
namespace {

// What one consumer saw on a stream: every value it read, and the message of the error the stream
// ended with, if any.
struct Drained {
  std::vector<double> values;
  std::string error;  // empty for a normal end
};

// Reads a stream to its end.
Drained drain(ProgressStream& stream) {
  // Values read before a failure are kept; a failed session shows up as a std::runtime_error
  // thrown from next(), after all its values.
  Drained result;
  try {
    while (auto value = stream.next()) result.values.push_back(*value);
  } catch (const std::runtime_error& error) {
    result.error = error.what();
  }
  return result;
}

// The session the emitter opens once the reset after the ended one has run: a new stream.
std::shared_ptr<ProgressStream> sessionAfter(ProgressEmitter& emitter,
                                             const std::shared_ptr<ProgressStream>& ended) {
  // Waiting first lets the reset of the ended session run, so the stream returned next is a new
  // one; EXPECT_NE checks that.
  emitter.waitForPendingResets();
  auto next = emitter.ensureSession();
  EXPECT_NE(next, ended);
  return next;
}

TEST(ProgressEmitterTest, SessionCarriesZeroClampedReportsAndOne) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  // Traced: 0.25 stays, 1.7 becomes 1.0, -0.2 becomes 0.0 and 0.5 stays. With the opening 0 and
  // the 1 from finishSession, the stream holds six values.
  for (double value : {0.25, 1.7, -0.2, 0.5}) emitter.report(value);
  emitter.finishSession();
  const Drained drained = drain(*stream);
  EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.5, 1.0}));
  EXPECT_EQ(drained.error, "");
  // Lets the reset that follows the ended session finish before the emitter goes out of scope.
  emitter.waitForPendingResets();
}

TEST(ProgressEmitterTest, FailedSessionEndsWithTheErrorAndNoOne) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  emitter.report(0.5);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("window failed")));
  const Drained drained = drain(*stream);
  // A failed session adds no closing 1: the reader gets 0 and 0.5, and then the error.
  EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(drained.error, "window failed");
  emitter.waitForPendingResets();
}

TEST(ProgressEmitterTest, ReportWithoutSessionIsDroppedAndOpensNone) {
  ProgressEmitter emitter;
  // With no session open, both the report and the failure do nothing, so the stream opened next
  // holds only its opening 0 and is still running.
  emitter.report(0.5);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("ignored")));
  auto stream = emitter.ensureSession();
  EXPECT_EQ(stream->bufferedCount(), 1u);
  EXPECT_EQ(stream->next(), 0.0);
  EXPECT_FALSE(stream->isFinished());
}

TEST(ProgressEmitterTest, FinishWithoutSessionOpensOneAndDoesNotEndIt) {
  ProgressEmitter emitter;
  // finishSession with no session opens one but does not end it.
  emitter.finishSession();
  auto stream = emitter.currentStream();
  EXPECT_EQ(stream->bufferedCount(), 1u);
  EXPECT_FALSE(stream->isFinished());
  EXPECT_EQ(stream->next(), 0.0);
}

TEST(ProgressEmitterTest, EnsureSessionTwiceGivesTheSameStreamWithOneZero) {
  ProgressEmitter emitter;
  auto first = emitter.ensureSession();
  // The second call returns the open stream and adds no second opening 0.
  auto second = emitter.ensureSession();
  EXPECT_EQ(first, second);
  EXPECT_EQ(emitter.currentStream(), first);
  EXPECT_EQ(first->bufferedCount(), 1u);
}

TEST(ProgressEmitterTest, NextSessionIsReadyOnceTheResetHasRun) {
  ProgressEmitter emitter;
  auto first = emitter.ensureSession();
  emitter.finishSession();
  auto second = sessionAfter(emitter, first);
  EXPECT_TRUE(first->isFinished());
  EXPECT_FALSE(second->isFinished());
  emitter.report(0.3);
  // The second session ends on its own, with an error; the first one finished normally.
  emitter.failSession(std::make_exception_ptr(std::runtime_error("later")));
  const Drained drained = drain(*second);
  EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.3}));
  EXPECT_EQ(drained.error, "later");
  // A failed session, like a finished one, is followed by a fresh stream that starts with 0.
  EXPECT_EQ(sessionAfter(emitter, second)->next(), 0.0);
}

TEST(ProgressEmitterTest, ConsumerStoppingEndsTheSessionAndANewOneFollows) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  // Cancelling from the consumer's side ends the session and drops the buffered opening 0.
  stream->cancel();
  EXPECT_TRUE(stream->isFinished());
  EXPECT_EQ(stream->next(), std::nullopt);  // buffered values went with the consumer
  EXPECT_EQ(sessionAfter(emitter, stream)->next(), 0.0);
}

TEST(ProgressEmitterTest, WaitingConsumerReceivesValuesInOrder) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  Drained drained;
  // The consumer blocks in next() on its own thread while this thread reports, so the order is
  // checked across threads.
  std::thread consumer([&] { drained = drain(*stream); });
  for (int i = 1; i <= 100; ++i) emitter.report(i / 100.0);
  emitter.finishSession();
  consumer.join();
  // 100 reports, plus the opening 0 and the closing 1, make 102 values.
  ASSERT_EQ(drained.values.size(), 102u);
  EXPECT_EQ(drained.values.front(), 0.0);
  for (size_t i = 1; i <= 100; ++i) EXPECT_EQ(drained.values[i], static_cast<double>(i) / 100.0);
  EXPECT_EQ(drained.values.back(), 1.0);
  emitter.waitForPendingResets();
}

TEST(ProgressEmitterTest, DestroyingTheEmitterEndsItsStream) {
  std::shared_ptr<ProgressStream> stream;
  {
    ProgressEmitter emitter;
    stream = emitter.ensureSession();
    emitter.report(0.4);
  }
  // Destroying the emitter with its session open ends the stream with no closing 1 and no error.
  const Drained drained = drain(*stream);
  EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.4}));
  EXPECT_EQ(drained.error, "");
}

}  // namespace
}  // namespace velnor
