#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The one connection of the process to the sound server (PulseAudio, or PipeWire's PulseAudio
// service), on a thread of its own, shared by the capture, the device list and the volume.
//
// Without a server the connection says so once on the console and stays unconnected; every user
// then sees no devices and no volume, and the program goes on without sound. The server is never
// started on our behalf. A lost connection is made again at the next use.
//
// Every wait for the server has a time-out, since the callers are on the main thread: a server
// that does not answer in time (stopped, hung) is treated as lost, said once, and not asked again
// until a pause has passed, so that a frozen server costs the program one time-out, not one per
// call.
class PulseConnection {
 public:
  struct Settings {
    std::string applicationName = "murmel";
    // The longest wait for one answer of the server (or for the connection to be made).
    std::chrono::milliseconds answerTimeout{2000};
    // After a time-out, how long every call fails at once before the server is tried again.
    std::chrono::milliseconds retryPause{5000};
  };

  PulseConnection();
  explicit PulseConnection(Settings settings);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the connection's lock: every call into the client library, and every wait, is made
  // under it. Callbacks from the library run on its thread with the lock held.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseConnection& connection_;
  };

  // The connected context, connecting first when there is none or it was lost; nullptr when the
  // server cannot be reached. Call with the lock held, never on the library's thread.
  pa_context* context();
  // Waits (lock held) until the operation has ended, then releases it. False when the operation
  // was cancelled (the connection was lost), is null, or got no answer in time.
  bool wait(pa_operation* operation);
  // Waits (lock held) until the condition holds, as far as the library's callbacks make it true.
  // False when the answer time runs out: the connection is then dropped, and the context and
  // everything made from it must not be used any more.
  bool waitUntil(const std::function<bool()>& finished);
  // Wakes the waits; called by the completion callbacks of operations (on the library's thread).
  void signal();
  pa_threaded_mainloop* mainloop() { return mainloop_; }
  // The library's code of the last failure on this connection (PA_ERR_CONNECTIONREFUSED when
  // there is no context).
  int lastError();

  // Server events (devices added, changed or removed; server settings changed), for the facets
  // mask of PA_SUBSCRIPTION_MASK_SOURCE, _SINK and _SERVER. Listeners run on the library's thread
  // with the lock held and must only note the event or post it on. Returns an id for removal.
  using EventListener =
      std::function<void(pa_context* context, pa_subscription_event_type_t type, uint32_t index)>;
  int addEventListener(EventListener listener);
  void removeEventListener(int id);

  // The server's default sink and source names (empty when it has none); nothing when the server
  // cannot be asked. Lock held.
  struct ServerDefaults {
    std::string sink;
    std::string source;
  };
  std::optional<ServerDefaults> serverDefaults();

  // The outcome of an operation that only succeeds or fails, for its completion callback.
  struct SuccessResult {
    PulseConnection* connection;
    bool success = false;
  };
  static void contextSucceeded(pa_context* context, int success, void* result);
  static void streamSucceeded(pa_stream* stream, int success, void* result);

 private:
  bool connect();
  void dropContext();
  // The server did not answer in time.
  void giveUpOnServer();
  bool inRetryPause() const;
  static void contextStateChanged(pa_context* context, void* self);
  static void serverEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                          void* self);

  Settings settings_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  bool reportedUnavailable_ = false;
  int lastError_ = 0;
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  int nextListenerId_ = 1;
  std::map<int, EventListener> listeners_;
};

}  // namespace platform
