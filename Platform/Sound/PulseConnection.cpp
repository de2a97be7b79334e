/*
 * Runs the process's single connection to the sound server on the client library's threaded main
 * loop, and turns its asynchronous answers into bounded waits for callers on the main thread. The
 * constructor starts the loop thread and connects. context() connects again on demand after a
 * loss, unless a time-out has opened a retry pause. wait() and waitUntil() sleep on the loop under
 * the connection's lock, and signal() from the state, completion and alarm callbacks wakes them. A
 * wait that runs out drops the context through giveUpOnServer(), and reportedUnavailable_ keeps
 * the console to one warning per outage.
 */
#include "Platform/Sound/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Logging/LogText.h"

namespace platform {

PulseConnection::PulseConnection() : PulseConnection(Settings{}) {}

PulseConnection::PulseConnection(Settings settings) : settings_(std::move(settings)) {
  mainloop_ = pa_threaded_mainloop_new();
  // When the loop cannot be made or started, mainloop_ stays null, so Lock, context() and signal()
  // then do nothing and every user sees an unconnected server.
  if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0) {
    if (mainloop_) pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    ConsoleLog::out("⚠️  Sound server not available: its client thread could not start");
    reportedUnavailable_ = true;
    return;
  }
  // Connecting calls into the library and waits, so it must be done under the lock.
  Lock lock(*this);
  connect();
}

PulseConnection::~PulseConnection() {
  // Nothing was started when the constructor failed, so there is nothing to stop or free.
  if (!mainloop_) return;
  {
    Lock lock(*this);
    // Listeners are cleared under the lock, because the loop thread runs them with that lock held.
    // The loop is stopped only after the lock is released.
    listeners_.clear();
    dropContext();
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : connection_(connection) {
  if (connection_.mainloop_) pa_threaded_mainloop_lock(connection_.mainloop_);
}

PulseConnection::Lock::~Lock() {
  if (connection_.mainloop_) pa_threaded_mainloop_unlock(connection_.mainloop_);
}

pa_context* PulseConnection::context() {
  if (!mainloop_) return nullptr;
  // A ready context is returned as is; a context that exists but is no longer ready is logged with
  // its error and dropped before a fresh connect.
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  // With no context and a retry pause still running, this fails at once without asking the server.
  if (!context_ && inRetryPause()) return nullptr;
  if (context_) {
    lastError_ = pa_context_errno(context_);
    ConsoleLog::out(std::string("⚠️  Sound server connection lost: ") +
                    pa_strerror(lastError_));
    dropContext();
  }
  return connect() ? context_ : nullptr;
}

// Only a successful connect clears the retry pause. A failure logs only while reportedUnavailable_
// is false.
bool PulseConnection::connect() {
  const char* name = settings_.applicationName.c_str();
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), name, properties);
  pa_proplist_free(properties);
  if (!context_) {
    lastError_ = PA_ERR_INTERNAL;
  } else {
    // The state callback only signals, which wakes the waitUntil below at each state change.
    pa_context_set_state_callback(context_, &PulseConnection::contextStateChanged, this);
    // Never start a server of our own: a desktop without one runs without sound.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      // This ends on READY or on any failed or terminated state. A time-out inside waitUntil drops
      // the context, hence the null check after it.
      waitUntil([this] {
        pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      });
    }
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
      pa_context_set_subscribe_callback(context_, &PulseConnection::serverEvent, this);
      auto mask = static_cast<pa_subscription_mask_t>(
          PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
      // The subscription's outcome is not awaited; its operation handle is released at once.
      if (pa_operation* subscribing = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        pa_operation_unref(subscribing);
      }
      if (reportedUnavailable_) ConsoleLog::out("✅ Connected to the sound server");
      reportedUnavailable_ = false;
      retryAt_.reset();
      return true;
    }
    // The error is read before dropping, since the context carries it.
    if (context_) lastError_ = pa_context_errno(context_);
    dropContext();
  }
  // Example: three failed connects in a row log one warning; the next success logs the
  // reconnection and arms the warning again.
  if (!reportedUnavailable_) {
    ConsoleLog::out(std::string("⚠️  Sound server not available: ") + pa_strerror(lastError_) +
                    " — recording, microphone choice, volume dimming and chimes are off");
    reportedUnavailable_ = true;
  }
  return false;
}

void PulseConnection::dropContext() {
  if (!context_) return;
  // Callbacks are cleared first so that nothing reaches this object from a context being torn
  // down.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseConnection::wait(pa_operation* operation) {
  if (!operation) return false;
  bool answered =
      waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Its callback's data lives on the waiting caller's stack: never call it after this.
  if (!answered) pa_operation_cancel(operation);
  // Only DONE counts as success; an operation that was cancelled because the context failed
  // returns false.
  bool done = answered && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& finished) {
  // The condition is checked before anything is armed, so a finished wait needs neither a context
  // nor a timer.
  if (finished()) return true;
  // Without a context, no callback can make the condition true.
  if (!context_) return false;
  struct Alarm {
    PulseConnection* connection;
    bool rang = false;
  } alarm{this};
  // The alarm lives on this stack frame and its timer is freed before return. Its callback runs on
  // the loop thread and wakes the wait, which releases the lock while it sleeps.
  auto ring = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* alarm = static_cast<Alarm*>(data);
    alarm->rang = true;
    alarm->connection->signal();
  };
  // Example: the default answerTimeout of 2000 ms becomes 2,000,000 µs added to the real-time
  // clock.
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings_.answerTimeout);
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()), ring, &alarm);
  // Without its alarm the wait could last for ever: then it is not made at all.
  while (timer && !finished() && !alarm.rang) pa_threaded_mainloop_wait(mainloop_);
  if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
  // The condition is checked once more, so an answer that arrived together with the alarm still
  // counts.
  if (finished()) return true;
  giveUpOnServer();
  return false;
}

// This starts the retry pause. Example: with the defaults, a hung server costs one 2 s wait, then
// calls fail at once for 5 s before a new connect is tried.
void PulseConnection::giveUpOnServer() {
  lastError_ = PA_ERR_TIMEOUT;
  if (!reportedUnavailable_) {
    ConsoleLog::out(
        "⚠️  Sound server not answering (nothing within " +
        LogText::describe(std::chrono::duration<double>(settings_.answerTimeout).count()) +
        " s) — recording, microphone choice, volume dimming and chimes are off until it answers");
    reportedUnavailable_ = true;
  }
  dropContext();
  retryAt_ = std::chrono::steady_clock::now() + settings_.retryPause;
}

bool PulseConnection::inRetryPause() const {
  // An unset retryAt_ means there is no pause.
  return retryAt_ && std::chrono::steady_clock::now() < *retryAt_;
}

void PulseConnection::signal() {
  if (mainloop_) pa_threaded_mainloop_signal(mainloop_, 0);
}

int PulseConnection::lastError() {
  // A live context's error is preferred over the stored one. With neither set, connection refused
  // is reported.
  if (context_) {
    int error = pa_context_errno(context_);
    if (error != PA_OK) lastError_ = error;
  }
  return lastError_ != PA_OK ? lastError_ : PA_ERR_CONNECTIONREFUSED;
}

std::optional<PulseConnection::ServerDefaults> PulseConnection::serverDefaults() {
  pa_context* current = context();
  if (!current) return std::nullopt;
  struct Query {
    PulseConnection* connection;
    std::optional<ServerDefaults> defaults;
  } query{this, std::nullopt};
  // A null info leaves defaults unset, so the call returns nothing. Missing names become empty
  // strings.
  auto received = [](pa_context*, const pa_server_info* info, void* target) {
    auto* query = static_cast<Query*>(target);
    if (info) {
      query->defaults =
          ServerDefaults{.sink = info->default_sink_name ? info->default_sink_name : "",
                         .source = info->default_source_name ? info->default_source_name : ""};
    }
    query->connection->signal();
  };
  // query lives on this stack; wait() cancels the operation when time runs out, so the callback
  // cannot reach it later.
  if (!wait(pa_context_get_server_info(current, received, &query))) return std::nullopt;
  return query.defaults;
}

int PulseConnection::addEventListener(EventListener listener) {
  Lock lock(*this);
  // Ids start at 1 and only grow, so a removed id is never reused.
  int id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void PulseConnection::removeEventListener(int id) {
  Lock lock(*this);
  listeners_.erase(id);
}

void PulseConnection::contextStateChanged(pa_context*, void* self) {
  static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::serverEvent(pa_context* context, pa_subscription_event_type_t type,
                                  uint32_t index, void* self) {
  // This runs on the library's thread with the lock held, which is why adding and removing
  // listeners take the same lock.
  for (auto& [id, listener] : static_cast<PulseConnection*>(self)->listeners_) {
    listener(context, type, index);
  }
}

void PulseConnection::contextSucceeded(pa_context*, int success, void* result) {
  // The result lives on the caller's stack for the length of wait().
  auto* outcome = static_cast<SuccessResult*>(result);
  outcome->success = success != 0;
  outcome->connection->signal();
}

void PulseConnection::streamSucceeded(pa_stream*, int success, void* result) {
  auto* outcome = static_cast<SuccessResult*>(result);
  outcome->success = success != 0;
  outcome->connection->signal();
}

}  // namespace platform
