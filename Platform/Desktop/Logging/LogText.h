#pragma once

#include <string>

namespace platform {

// Numbers in the application's log lines, written the same whatever the user's locale (the Qt
// application sets the process locale from the environment, which would turn printf's "0.5"
// into "0,5").
class LogText {
 public:
  // The shortest text that reads back to the same value, as the lines print doubles:
  // "48000.0", "0.5", "0.0001", "1e-05", "1.8014398509481988e+16", "-0.0", "nan", "inf".
  // Plain notation with at least one digit after the point, except below 0.0001 and above 2^54,
  // where it is the digits with an exponent of at least two digits.
  static std::string describe(double value);
  // The same for single precision, with the upper bound at 2^25.
  static std::string describe(float value);

  // printf's "%.<digits>f" with a "." for the point: fixed(0.7, 2) is "0.70".
  static std::string fixed(double value, int digits);
};

}  // namespace platform
