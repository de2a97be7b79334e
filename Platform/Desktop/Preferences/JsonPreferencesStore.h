#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/Desktop/Preferences/PreferencesStore.h"

namespace platform {

// The user's settings in one JSON object, written whole and atomically at each change (a new
// file beside the old one, then renamed over it), so that a crash or a full disk leaves the old
// file intact. Booleans, integers and strings are JSON values of their own kind; data is an
// object {"base64": "..."}, so that it never reads as a string. Values of other kinds (written
// by hand, or by a later version) read as absent and are kept as they are.
//
// A file that is not a JSON object, or that nests deeper than `deepestNesting` levels, is moved
// aside to "<name>.damaged-<UTC time>" and the store starts empty; when it can be neither read nor
// moved aside, or its folder cannot be used, the store keeps nothing it is given (writes return
// false) rather than overwrite it. Each case is one line on the console, and the program runs
// with the defaults.
//
// The file is written with each top-level value on a line of its own in compact form, so that the
// written file is never more than a few times the size of what was read, whatever it holds.
class JsonPreferencesStore final : public PreferencesStore {
 public:
  // $XDG_CONFIG_HOME/murmel/preferences.json, else ~/.config/murmel/preferences.json.
  static std::filesystem::path defaultPath();
  // Deeper files count as damaged: copying or writing a document recurses once per level.
  static constexpr int deepestNesting = 64;

  explicit JsonPreferencesStore(std::filesystem::path file = defaultPath());

  std::optional<bool> boolValue(const QString& key) const override;
  std::optional<qint64> integerValue(const QString& key) const override;
  std::optional<QString> stringValue(const QString& key) const override;
  std::optional<QByteArray> dataValue(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;

  bool setBool(const QString& key, bool value) override;
  bool setInteger(const QString& key, qint64 value) override;
  bool setString(const QString& key, const QString& value) override;
  bool setData(const QString& key, const QByteArray& value) override;
  bool remove(const QString& key) override;
  bool copyValue(const QString& from, const QString& to) override;

  const std::filesystem::path& file() const { return file_; }
  // False when an unreadable or damaged file could not be moved aside.
  bool isWritable() const { return writable_; }
  // Where a damaged file was moved at load, if one was.
  const std::optional<std::filesystem::path>& setAsidePath() const { return setAside_; }

 private:
  void load();
  void checkMissingFile(const std::error_code& error);
  void setAsideDamagedFile(const std::string& reason);
  // Keeps the file as it is and saves nothing from now on.
  void refuseWrites(const std::string& line);
  const nlohmann::json* find(const QString& key) const;
  // Saves the document with the change applied; the stored values change only when it was saved.
  bool save(const QString& key, std::optional<nlohmann::json> value);
  // The file's text with one value changed (or removed), made without copying the document.
  std::string textWith(const std::string& key, const nlohmann::json* value) const;
  bool write(const std::string& text);

  std::filesystem::path file_;
  nlohmann::json values_ = nlohmann::json::object();
  bool writable_ = true;
  // A failed save is reported once, until a save succeeds again.
  bool reportedSaveFailure_ = false;
  std::optional<std::filesystem::path> setAside_;
};

}  // namespace platform
