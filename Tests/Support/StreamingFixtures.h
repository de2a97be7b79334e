#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PcmBuffer.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"
#include "Sources/Recognition/LiveDictationSettings.h"
#include "Tests/Support/ObservedNetwork.h"
#include "Tests/Support/ToneModel.h"
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"

namespace testsupport {

// The live settings the dictation core passes.
inline velnor::StreamingAsrConfig dictationSettings() {
  return murmel::liveDictationSettings();
}

// The same with chunks of 12 encoder frames (0.96 s), which keep every window on the tone
// model's 80 ms frame grid.
inline velnor::StreamingAsrConfig toneSettings() {
  velnor::StreamingAsrConfig settings = dictationSettings();
  settings.chunkSeconds = 0.96;
  return settings;
}

using AudioBuffers = std::vector<std::shared_ptr<const platform::PcmBuffer>>;

// Mono float32 buffers of `frames` frames (the last one shorter) at the sample rate.
inline AudioBuffers monoBuffers(const std::vector<float>& samples, double sampleRate,
                                uint32_t frames = 4096) {
  AudioBuffers buffers;
  const platform::AudioFormat format(platform::AudioCommonFormat::pcmFormatFloat32, sampleRate, 1,
                                     false);
  for (size_t at = 0; at < samples.size(); at += frames) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(frames, samples.size() - at));
    auto buffer = platform::PcmBuffer::make(format, frames);
    buffer->setFrameLength(count);
    std::copy_n(samples.begin() + static_cast<long>(at), count, buffer->floatChannelData()[0]);
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

// The utterance's tones synthesised at 48 kHz: the same onsets and lengths, three samples for
// each one at 16 kHz.
inline std::vector<float> synthesizeAt48k(const ToneUtterance& utterance,
                                          const std::vector<int>& words) {
  std::vector<float> samples(utterance.samples.size() * 3, 0.0f);
  for (size_t i = 0; i < words.size(); ++i) {
    const double frequency = toneFrequency(words[i]);
    const int64_t start = 3 * (int64_t{utterance.onsets[i]} * kToneSamplesPerFrame - 320);
    for (int64_t n = 0; n < 3 * kToneWordFrames * kToneSamplesPerFrame; ++n) {
      samples[static_cast<size_t>(start + n)] =
          0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / 48000.0));
    }
  }
  return samples;
}

// All 15 words once, in a seeded order, with seeded gaps of 2 to 6 frames. A three-token word
// never starts on the last frame of a window whose windows end every `windowFrames` frames: its
// third token would fall into the next window, where the decoder, fed the last token again, no
// longer knows the first.
inline ToneWordSequence seededPermutation(uint32_t seed, const std::vector<ToneWord>& table,
                                          int windowFrames) {
  std::mt19937 random(seed);
  ToneWordSequence sequence;
  for (int word = 1; word <= kToneClasses; ++word) sequence.words.push_back(word);
  std::shuffle(sequence.words.begin(), sequence.words.end(), random);
  std::uniform_int_distribution<int> pickGap(2, 6);
  int onset = 1;
  for (size_t i = 1; i < sequence.words.size(); ++i) {
    int gap = pickGap(random);
    const bool threeTokens = table[sequence.words[i] - 1].tokens.size() == 3;
    while (threeTokens && (onset + kToneWordFrames + gap) % windowFrames == windowFrames - 1) ++gap;
    sequence.gaps.push_back(gap);
    onset += kToneWordFrames + gap;
  }
  return sequence;
}

// A model that runs the inner one and fails with a prediction error whenever `shouldFail` says
// so.
inline std::shared_ptr<mlrt::MLModel> failingWhen(std::shared_ptr<mlrt::MLModel> inner,
                                                  std::function<bool()> shouldFail) {
  return observed(std::move(inner), [shouldFail = std::move(shouldFail)](const auto&) {
    if (shouldFail()) {
      throw mlrt::MLError(mlrt::MLError::Code::predictionFailed, "scripted failure");
    }
  });
}

// What a listener saw of one dictation: every update, and the confirmed text read after each.
struct Listened {
  std::vector<velnor::StreamingTranscriptionUpdate> updates;
  std::vector<std::string> confirmedAfter;
};

// Listens on its own thread, as the dictation core does, until the stream ends.
class Listener {
 public:
  explicit Listener(velnor::StreamingAsrManager& manager)
      : stream_(manager.transcriptionUpdates()), thread_([this, &manager] {
          while (auto update = stream_.next()) {
            listened_.updates.push_back(std::move(*update));
            listened_.confirmedAfter.push_back(manager.confirmedTranscript());
          }
        }) {}
  ~Listener() {
    stream_.close();
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the end of the stream.
  const Listened& result() {
    if (thread_.joinable()) thread_.join();
    return listened_;
  }

 private:
  velnor::StreamingUpdateStream stream_;
  Listened listened_;
  std::thread thread_;
};

}  // namespace testsupport
