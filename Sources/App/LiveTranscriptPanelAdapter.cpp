/*
 * Passes the dictation flow's show and hide straight to the panel it refers to.
 */
#include "Sources/App/LiveTranscriptPanelAdapter.h"

#include "Sources/Indicators/LivePanel/LiveTranscriptPanel.h"

namespace murmel {

void LiveTranscriptPanelAdapter::show() {
  panel_.show();
}

void LiveTranscriptPanelAdapter::hide() {
  panel_.hide();
}

}  // namespace murmel
