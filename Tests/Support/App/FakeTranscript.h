#pragma once

#include <QObject>
#include <QString>

namespace testsupport {

// Stands in for the recogniser: a transcript with its change signal.
class FakeTranscript final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)

 public:
  QString transcript() const { return transcript_; }
  void set(const QString& text);

 signals:
  void transcriptChanged();

 private:
  QString transcript_;
};

}  // namespace testsupport
