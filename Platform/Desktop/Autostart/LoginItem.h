#pragma once

#include <QString>
#include <optional>

namespace platform {

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  // Switched on, and the program it starts is there.
  virtual bool isEnabled() = 0;
  // The program that a switched-on item would start, when that program no longer exists (the
  // folder it was in was rebuilt, moved or deleted); such an item starts nothing.
  virtual std::optional<QString> missingProgram() = 0;
  // Each returns nothing on success and the reason as a sentence when it failed.
  virtual std::optional<QString> registerItem() = 0;
  virtual std::optional<QString> unregisterItem() = 0;
};

}  // namespace platform
