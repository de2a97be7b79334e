#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

// Keeps the program to one running instance per user. The first launch takes a lock file in the
// user's runtime folder and listens on a local socket beside it; a later launch finds the lock
// taken, asks the running instance over the socket to show its main window, and ends.
//
// The lock is exclusive even for launches started at the same moment, and a lock left by a
// crashed instance is taken over (its process is gone), by exactly one of the launches that find
// it. However long the running instance has held the lock, it never goes stale.
class SingleInstanceGuard final : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    onlyInstance,     // the lock is ours; listen() next
    anotherInstance,  // another instance holds it
    unavailable,      // no lock could be made (see problem()); no other instance is implied
  };

  // The lock and the socket are named after the application id inside the folder.
  SingleInstanceGuard(std::filesystem::path folder, const QString& applicationId,
                      platform::MainLoop& loop, QObject* parent = nullptr);
  ~SingleInstanceGuard() override;
  Q_DISABLE_COPY_MOVE(SingleInstanceGuard)

  Outcome takeLock();
  // Why the lock could not be made, after `unavailable`: "a folder is in its place", the file
  // system's error.
  const std::string& problem() const { return problem_; }

  // Serves later launches' requests; false when the socket cannot be opened (the lock still
  // keeps other instances out).
  bool listen();

  // Asks the running instance to show its main window, trying again while it is still starting
  // (it may hold the lock and not listen yet). True once it has answered; false when it did not
  // within the time.
  platform::Task<bool> askRunningInstanceToShow(double timeoutSeconds = 5.0);
  // One attempt, for a launch without the lock: true when an instance answered.
  bool askOnceToShow() { return askOnce(); }

  std::filesystem::path lockPath() const;
  std::filesystem::path socketPath() const;

 signals:
  // A later launch asked for the main window.
  void showRequested();

 private:
  bool holderIsRunning() const;
  // What keeps the lock file from being made when it is not a lock file at all.
  std::optional<std::string> obstruction() const;
  void serve(class QLocalSocket* connection);
  bool askOnce();

  std::filesystem::path folder_;
  QString applicationId_;
  platform::MainLoop& loop_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::string problem_;
};

}  // namespace murmel
