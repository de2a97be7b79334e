#pragma once

#include <stop_token>

#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/TDT/TdtDecoderV3.h"

namespace velnor {

// The decoder of the English v2 model: the same search as TdtDecoderV3 with that model's blank
// id 1024, whatever blank id the given configuration names.
class TdtDecoderV2 {
 public:
  static constexpr int blankId = 1024;

  explicit TdtDecoderV2(const ASRConfig& config);

  // As TdtDecoderV3::decodeWithTimings, run by a TdtDecoderV3 made from the adapted configuration.
  TdtHypothesis decodeWithTimings(const EncodedWindow& window, const TdtNetworks& networks,
                                  TdtDecoderState& decoderState,
                                  std::stop_token stopToken = {}) const;

  const ASRConfig& config() const { return config_; }

 private:
  static ASRConfig adapted(const ASRConfig& config);

  ASRConfig config_;
};

}  // namespace velnor
