// Writes the tone model as a .nemo checkpoint, as the model hub would serve a real one.
//
//   tone_nemo_builder <file.nemo> [--version v2|v3] [--layers 0|1]

#include <iostream>
#include <stdexcept>
#include <string>

#include "Tests/Support/ToneNemo.h"

namespace {

int usage() {
  std::cerr << "usage: tone_nemo_builder <file.nemo> [--version v2|v3] [--layers 0|1]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0 || argv[1][0] == '-') return usage();
  testsupport::ToneModelSpec toneModel;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--version" && (value == "v2" || value == "v3")) {
      toneModel.version =
          value == "v2" ? testsupport::ToneModelVersion::v2 : testsupport::ToneModelVersion::v3;
    } else if (option == "--layers" && (value == "0" || value == "1")) {
      toneModel.nLayers = value == "1" ? 1 : 0;
    } else {
      return usage();
    }
  }
  try {
    testsupport::writeToneNemo(toneModel, argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "tone_nemo_builder: " << error.what() << "\n";
    return 1;
  }
  std::cout << "Tone checkpoint written to " << argv[1] << "\n";
  return 0;
}
