#pragma once

#include <QString>
#include <optional>

namespace platform {

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  virtual bool isEnabled() = 0;
  // Each returns nothing on success and the reason as a sentence when it failed.
  virtual std::optional<QString> registerItem() = 0;
  virtual std::optional<QString> unregisterItem() = 0;
};

}  // namespace platform
