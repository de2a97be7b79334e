// Saves a large data value to the preferences file given as its argument again and again, each
// round with bytes of a new value, and prints "wrote <round>" after each save. A test kills it in
// the middle of a save to see that the file is never left half written.
#include <cstdio>

#include "Platform/Desktop/Preferences/JsonPreferencesStore.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  platform::JsonPreferencesStore store(argv[1]);
  for (int round = 1;; ++round) {
    if (!store.setData("blob", QByteArray(1 << 20, static_cast<char>(round % 256)))) return 1;
    std::printf("wrote %d\n", round);
    std::fflush(stdout);
  }
}
