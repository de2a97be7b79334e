#include "Platform/Sound/CanberraSoundPlayer.h"

#include <canberra.h>

#include <QStandardPaths>

namespace platform {

namespace {

class CanberraCue final : public SoundCue {
 public:
  CanberraCue(ca_context* context, uint32_t id, QByteArray name)
      : context_(context), id_(id), name_(std::move(name)) {}

  void prepare() override {
    ca_context_cache(context_, CA_PROP_EVENT_ID, name_.constData(), CA_PROP_CANBERRA_XDG_THEME_NAME,
                     CanberraSoundPlayer::themeName, nullptr);
  }
  void stop() override { ca_context_cancel(context_, id_); }
  void play() override {
    ca_context_play(context_, id_, CA_PROP_EVENT_ID, name_.constData(),
                    CA_PROP_CANBERRA_XDG_THEME_NAME, CanberraSoundPlayer::themeName, nullptr);
  }

 private:
  ca_context* context_;
  uint32_t id_;
  QByteArray name_;
};

}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer() {
  if (ca_context_create(&context_) != CA_SUCCESS) {
    context_ = nullptr;
    return;
  }
  ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "murmel", nullptr);
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
  if (context_) ca_context_destroy(context_);
}

bool CanberraSoundPlayer::hasSound(const QString& name) {
  for (const char* extension : {".oga", ".ogg", ".wav"}) {
    QString path = QStringLiteral("sounds/%1/stereo/%2%3").arg(themeName, name, extension);
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, path).isEmpty()) return true;
  }
  return false;
}

std::unique_ptr<SoundCue> CanberraSoundPlayer::makeCue(const QString& name) {
  if (!context_) return nullptr;
  return std::make_unique<CanberraCue>(context_, nextCueId_++, name.toUtf8());
}

}  // namespace platform
