#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

// A private PulseAudio daemon for one test program, with no hardware: two null sinks, a virtual
// microphone on the monitor of one of them, and a pipe microphone fed from a FIFO.
//
//   sink "probe_speaker" ("Probe Speaker", the default sink)
//   sink "mic_feed" (16 kHz mono, "Mic Feed"); play into it to reach "probe_mic"
//   source "probe_mic" ("Probe Microphone", the default source), on mic_feed's monitor
//   source "pipe_mic" ("Pipe Microphone"): s16le 16 kHz mono read from fifoPath(); bit-exact,
//     and read only while something records from it
//
//   testsupport::PulseAudioServer pulse;
//   if (!pulse.start()) GTEST_SKIP() << pulse.failure();
//   ... pulse.environment() gives PULSE_SERVER; for this process, set it with ScopedEnvironment
//   before connecting ...
class PulseAudioServer {
 public:
  PulseAudioServer() = default;
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  bool start();
  const std::string& failure() const { return failure_; }
  void stop();
  // Freezes the daemon (SIGSTOP), as a hung server: connections stay open and nothing answers.
  // Resumed with resume(), and before stop().
  void freeze();
  void resume();

  // "unix:<folder>/native".
  const std::string& serverAddress() const { return address_; }
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;
  std::filesystem::path fifoPath() const;

  // Runs pactl against this server; its output lines, or nothing when it fails.
  std::optional<std::vector<std::string>> pactl(const std::vector<std::string>& arguments) const;
  // A program records from one of the sources. The virtual microphone's own stream (the server
  // reading mic_feed's monitor all the time, for no client) does not count.
  bool isProgramRecording() const;

 private:
  std::unique_ptr<TemporaryDirectory> folder_;
  ChildProcess daemon_;
  std::string address_;
  std::string failure_;
  bool frozen_ = false;
};

}  // namespace testsupport
