/*
 * Runs a private PulseAudio daemon from a generated startup script in a fresh temporary folder.
 * start() writes the script, launches the daemon through ChildProcess and then polls the native
 * socket until it accepts a connection. serverAddress(), environment(), pactl() and
 * isProgramRecording() all depend on that address. stop() resumes a frozen daemon, stops it and
 * deletes the folder; the destructor calls stop().
 */
#include "Tests/Support/App/PulseAudioServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "Tests/Support/App/ServiceLog.h"

namespace testsupport {

namespace {

constexpr auto startTimeout = std::chrono::seconds(20);

// The native protocol is loaded last, so its socket takes connections only once every sink and
// source exists.
std::string startupScript(const std::filesystem::path& folder) {
  // The FIFO and the socket both live in the per-start folder, so two servers never share paths.
  std::string fifo = (folder / "mic.fifo").string();
  std::string socket = (folder / "native").string();
  return "load-module module-null-sink sink_name=probe_speaker "
         "sink_properties=device.description=\"Probe\\ Speaker\"\n"
         "load-module module-null-sink sink_name=mic_feed rate=16000 channels=1 "
         "sink_properties=device.description=\"Mic\\ Feed\"\n"
         "load-module module-virtual-source source_name=probe_mic master=mic_feed.monitor "
         "source_properties=device.description=\"Probe\\ Microphone\"\n"
         "load-module module-pipe-source source_name=pipe_mic file=" +
         fifo +
         " format=s16le rate=16000 channels=1 "
         "source_properties=device.description=\"Pipe\\ Microphone\"\n"
         "set-default-sink probe_speaker\n"
         "set-default-source probe_mic\n"
         "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
         socket + "\n";
}

// A probe connect that succeeds means the daemon has finished its script, because the socket
// module is loaded last.
bool acceptsConnections(const std::filesystem::path& socketPath) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zero-initialised and at most size-1 bytes are copied, so sun_path stays
  // terminated even for a long path.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

}  // namespace

PulseAudioServer::~PulseAudioServer() {
  stop();
}

bool PulseAudioServer::start() {
  // Each start makes a new folder, which replaces any earlier one.
  folder_ = std::make_unique<TemporaryDirectory>("murmel-pulse");
  const auto& folder = folder_->path();
  std::ofstream(folder / "test.pa") << startupScript(folder);
  auto log = folder / "pulse.log";
  // HOME and XDG_RUNTIME_DIR keep the daemon's cookie and state out of the user's folders.
  if (!daemon_.start({.command = {"pulseaudio", "-n", "-F", (folder / "test.pa").string(),
                                  "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--enable-memfd=no", "--log-target=file:" + log.string()},
                      .environment = {{"HOME", folder.string()},
                                      {"XDG_RUNTIME_DIR", folder.string()},
                                      {"XDG_CONFIG_HOME", (folder / "config").string()},
                                      {"PULSE_SERVER", std::nullopt}},
                      .logFile = folder / "pulse.out"})) {
    failure_ = "PulseAudio could not start: " + daemon_.failure();
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  // The socket is checked every 5 ms. The wait gives up after 20 s, or as soon as the daemon has
  // exited, and then reports the end of its log.
  while (!acceptsConnections(folder / "native")) {
    if (std::chrono::steady_clock::now() > deadline || !daemon_.isRunning()) {
      daemon_.stop();
      failure_ = "PulseAudio did not come up: " + lastLines(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  address_ = "unix:" + (folder / "native").string();
  return true;
}

void PulseAudioServer::freeze() {
  // The daemon counts as frozen only when SIGSTOP was actually delivered.
  if (daemon_.isRunning() && ::kill(daemon_.pid(), SIGSTOP) == 0) frozen_ = true;
}

void PulseAudioServer::resume() {
  if (frozen_) ::kill(daemon_.pid(), SIGCONT);
  frozen_ = false;
}

// The daemon is resumed first so that a stopped daemon can act on the request to end.
void PulseAudioServer::stop() {
  resume();
  daemon_.stop();
  address_.clear();
  folder_.reset();
}

std::vector<std::pair<std::string, std::optional<std::string>>> PulseAudioServer::environment()
    const {
  // After stop() the address is empty, so this then gives PULSE_SERVER an empty value.
  return {{"PULSE_SERVER", address_}};
}

std::filesystem::path PulseAudioServer::fifoPath() const {
  return folder_ ? folder_->path() / "mic.fifo" : std::filesystem::path();
}

std::optional<std::vector<std::string>> PulseAudioServer::pactl(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return ChildProcess::run({.command = command, .environment = environment()});
}

// A failed pactl run counts as nobody recording.
bool PulseAudioServer::isProgramRecording() const {
  const std::vector<std::string> streams =
      pactl({"list", "short", "source-outputs"}).value_or(std::vector<std::string>{});
  return std::any_of(streams.begin(), streams.end(), [](const std::string& line) {
    // index, source, client ("-" for none), driver, sample format
    const size_t client = line.find('\t', line.find('\t') + 1) + 1;
    return client > 0 && line.compare(client, 2, "-\t") != 0;
  });
}

}  // namespace testsupport
