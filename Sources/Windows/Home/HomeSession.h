#pragma once

#include <QObject>
#include <memory>

#include "Platform/MainLoop/Task.h"

namespace platform {
class Clipboard;
}

namespace murmel {

class HomeDictation;

// The home page's own state, kept while the main window lives (the page itself is built anew
// each time it is shown): its two switches, and the record button's action while it runs. A
// press while the previous one still starts or stops is refused, so that a second press cannot
// leave the microphone open.
class HomeSession final : public QObject {
  Q_OBJECT

 public:
  HomeSession(HomeDictation& dictation, platform::Clipboard& clipboard, QObject* parent = nullptr);
  ~HomeSession() override;
  Q_DISABLE_COPY_MOVE(HomeSession)

  HomeDictation& dictation() const { return dictation_; }

  // Off: recordings of the record button come in small letters.
  bool capitalize() const { return capitalize_; }
  void setCapitalize(bool capitalize);
  // On: the text of a recording stopped here goes to the clipboard.
  bool copyOnStop() const { return copyOnStop_; }
  void setCopyOnStop(bool copyOnStop);
  // The record button's start or stop is running.
  bool isActing() const { return acting_; }
  // Whether the record button can be pressed: nothing of its own runs and the model is not
  // being downloaded or loaded.
  bool canRecord() const;

  // The record button: stops the running recording, else clears the transcript and starts one.
  // Ignored while the previous press still runs. The returned task ends with the action.
  platform::Task<> pressRecord();
  // Puts the transcript on the clipboard in place of everything it held; nothing when empty.
  void copyTranscript();

 signals:
  void capitalizeChanged(bool capitalize);
  void copyOnStopChanged(bool copyOnStop);
  void actingChanged(bool acting);

 private:
  platform::Task<> record();
  void setActing(bool acting);

  HomeDictation& dictation_;
  platform::Clipboard& clipboard_;
  bool capitalize_ = false;
  bool copyOnStop_ = true;
  bool acting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmel
