#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "Platform/MainLoop/MainLoop.h"

namespace platform {

namespace detail {
template <typename R>
struct OffMainState {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct OffMainState<void> {
  std::exception_ptr error;
};
}  // namespace detail

// `co_await after(loop, 0.3)`: resumes on the main thread once the seconds have passed.
inline auto after(MainLoop& loop, double seconds) {
  struct Awaiter {
    MainLoop& loop;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      loop.after(seconds, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{loop, seconds};
}

namespace detail {

// The work's result, called with the stop token where the work takes one.
template <typename Work>
decltype(auto) callWork(Work& work, std::stop_token stop) {
  if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
    return work(std::move(stop));
  } else {
    return work();
  }
}

template <typename Work>
using WorkResult = decltype(callWork(std::declval<Work&>(), std::stop_token()));

// Awaits work that Start hands to a thread as a `void(std::stop_token)` item, then resumes on the
// main thread with its result or error.
template <typename Work, typename Start>
struct OffMainAwaiter {
  using Result = WorkResult<Work>;
  Start start;
  std::shared_ptr<PostTarget> target;
  Work work;
  std::shared_ptr<OffMainState<Result>> state = std::make_shared<OffMainState<Result>>();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    start([target = target, state = state, work = std::move(work),
           handle](std::stop_token stop) mutable {
      {
        // What the work holds is released here, before the coroutine resumes, never on the
        // worker while the main thread goes on with the same objects.
        Work job = std::move(work);
        try {
          if constexpr (std::is_void_v<Result>) {
            callWork(job, std::move(stop));
          } else {
            state->value.emplace(callWork(job, std::move(stop)));
          }
        } catch (...) {
          state->error = std::current_exception();
        }
      }
      // The waiter alone holds the result from here on: released after the post, the last
      // reference could free it (and an error in it) while the resumed coroutine reads it.
      state.reset();
      target->post([handle] { handle.resume(); });
    });
  }
  Result await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*state->value);
  }
};

template <typename Work, typename Start>
auto offMainAwaiter(MainLoop& loop, Work work, Start start) {
  return OffMainAwaiter<Work, Start>{std::move(start), loop.postTarget(), std::move(work)};
}

}  // namespace detail

// `co_await offMain(loop, work)`: runs the work on the loop's engine worker, after the engine work
// awaited before it, then resumes on the main thread with its result; an error the work throws is
// rethrown there. The work must not touch main-thread state, nor wait for other engine work (one
// thread runs it all); what it captures is destroyed on the worker before the coroutine resumes.
// Work that takes a std::stop_token gets the worker's: it is stopped when the engine work is.
// When the engine work has been stopped (or the loop is gone) before the work ends, the coroutine
// never resumes; work still queued then is destroyed without running.
// GCC 12 destroys an aggregate or lambda temporary inside a co_await operand twice: when the work
// captures anything with a destructor (a shared_ptr, a vector, a string), name it first and pass
// it with std::move; a lambda of references and pointers may be written in place.
template <typename Work>
auto offMain(MainLoop& loop, Work work) {
  EngineWorker& worker = loop.engineWorker();
  return detail::offMainAwaiter(loop, std::move(work), [&worker](auto item) {
    worker.post([item = std::move(item), stop = worker.stopToken()]() mutable { item(stop); });
  });
}

// `co_await offMainOnOwnThread(loop, work)`: as offMain, but on a thread of its own (owned by the
// loop, see OwnedThreads) instead of in the engine worker's queue: for work that may take minutes,
// such as a model download, which engine work awaited later must not wait behind.
template <typename Work>
auto offMainOnOwnThread(MainLoop& loop, Work work) {
  OwnedThreads& threads = loop.ownedThreads();
  return detail::offMainAwaiter(loop, std::move(work),
                                [&threads](auto item) { threads.start(std::move(item)); });
}

}  // namespace platform
