/*
 * Builds one ASRResult from a decoded transcription. The text comes from TokenTextAssembly over
 * the vocabulary, and the duration is the audio's sample count divided by the sample rate. Timings
 * are either carried over from the input or rebuilt from the per-token frame lists. The single
 * confidence is the clamped mean of the per-token confidences. processTranscriptionResult drives
 * the two private helpers, and none of them changes the vocabulary or logger they hold by
 * reference.
 */
#include "Velnor/ASR/ResultAssembly.h"

#include <algorithm>
#include <string>

#include "Velnor/ASR/TokenTextAssembly.h"
#include "Velnor/Shared/UnicodeWhitespace.h"

namespace velnor {
namespace {

constexpr double kFrameSeconds = 0.08;

// Keeps the four per-token values together so that sorting by timestamp moves them as one.
struct TimingEntry {
  int tokenId;
  int timestamp;
  float confidence;
  int duration;
};

}  // namespace

ResultAssembly::ResultAssembly(const AsrModels::Vocabulary& vocabulary, int sampleRate,
                               const AppLogger& logger)
    : vocabulary_(vocabulary), sampleRate_(sampleRate), logger_(logger) {}

ASRResult ResultAssembly::processTranscriptionResult(const DecodedTranscription& decoded) const {
  // The converted text is always used; the converted timings are used only when the input carried
  // timings of its own.
  auto converted = TokenTextAssembly::convertTokensWithExistingTimings(
      decoded.tokenIds, decoded.tokenTimings, vocabulary_);
  // For example, 32000 samples at a rate of 16000 give 2.0 s.
  const double duration =
      static_cast<double>(decoded.audioSamples.size()) / static_cast<double>(sampleRate_);
  // converted.timings is moved from only in the branch that uses it, so the converted text stays
  // intact for the lines below.
  std::vector<TokenTiming> timings =
      decoded.tokenTimings.empty() ? createTokenTimings(decoded) : std::move(converted.timings);
  // Text of only spaces or newlines counts as blank, which pins the confidence to 0.1 below.
  const bool isBlank = UnicodeWhitespace::trimmingWhitespaceAndNewlines(converted.text).empty();
  const float confidence =
      calculateConfidence(duration, decoded.tokenIds.size(), isBlank, decoded.confidences);
  return ASRResult{.text = std::move(converted.text),
                   .confidence = confidence,
                   .duration = duration,
                   .processingTime = decoded.processingTime,
                   .tokenTimings = std::move(timings)};
}

std::vector<TokenTiming> ResultAssembly::createTokenTimings(
    const DecodedTranscription& decoded) const {
  const std::span<const int> tokenIds = decoded.tokenIds;
  const std::span<const int> timestamps = decoded.timestamps;
  const std::span<const float> confidences = decoded.confidences;
  const std::span<const int> tokenDurations = decoded.tokenDurations;
  // Any length mismatch among ids, timestamps and confidences yields no timings at all rather than
  // a partial list; durations are not part of this check.
  if (tokenIds.empty() || timestamps.empty() || timestamps.size() != tokenIds.size() ||
      confidences.size() != tokenIds.size()) {
    return {};
  }
  // Missing durations become zeros, which sends every token to the next-token or one-frame end
  // rule below.
  const std::vector<int> durations =
      tokenDurations.empty() ? std::vector<int>(tokenIds.size(), 0)
                             : std::vector<int>(tokenDurations.begin(), tokenDurations.end());
  // The first three sizes are equal after the check, so only a shorter duration list lowers the
  // count: 5 tokens with 3 durations give 3 timings.
  const size_t count =
      std::min({tokenIds.size(), timestamps.size(), confidences.size(), durations.size()});
  std::vector<TimingEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({tokenIds[i], timestamps[i], confidences[i], durations[i]});
  }
  // A stable sort keeps tokens that share a timestamp in their decoded order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });

  std::vector<TokenTiming> timings;
  timings.reserve(count);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TimingEntry& entry = entries[i];
    const double start = entry.timestamp * kFrameSeconds;
    double end = start + kFrameSeconds;
    // A known positive duration sets the end directly: timestamp 10 with duration 3 spans 0.8 to
    // 1.04 s.
    if (!tokenDurations.empty() && entry.duration > 0) {
      end = start + entry.duration * kFrameSeconds;
    } else if (i + 1 < entries.size()) {
      end = std::max(entries[i + 1].timestamp * kFrameSeconds, start + kFrameSeconds);
    }
    const auto found = vocabulary_.find(entry.tokenId);
    // An id missing from the vocabulary is shown as "token_" followed by the id instead of
    // failing.
    const std::string piece =
        found != vocabulary_.end() ? found->second : "token_" + std::to_string(entry.tokenId);
    timings.push_back({TokenTextAssembly::normalizedTimingToken(piece), entry.tokenId, start, end,
                       entry.confidence});
  }
  return timings;
}

float ResultAssembly::calculateConfidence(double /*duration*/, size_t tokenCount, bool isEmpty,
                                          std::span<const float> tokenConfidences) const {
  // Blank text scores the floor of 0.1 whatever the token confidences say.
  if (isEmpty) return 0.1f;
  // The mean is used only when there is exactly one confidence per token; for example, 0.9 and 0.7
  // give 0.8, and the result is clamped to the range 0.1 to 1.0.
  if (!tokenConfidences.empty() && tokenConfidences.size() == tokenCount) {
    float sum = 0;
    for (float value : tokenConfidences) sum += value;
    const float mean = sum / static_cast<float>(tokenConfidences.size());
    return std::max(std::min(mean, 1.0f), 0.1f);
  }
  logger_.warning("Expected token confidences but got none - this should not happen");
  return 0.5f;
}

}  // namespace velnor
