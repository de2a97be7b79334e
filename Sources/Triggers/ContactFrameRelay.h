#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Input/MultitouchDevices.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Triggers/ContactLayout.h"
#include "Sources/Triggers/TouchPoint.h"

namespace murmel {

// Takes contact frames on the touchpad reader's thread, decodes them (finding the record layout
// once) and hands the touches to the main thread in arrival order. What both threads share is
// atomic: the detected layout and the time of the last frame.
class ContactFrameRelay : public std::enable_shared_from_this<ContactFrameRelay> {
 public:
  using Receiver = std::function<void(const std::vector<TouchPoint>&)>;

  explicit ContactFrameRelay(platform::MainLoop& loop);

  // The callback to register with the devices; it keeps the relay alive.
  platform::MultitouchDevices::FrameCallback frameCallback();

  // Main thread: where decoded frames go; without a receiver they are dropped.
  void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

  // The loop time of the last frame or sign of life (a registration); 0 before any.
  double lastFrameTime() const { return lastFrameTime_.load(); }
  void noteSignOfLife() { lastFrameTime_.store(loop_.now()); }

  std::optional<ContactLayout> detectedLayout() const {
    return ContactLayout::unpacked(layout_.load(std::memory_order_acquire));
  }

  // Any thread: one frame of `count` records in `byteLength` bytes.
  void receive(const std::byte* records, int count, std::size_t byteLength);

 private:
  platform::MainLoop& loop_;
  std::shared_ptr<platform::PostTarget> postTarget_;
  std::atomic<std::uint64_t> layout_{0};
  std::atomic<double> lastFrameTime_{0};
  Receiver receiver_;  // main thread only
};

}  // namespace murmel
