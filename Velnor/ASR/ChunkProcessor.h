#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "Velnor/ASR/ASRResult.h"
#include "Velnor/ASR/ChunkMerger.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/StreamingAudioSampleSource.h"

namespace velnor {

class AsrManager;

// Recognises an input longer than one model pass (240000 samples) in overlapping windows of
// 14.88 s that overlap by 2.0 s. Every window after the first gets one encoder frame of audio in
// front of it as left context; each is decoded from a freshly reset decoder state of its own
// (never the manager's), and the windows' tokens are merged on their overlaps into one result.
// Made for one transcription.
class ChunkProcessor {
 public:
  // Awaited after every window but the last with the fraction of the input covered (0 to 1);
  // the next window is read only when it has returned.
  using ProgressHandler = std::function<void(double)>;

  explicit ChunkProcessor(std::shared_ptr<const StreamingAudioSampleSource> sampleSource);
  // Reads the caller's samples in place; they must outlive the processor.
  explicit ChunkProcessor(std::span<const float> audioSamples);

  // The result's duration is the input's length and its processing time counts from startTime.
  // A stop request ends the call with CancellationError before the next window (or inside the
  // running one); errors of the source and of the inference pass through, with no partial result.
  ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                    const ProgressHandler& progressHandler = {},
                    std::stop_token stopToken = {}) const;

  // Window arithmetic, in samples; every value is a multiple of one encoder frame (1280).
  static int chunkSamples();    // 238080: a window plus its context frame fits one pass
  static int overlapSamples();  // 32000
  static int strideSamples();   // 206080
  int64_t totalSamples() const { return totalSamples_; }

 private:
  struct ChunkTokens {
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<float> confidences;
  };

  // One window's samples, with its left context in front, and where it lies in the input.
  struct Window {
    const std::vector<float>& samples;
    int contextSamples = 0;  // the context in front of the window's own audio
    int64_t chunkStart = 0;  // the window's first own sample in the input
    bool isLastChunk = false;
  };

  ChunkTokens transcribeChunk(const Window& window, AsrManager& manager,
                              TdtDecoderState& decoderState, std::stop_token stopToken) const;
  std::vector<float> readSamples(int64_t offset, int64_t count) const;

  std::shared_ptr<const StreamingAudioSampleSource> sampleSource_;
  int64_t totalSamples_;
  AppLogger logger_{"ChunkProcessor"};
  static constexpr int sampleRate_ = 16000;
  static constexpr double overlapSeconds_ = 2.0;
  static constexpr int melContextSamples_ = 1280;
};

}  // namespace velnor
