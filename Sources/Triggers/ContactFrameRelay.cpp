/*
 * Decodes each touchpad frame on the thread that delivers it and posts the touches to the main
 * loop. Both the callback and the posted task hold a shared pointer, so a shared_ptr must already
 * own the relay before frameCallback is called.
 */
#include "Sources/Triggers/ContactFrameRelay.h"

namespace murmel {

ContactFrameRelay::ContactFrameRelay(platform::MainLoop& loop)
    : loop_(loop), postTarget_(loop.postTarget()) {}

platform::MultitouchDevices::FrameCallback ContactFrameRelay::frameCallback() {
  return [self = shared_from_this()](const std::byte* records, int count, std::size_t byteLength) {
    self->receive(records, count, byteLength);
  };
}

void ContactFrameRelay::receive(const std::byte* records, int count, std::size_t byteLength) {
  // A negative count is treated as zero, which yields no touches.
  count = std::max(count, 0);
  std::optional<ContactLayout> layout = detectedLayout();
  // Detection needs at least two records; until it succeeds, frames decode with the default
  // layout.
  if (!layout && count >= 2) {
    layout = detectContactLayout(records, count, byteLength);
    // Two readers may detect at once; either finding is a valid layout.
    if (layout) layout_.store(layout->packed(), std::memory_order_release);
  }
  std::vector<TouchPoint> touches =
      decodeContacts(records, count, byteLength, layout.value_or(defaultContactLayout));
  // Stamped on the reader's thread before the post, so it does not wait on the main loop.
  lastFrameTime_.store(loop_.now());
  postTarget_->post([self = shared_from_this(), touches = std::move(touches)] {
    if (self->receiver_) self->receiver_(touches);
  });
}

}  // namespace murmel
