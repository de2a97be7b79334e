// Writes tone speech that the tone model understands as a 16 kHz mono WAV file, and prints the
// text the model makes of it:
//
//   tone_audio <file.wav> <word>...
//
// A word is one of the tone model's 15 words ("one" to "fourteen", and "." for the full stop) or
// its tone class (1 to 15). The words follow one another with four silent frames (320 ms)
// between them. With --table instead of a file, prints each word's tone and length.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"

namespace {

constexpr int kGapFrames = 4;

int usage() {
  std::cerr
      << "usage: tone_audio <file.wav> <word>...   (words: one ... fourteen, \".\", or 1-15)\n"
         "       tone_audio --table\n";
  return 2;
}

// The word as the model writes it: its pieces joined, the word mark dropped.
std::string wordText(const testsupport::ToneWord& word) {
  std::string text;
  for (const auto& token : word.tokens) text += token.piece;
  const std::string mark = "\u2581";
  if (text.rfind(mark, 0) == 0) text.erase(0, mark.size());
  return text;
}

int toneClass(const std::vector<testsupport::ToneWord>& table, const std::string& word) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (wordText(table[i]) == word) return static_cast<int>(i) + 1;
  }
  try {
    size_t used = 0;
    const int number = std::stoi(word, &used);
    if (used == word.size() && number >= 1 && number <= testsupport::kToneClasses) return number;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("the tone model has no word \"" + word + "\"");
}

void putLittleEndian(std::ofstream& file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

void writeWav(const std::string& path, const std::vector<float>& samples) {
  std::ofstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot write " + path);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  file.write("RIFF", 4);
  putLittleEndian(file, 36 + dataBytes, 4);
  file.write("WAVEfmt ", 8);
  putLittleEndian(file, 16, 4);  // format chunk size
  putLittleEndian(file, 1, 2);   // integer PCM
  putLittleEndian(file, 1, 2);   // one channel
  putLittleEndian(file, testsupport::kToneSampleRate, 4);
  putLittleEndian(file, testsupport::kToneSampleRate * 2, 4);  // bytes per second
  putLittleEndian(file, 2, 2);                                 // bytes per frame
  putLittleEndian(file, 16, 2);                                // bits per sample
  file.write("data", 4);
  putLittleEndian(file, dataBytes, 4);
  for (float sample : samples) {
    const double clamped = std::max(-1.0, std::min(1.0, static_cast<double>(sample)));
    putLittleEndian(file, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clamped * 32767))),
                    2);
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

void printTable(const std::vector<testsupport::ToneWord>& table) {
  const double wordMilliseconds = 1000.0 * testsupport::kToneWordFrames *
                                  testsupport::kToneSamplesPerFrame / testsupport::kToneSampleRate;
  for (int toneClass = 1; toneClass <= testsupport::kToneClasses; ++toneClass) {
    std::printf("%-9s %7.1f Hz for %.0f ms\n", wordText(table[toneClass - 1]).c_str(),
                testsupport::toneFrequency(toneClass), wordMilliseconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto table = testsupport::defaultToneWords(testsupport::ToneModelVersion::v2);
  if (argc == 2 && std::string(argv[1]) == "--table") {
    printTable(table);
    return 0;
  }
  if (argc < 3 || argv[1][0] == '-') return usage();
  try {
    std::vector<int> words;
    for (int i = 2; i < argc; ++i) words.push_back(toneClass(table, argv[i]));
    const std::vector<int> gaps(words.size() - 1, kGapFrames);
    const auto utterance = testsupport::synthesize(table, words, gaps);
    writeWav(argv[1], utterance.samples);
    std::cout << testsupport::toneText(table, utterance.tokens) << "\n";
  } catch (const std::exception& error) {
    std::cerr << "tone_audio: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
