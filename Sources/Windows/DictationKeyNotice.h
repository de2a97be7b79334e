#pragma once

#include <QString>
#include <QWidget>

namespace murmel {

class MediaKeyMonitor;

namespace ui {
class TextLabel;
}

// What the windows say while the dictation key cannot work as the user expects: no keyboard in
// use has the key (the key monitor's keyMissing), or MURMEL_DICTATION_KEY names no key and the
// default key is used instead. The words say what to do; the widget hides while there is nothing
// to say and follows the monitor.
class DictationKeyNotice final : public QWidget {
  Q_OBJECT

 public:
  struct Facts {
    // The key as the windows name it ("Dictate", "F9").
    QString keyName;
    // Why MURMEL_DICTATION_KEY was not taken; empty when it was (or is not set).
    QString environmentProblem;
  };

  DictationKeyNotice(MediaKeyMonitor& monitor, Facts facts, QWidget* parent = nullptr);

  // The words shown now; empty while hidden.
  QString text() const;
  // The words for these facts, whether the key is missing or not; empty when there is nothing
  // to say.
  static QString text(const Facts& facts, bool keyMissing);

 private:
  void showNotice();

  MediaKeyMonitor& monitor_;
  Facts facts_;
  ui::TextLabel* words_ = nullptr;
};

}  // namespace murmel
