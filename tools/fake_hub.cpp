// Serves a folder as a model hub on 127.0.0.1 until interrupted, for trying the engine's download
// by hand and for benchmarks:
//
//   fake_hub <folder> [--status PATH=CODE]... [--slow PATH=MILLISECONDS:PIECES]...
//            [--stall PATH]... [--drop PATH=BYTES]... [--ignore-range PATH]...
//
// <folder> holds <organisation>/<name>/<files>, e.g. nvidia/parakeet-tdt-0.6b-v2/
// parakeet-tdt-0.6b-v2.nemo (tone_nemo_builder writes one); point REGISTRY_URL at the
// printed address.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Tests/Support/FakeHub.h"

namespace {

int usage() {
  std::cerr << "usage: fake_hub <folder> [--status PATH=CODE]... "
               "[--slow PATH=MILLISECONDS:PIECES]... [--stall PATH]... [--drop PATH=BYTES]... "
               "[--ignore-range PATH]...\n";
  return 2;
}

// "PATH=VALUE" -> PATH and VALUE; the path may itself hold '=' only before the last one.
bool splitAssignment(const std::string& text, std::string& path, std::string& value) {
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) return false;
  path = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

bool applySwitch(testsupport::FakeHub& hub, const std::string& name, const std::string& argument) {
  std::string path, value;
  if (name == "--stall") {
    hub.stallBody(argument);
    return true;
  }
  if (name == "--ignore-range") {
    hub.ignoreRange(argument);
    return true;
  }
  if (!splitAssignment(argument, path, value)) return false;
  if (name == "--status") {
    hub.answerStatus(path, std::stoi(value));
    return true;
  }
  if (name == "--drop") {
    hub.dropBody(path, std::stoull(value));
    return true;
  }
  if (name == "--slow") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    hub.slowBody(path, std::chrono::milliseconds(std::stoi(value.substr(0, colon))),
                 std::stoi(value.substr(colon + 1)));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 2 != 0) return usage();
  // Block the stop signals before the server threads start, so that only sigwait() sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    testsupport::FakeHub hub(argv[1]);
    for (int i = 2; i < argc; i += 2) {
      if (!applySwitch(hub, argv[i], argv[i + 1])) return usage();
    }
    std::cout << hub.baseURL() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    std::cerr << "fake_hub: " << hub.requests().size() << " requests served\n";
  } catch (const std::exception& failure) {
    std::cerr << "fake_hub: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
