/*
 * Replaces the transcript and always signals, even if the text is unchanged.
 */
#include "Tests/Support/App/FakeTranscript.h"

namespace testsupport {

void FakeTranscript::set(const QString& text) {
  transcript_ = text;
  emit transcriptChanged();
}

}  // namespace testsupport
