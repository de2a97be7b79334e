// The application's recognizer under the dictation flow: which text a stop produced, for a batch
// dictation, one overtaken by a newer start, and a live one.

#include <gtest/gtest.h>

#include <optional>

#include "Sources/App/ParakeetDictationRecognizer.h"
#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

class ParakeetDictationRecognizerTest : public testsupport::RecognizerTest {
 protected:
  ParakeetDictationRecognizerTest() {
    createLoaded();
    dictation_.emplace(*recognizer, *models);
  }

  // A start as the flow makes it: the mode, the transcript emptied, then the recording.
  void startAsTheFlowDoes(bool live) {
    dictation().setLiveTranscription(live);
    dictation().clearTranscript();
    finish(dictation().startRecording(true));
    ASSERT_TRUE(dictation().isRecording());
  }

  QString stopAndRead() {
    platform::Task<QString> stop = dictation().stopRecording();
    EXPECT_TRUE(loop.runUntil([&] { return stop.isDone(); }));
    return stop.await_resume();
  }

  murmel::ParakeetDictationRecognizer& dictation() { return *dictation_; }

  std::optional<murmel::ParakeetDictationRecognizer> dictation_;
};

TEST_F(ParakeetDictationRecognizerTest, ABatchStopGivesItsOwnResult) {
  startAsTheFlowDoes(false);
  batch().results.push_back("Hello World");
  speak(std::vector<float>(8192, 0.1f));
  EXPECT_EQ(stopAndRead(), "hello world");

  // A recording the flow did not start (nothing cleared): only the new text is its own.
  finish(dictation().startRecording(true));
  batch().results.push_back("again");
  speak(std::vector<float>(8192, 0.1f));
  EXPECT_EQ(stopAndRead(), "again");
  EXPECT_EQ(dictation().transcript(), "hello world again");
}

TEST_F(ParakeetDictationRecognizerTest, AStopOvertakenByANewStartKeepsItsOwnText) {
  batch().results = {"first", "second"};
  batch().gate.close();
  startAsTheFlowDoes(false);
  speak(std::vector<float>(4096, 0.1f));
  platform::Task<QString> firstStop = dictation().stopRecording();
  ASSERT_TRUE(batch().gate.waitForWaiter());

  startAsTheFlowDoes(false);  // while the first is transcribed
  speak(std::vector<float>(4096, 0.2f));
  batch().gate.open();
  ASSERT_TRUE(loop.runUntil([&] { return firstStop.isDone(); }));
  EXPECT_EQ(firstStop.await_resume(), "first");

  EXPECT_EQ(stopAndRead(), "second");
  EXPECT_EQ(dictation().transcript(), "first second");
}

TEST_F(ParakeetDictationRecognizerTest, ALiveStopGivesTheFinalText) {
  startAsTheFlowDoes(true);
  auto live = recognizers.live.back();
  live->update("", "hello");
  ASSERT_EQ(dictation().transcript(), "hello");
  // The final text replaces the live text rather than following it.
  live->finalText = "hello world";
  EXPECT_EQ(stopAndRead(), "hello world");
}

// Where the model stands for the flow: ready only with the selected version loaded; while its
// download runs, how much of it has arrived, until every byte is there.
TEST_F(ParakeetDictationRecognizerTest, ModelReadinessFollowsTheSelectedVersionsLoad) {
  EXPECT_TRUE(dictation().modelReadiness().ready);

  models->setSelectedModelVersion(murmel::ParakeetModelVersion::v3Multilingual);
  auto readiness = dictation().modelReadiness();
  EXPECT_FALSE(readiness.ready) << "another version is loaded";
  EXPECT_FALSE(readiness.downloading);

  store.progressReports = {{.fractionCompleted = 0.1,
                            .phase = velnor::DownloadPhase::downloading(0, 1),
                            .receivedBytes = 500,
                            .totalBytes = 2500}};
  store.gate.close();
  auto& load = keep(dictation().ensureModelLoaded());
  ASSERT_TRUE(loop.runUntil([&] { return models->receivedBytes() == 500; }));
  readiness = dictation().modelReadiness();
  EXPECT_FALSE(readiness.ready);
  EXPECT_TRUE(readiness.downloading);
  EXPECT_EQ(readiness.downloadedPercent, 20);
  models->setDownloadedBytes(2500, 2500);  // imported and loaded now
  EXPECT_EQ(dictation().modelReadiness().downloadedPercent, std::nullopt);

  store.gate.open();
  finish(load);
  EXPECT_TRUE(dictation().modelReadiness().ready);
}

}  // namespace
