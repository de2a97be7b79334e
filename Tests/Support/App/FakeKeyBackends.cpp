/*
 * Provides three key backends that share one journal. The grab and the reader keep handlers only
 * after a successful start. send(), disable() and changeDevices() throw std::logic_error when the
 * backend is not started, so input played into the wrong backend fails the test.
 */
#include "Tests/Support/App/FakeKeyBackends.h"

#include <stdexcept>

namespace testsupport {

bool FakeKeyGrab::start(Handlers handlers) {
  // The attempt is journaled before the refusal check; a refused start leaves handlers and
  // started_ as they were.
  journal_.push_back(refuse ? "grab refused" : "grab start");
  if (refuse) return false;
  handlers_ = std::move(handlers);
  started_ = true;
  return true;
}

void FakeKeyGrab::stop() {
  journal_.push_back("grab stop");
  // The handlers are kept; only started_ is cleared.
  started_ = false;
}

void FakeKeyGrab::send(platform::KeyTransition transition) {
  if (!started_) throw std::logic_error("a key sent to a grab that is not started");
  handlers_.onKey(transition);
}

void FakeKeyGrab::disable() {
  if (!started_) throw std::logic_error("a grab that is not started cannot be disabled");
  handlers_.onDisabled();
}

platform::KeyReader::Status FakeKeyReader::start(Handlers handlers) {
  // The reader runs with at least one keyboard or with hotplug. With {devices = 0, hotplug =
  // false} it journals "reader failed", stays stopped, and still returns the status.
  bool runs = status.devices > 0 || status.hotplug;
  journal_.push_back(runs ? "reader start" : "reader failed");
  if (runs) {
    handlers_ = std::move(handlers);
    started_ = true;
  }
  return status;
}

void FakeKeyReader::stop() {
  journal_.push_back("reader stop");
  started_ = false;
}

void FakeKeyReader::send(platform::KeyTransition transition) {
  if (!started_) throw std::logic_error("a key sent to a reader that is not started");
  handlers_.onKey(transition);
}

void FakeKeyReader::changeDevices(size_t devices) {
  if (!started_) throw std::logic_error("keyboards announced by a reader that is not started");
  // The status is updated so that a later start() reports the new count.
  status.devices = devices;
  handlers_.onDevicesChanged(devices);
}

bool FakeInputAccess::requestAccess() {
  // Asking never changes granted, so hasAccess() answers the same afterwards.
  journal_.push_back(granted ? "access asked: granted" : "access asked: prompt shown");
  return granted;
}

}  // namespace testsupport
