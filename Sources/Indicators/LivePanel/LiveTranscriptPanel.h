#pragma once

#include <QObject>
#include <memory>

namespace platform {
class MainLoop;
class Screens;
class SystemEvents;
}  // namespace platform

namespace murmel {

class LiveTranscriptView;

// The floating panel that shows the recogniser's transcript while a live dictation runs. Made by
// the first show() at the bottom centre of the main screen and kept for the rest of the run;
// later calls show it where it was (also where the user dragged it), unless the screens changed
// meanwhile, when it is placed again so that it cannot be left off screen.
class LiveTranscriptPanel final : public QObject {
  Q_OBJECT

 public:
  struct Facilities {
    platform::MainLoop& loop;
    const platform::Screens& screens;
    platform::SystemEvents& systemEvents;
    // Publishes the text as a "transcript" property with a change signal (the recogniser); the
    // constructor throws std::invalid_argument for an object without one.
    QObject& transcriptSource;
  };

  static constexpr int bottomMargin = 60;

  explicit LiveTranscriptPanel(Facilities facilities, QObject* parent = nullptr);
  ~LiveTranscriptPanel() override;
  Q_DISABLE_COPY_MOVE(LiveTranscriptPanel)

  // Brings the panel to the front without taking the focus.
  void show();
  void hide();

  // None before the first show().
  LiveTranscriptView* view() const { return view_.get(); }

 private:
  void place();

  Facilities facilities_;
  std::unique_ptr<LiveTranscriptView> view_;
  bool screensChanged_ = false;
};

}  // namespace murmel
