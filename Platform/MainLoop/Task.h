#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace platform {

namespace detail {
// Called when a task nobody awaits ends with an error: the error is reported, never lost.
void reportUnobservedTaskError(std::exception_ptr error) noexcept;

template <typename Promise>
struct TaskFinalAwaiter {
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
    auto& promise = self.promise();
    promise.done = true;
    if (promise.continuation) return promise.continuation;
    if (promise.detached) {
      if (promise.error) reportUnobservedTaskError(promise.error);
      self.destroy();
    }
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool done = false;
  bool detached = false;
  std::suspend_never initial_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};
}  // namespace detail

// A coroutine that starts at once, like a task of its own: it runs until its first wait and goes
// on from there when the wait ends. Awaiting it gives its result (or rethrows its error); letting
// the Task go without awaiting it leaves the coroutine running to its end, and an error it ends
// with is reported. Tasks of the application run on the main thread.
template <typename T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromiseBase {
    std::optional<T> value;
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    detail::TaskFinalAwaiter<promise_type> final_suspend() noexcept { return {}; }
    template <typename U>
    void return_value(U&& result) {
      value.emplace(std::forward<U>(result));
    }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&&) = delete;
  ~Task() { release(handle_); }

  bool isDone() const { return handle_ && handle_.promise().done; }

  bool await_ready() const noexcept { return handle_.promise().done; }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
  }
  T await_resume() {
    auto& promise = handle_.promise();
    if (promise.error) std::rethrow_exception(promise.error);
    return std::move(*promise.value);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  static void release(std::coroutine_handle<promise_type> handle) {
    if (!handle) return;
    if (handle.promise().done) {
      handle.destroy();
    } else {
      handle.promise().detached = true;
    }
  }
  std::coroutine_handle<promise_type> handle_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::TaskPromiseBase {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    detail::TaskFinalAwaiter<promise_type> final_suspend() noexcept { return {}; }
    void return_void() const noexcept {}
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (!handle_) return;
    if (handle_.promise().done) {
      handle_.destroy();
    } else {
      handle_.promise().detached = true;
    }
  }

  bool isDone() const { return handle_ && handle_.promise().done; }

  bool await_ready() const noexcept { return handle_.promise().done; }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
  }
  void await_resume() const {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace platform
