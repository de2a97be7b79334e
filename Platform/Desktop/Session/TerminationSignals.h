#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace platform {

// Turns SIGTERM and SIGINT into a call on the main thread, so that the program can put back what
// it changed (the output volume) before it ends. The handler only writes the signal's number to a
// pipe; the call happens when the main loop reads it. One instance at a time; the handlers that
// were there before come back when it goes.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;
  Q_DISABLE_COPY_MOVE(TerminationSignals)

  // False when the pipe or the handlers could not be set up; the signals then end the program
  // as before.
  bool isInstalled() const { return notifier_ != nullptr; }

 private:
  void readSignals();

  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
