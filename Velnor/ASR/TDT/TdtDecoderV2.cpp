#include "Velnor/ASR/TDT/TdtDecoderV2.h"

namespace velnor {

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(adapted(config)) {}

// Only the blank id changes; the streaming settings of a rebuilt configuration take their
// defaults, since decoding never reads them.
ASRConfig TdtDecoderV2::adapted(const ASRConfig& config) {
  if (config.tdtConfig.blankId == blankId) return config;
  TdtConfig tdtConfig = config.tdtConfig;
  tdtConfig.blankId = blankId;
  return ASRConfig{.sampleRate = config.sampleRate, .tdtConfig = std::move(tdtConfig)};
}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const EncodedWindow& window,
                                              const TdtNetworks& networks,
                                              TdtDecoderState& decoderState,
                                              std::stop_token stopToken) const {
  TdtDecoderV3 decoder(config_);
  return decoder.decodeWithTimings(window, networks, decoderState, std::move(stopToken));
}

}  // namespace velnor
