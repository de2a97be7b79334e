#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Display/WaylandConnection.h"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace platform {

// The clipboard of a Wayland session through the compositor's data-control protocol
// (zwlr_data_control_manager_v1: sway, Hyprland, river, Wayfire, labwc, KDE Plasma): unlike a
// window's own clipboard, it can be read and set while another program has the focus, which is
// always the case when we paste. Every read of another program's data waits for it at most
// `readLimit` seconds. Each time the data of what we put there is sent to a program counts as a
// fetch.
class WaylandClipboard final : public Clipboard {
 public:
  static constexpr const char* protocol = "zwlr_data_control_manager_v1";

  explicit WaylandClipboard(std::shared_ptr<WaylandConnection> connection, double readLimit = 1.0);
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  // Whether the compositor offers the protocol for its seat.
  bool isOffered() const { return device_ != nullptr; }

  ClipboardContents contents() override;
  void setContents(const ClipboardContents& contents) override;
  bool holdsOurContents() override;
  bool watchFetches(std::function<void()> fetched) override;
  void stopWatchingFetches() override;

 private:
  struct Listeners;
  void offerIntroduced(zwlr_data_control_offer_v1* offer);
  void selectionChanged(zwlr_data_control_offer_v1* offer);
  void deviceFinished();
  void sendRequested(zwlr_data_control_source_v1* source, const char* mimeType, int fd);
  void sourceCancelled(zwlr_data_control_source_v1* source);
  void dropSource();
  QByteArray read(const std::string& mimeType);

  std::shared_ptr<WaylandConnection> connection_;
  double readLimit_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  // Offers the compositor has introduced, with their formats, until it names the selection.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;  // what we put there, while it is there
  ClipboardContents held_;
  std::function<void()> fetched_;
  QObject context_;  // drops fetch notices still queued when we go
};

}  // namespace platform
