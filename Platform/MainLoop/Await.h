#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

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

// `co_await offMain(loop, work)`: runs the work on the loop's engine worker, after the engine work
// awaited before it, then resumes on the main thread with its result; an error the work throws is
// rethrown there. The work must not touch main-thread state, nor wait for other engine work (one
// thread runs it all); what it captures is destroyed on the worker before the coroutine resumes.
// When the engine work has been stopped (or the loop is gone) before the work ends, the coroutine
// never resumes; work still queued then is destroyed without running.
// GCC 12 destroys an aggregate or lambda temporary inside a co_await operand twice: when the work
// captures anything with a destructor (a shared_ptr, a vector, a string), name it first and pass
// it with std::move; a lambda of references and pointers may be written in place.
template <typename Work>
auto offMain(MainLoop& loop, Work work) {
  using Result = std::invoke_result_t<Work&>;
  struct Awaiter {
    EngineWorker& worker;
    std::shared_ptr<PostTarget> target;
    Work work;
    std::shared_ptr<detail::OffMainState<Result>> state =
        std::make_shared<detail::OffMainState<Result>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      worker.post([target = target, state = state, work = std::move(work), handle]() mutable {
        {
          // What the work holds is released here, before the coroutine resumes, never on
          // the worker while the main thread goes on with the same objects.
          Work job = std::move(work);
          try {
            if constexpr (std::is_void_v<Result>) {
              job();
            } else {
              state->value.emplace(job());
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
  return Awaiter{loop.engineWorker(), loop.postTarget(), std::move(work)};
}

}  // namespace platform
