/*
 * Sound cues that only record their calls, as text, in the player's `events` log.
 */
#include "Tests/Support/App/FakeSoundPlayer.h"

namespace testsupport {

namespace {

class FakeCue final : public platform::SoundCue {
 public:
  FakeCue(std::vector<std::string>& events, std::string name)
      : events_(events), name_(std::move(name)) {}
  void prepare() override { events_.push_back("prepare " + name_); }
  void stop() override { events_.push_back("stop " + name_); }
  void play() override { events_.push_back("play " + name_); }

 private:
  // Points to the player's log, so a cue must not outlive its player.
  std::vector<std::string>& events_;
  std::string name_;
};

}  // namespace

std::unique_ptr<platform::SoundCue> FakeSoundPlayer::makeCue(const QString& name) {
  events.push_back("make " + name.toStdString());
  // The attempt is logged even when the sound is broken and no cue is returned.
  if (broken.count(name) > 0) return nullptr;
  return std::make_unique<FakeCue>(events, name.toStdString());
}

}  // namespace testsupport
