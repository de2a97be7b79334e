#pragma once

namespace velnor {

// The audio stream a recognition call belongs to. Each stream keeps its own decoder state, so
// recognising one never disturbs the other's recurrent memory.
enum class AudioSource { microphone, system };

}  // namespace velnor
