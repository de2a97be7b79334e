#pragma once

#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

namespace murmel {

// The live recogniser's settings for every live dictation: windows of 1 s of new audio after 2 s
// of what came before, none after; a window is confirmed once 0.5 s have arrived in all and its
// confidence reaches 0.6. The one place these are written; the engine's tests take them from here.
constexpr velnor::StreamingAsrConfig liveDictationSettings() {
  return velnor::StreamingAsrConfig{.chunkSeconds = 1.0,
                                    .hypothesisChunkSeconds = 0.5,
                                    .leftContextSeconds = 2.0,
                                    .rightContextSeconds = 0.0,
                                    .minContextForConfirmation = 0.5,
                                    .confirmationThreshold = 0.6};
}

}  // namespace murmel
