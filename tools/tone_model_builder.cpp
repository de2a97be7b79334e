// Writes a tone model folder: the four network bundles and parakeet_vocab.json.
//
//   tone_model_builder <folder> [--version v2|v3] [--encoder-layout BDT|BTD]
//                      [--decoder-layout BDT|BTD] [--layers 0|1]

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Tests/Support/ToneModel.h"

namespace {

// Exit code 2 marks bad arguments, apart from the 1 used when building the model fails.
int usage() {
  std::cerr << "usage: tone_model_builder <folder> [--version v2|v3] [--encoder-layout BDT|BTD]"
               " [--decoder-layout BDT|BTD] [--layers 0|1]\n";
  return 2;
}

// The match is exact and case-sensitive. The invalid_argument thrown here is caught in main and
// reported with exit code 1.
testsupport::ToneLayout parseLayout(const std::string& text) {
  if (text == "BDT") return testsupport::ToneLayout::BDT;
  if (text == "BTD") return testsupport::ToneLayout::BTD;
  throw std::invalid_argument("layout must be BDT or BTD, not " + text);
}

testsupport::ToneModelVersion parseVersion(const std::string& text) {
  if (text == "v2") return testsupport::ToneModelVersion::v2;
  if (text == "v3") return testsupport::ToneModelVersion::v3;
  throw std::invalid_argument("version must be v2 or v3, not " + text);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name, the folder and whole option/value pairs make argc even; "tone_model_builder
  // out --version v3" gives 4. A folder starting with '-' is taken as a misplaced option.
  if (argc < 2 || argc % 2 != 0 || argv[1][0] == '-') return usage();
  testsupport::ToneModelSpec toneModel;
  try {
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      const std::string value = argv[i + 1];
      if (option == "--version") {
        toneModel.version = parseVersion(value);
      } else if (option == "--encoder-layout") {
        toneModel.encoderLayout = parseLayout(value);
      } else if (option == "--decoder-layout") {
        toneModel.decoderLayout = parseLayout(value);
      } else if (option == "--layers") {
        // Any value other than "0" or "1" stores -1, which is passed on to writeToneModel
        // unchanged.
        toneModel.nLayers = value == "1" ? 1 : value == "0" ? 0 : -1;
      } else {
        // An unknown option ends the run before anything is written.
        return usage();
      }
    }
    // Options not given keep the defaults of ToneModelSpec.
    testsupport::writeToneModel(toneModel, argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "tone_model_builder: " << error.what() << "\n";
    return 1;
  }
  std::cout << "Tone model written to " << argv[1] << "\n";
  return 0;
}
