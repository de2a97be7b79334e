/*
 * Builds the models page as a fixed square scroll area: a title, a selection group with the
 * version picker, a status group with the badge, message, progress bar and byte count, and an
 * information group of label–value rows. The page stores no model state. refresh reads everything
 * from the ModelManager again and sets every widget, and it runs once at construction and again on
 * each of five manager signals. Picking a version goes through pick to the manager, and the
 * manager's version-changed signal comes back through versionChanged. The make*Group calls must
 * come before the first refresh, because refresh uses the widget pointers they set.
 */
#include "Sources/Windows/Models/ModelsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "Platform/Foundation/ByteCountFormatter.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Windows/Models/ModelStatusBadge.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/LabeledGroup.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

namespace {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

// A label in the secondary text colour, used for notes, captions and the byte count.
TextLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new TextLabel(text, style, parent);
  label->setColor(Colors::secondaryText());
  return label;
}

// The group's content layout gets the spacing between its rows.
ui::LabeledGroup* group(const QString& title, const QString& symbol, int spacing, QWidget* parent) {
  auto* box = new ui::LabeledGroup(title, symbol, parent);
  box->content()->setSpacing(spacing);
  return box;
}

QString modelName(ParakeetModelVersion version) {
  // The engine's version by its case name.
  bool v2 = version.asrVersion() == velnor::AsrModelVersion::v2;
  // v2 reads "v2"; every other engine version reads "v3".
  return QStringLiteral("Parakeet TDT 0.6B ") + (v2 ? QStringLiteral("v2") : QStringLiteral("v3"));
}

// "1.2 GB of 2.3 GB": how much of the download has arrived.
QString bytesText(qint64 received, qint64 total) {
  // A negative count becomes 0 before the unsigned cast, so -1 shows as zero bytes rather than a
  // value near 2^64.
  auto format = [](qint64 count) {
    return QString::fromStdString(platform::ByteCountFormatter::binaryString(
        static_cast<std::uint64_t>(std::max<qint64>(count, 0))));
  };
  // For example, received and total give "<received> of <total>", each written by the byte
  // formatter.
  return QStringLiteral("%1 of %2").arg(format(received), format(total));
}

}  // namespace

ModelsView::ModelsView(ModelManager& models, QWidget* parent)
    : QScrollArea(parent), models_(models) {
  setObjectName(QStringLiteral("modelsPage"));
  // The page is a fixed 500 by 500 square.
  setFixedSize(pageSide, pageSide);
  setFrameShape(QFrame::NoFrame);
  // A resizable widget fills the viewport's width, and with the horizontal bar off the content
  // only ever scrolls vertically.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(20);
  column->setContentsMargins(16, 16, 16, 16);

  auto* title = new TextLabel(QStringLiteral("Models"), TextStyle::title2, content);
  title->setWeight(QFont::DemiBold);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addWidget(new ui::Divider(0, content));
  column->addWidget(makeSelectionGroup());
  column->addWidget(makeStatusGroup());
  column->addWidget(makeInformationGroup());
  column->addSpacing(20);
  // The stretch pushes the footnote to the bottom when the groups are shorter than the page.
  column->addStretch();
  auto* footnote = secondaryLabel(
      QStringLiteral("Change model version anytime • Models download automatically when needed"),
      TextStyle::caption, content);
  footnote->setAlignment(Qt::AlignHCenter);
  footnote->setWrapping(true);
  column->addWidget(footnote);
  setWidget(content);

  connect(&models_, &ModelManager::selectedModelVersionChanged, this, &ModelsView::versionChanged);
  // Each of these five signals leads to a full refresh; they take no arguments that refresh needs.
  for (auto signal : {&ModelManager::modelStateChanged, &ModelManager::downloadProgressChanged,
                      &ModelManager::errorMessageChanged, &ModelManager::receivedBytesChanged,
                      &ModelManager::totalBytesChanged}) {
    connect(&models_, signal, this, &ModelsView::refresh);
  }
  // The first refresh fills the page with the manager's current state before any signal arrives.
  refresh();
}

QWidget* ModelsView::makeSelectionGroup() {
  auto* box = group(QStringLiteral("Model Selection"), QStringLiteral("waveform"), 8, this);
  auto* row = new QHBoxLayout;
  row->addWidget(new TextLabel(QStringLiteral("Model Version:"), TextStyle::body, box));
  picker_ = new QComboBox(box);
  picker_->setObjectName(QStringLiteral("modelVersionPicker"));
  for (ParakeetModelVersion version : ParakeetModelVersion::allCases()) {
    // Items are added in allCases order, and pick and refresh both depend on a combo index being
    // an allCases index.
    picker_->addItem(version.displayName(), version.id());
  }
  row->addWidget(picker_, 1);
  box->content()->addLayout(row);
  downloadNote_ =
      secondaryLabel(QStringLiteral("Model will download on first use"), TextStyle::caption2, box);
  box->content()->addWidget(downloadNote_);
  // Only the user's picks: the page's own updates of the shown item are no choice.
  connect(picker_, &QComboBox::activated, this, &ModelsView::pick);
  return box;
}

QWidget* ModelsView::makeStatusGroup() {
  auto* box = group(QStringLiteral("Model Status"), QStringLiteral("cpu"), 8, this);
  auto* row = new QHBoxLayout;
  auto* label = new TextLabel(QStringLiteral("Status:"), TextStyle::body, box);
  label->setWeight(QFont::Medium);
  row->addWidget(label);
  row->addStretch();
  badge_ = new ModelStatusBadge(box);
  row->addWidget(badge_);
  box->content()->addLayout(row);

  detail_ = new QWidget(box);
  auto* detail = new QVBoxLayout(detail_);
  detail->setContentsMargins(0, 4, 0, 0);
  detail->setSpacing(6);
  statusText_ = new TextLabel(QString(), TextStyle::caption, detail_);
  statusText_->setWrapping(true);
  detail->addWidget(statusText_);
  progressLabel_ = new TextLabel(QString(), TextStyle::caption, detail_);
  detail->addWidget(progressLabel_);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(8);
  progress_ = new QProgressBar(detail_);
  // A range of 0 to 1000 shows progress in tenths of a percent; refresh scales the fraction to
  // match.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(8);
  bar->addWidget(progress_, 1);
  bytes_ = secondaryLabel(QString(), TextStyle::caption, detail_);
  bytes_->setObjectName(QStringLiteral("downloadedBytes"));
  bar->addWidget(bytes_);
  detail->addLayout(bar);
  box->content()->addWidget(detail_);
  return box;
}

QWidget* ModelsView::makeInformationGroup() {
  auto* box = group(QStringLiteral("Model Information"), QStringLiteral("info.circle"), 6, this);
  // These labels are the keys that information() and refresh match rows by.
  for (const char* name : {"Model", "Language", "Size", "Runtime"}) {
    QString label = QString::fromLatin1(name);
    auto* row = new QHBoxLayout;
    row->addWidget(secondaryLabel(label + QLatin1Char(':'), TextStyle::caption, box));
    row->addStretch();
    auto* value = new TextLabel(QString(), TextStyle::caption, box);
    value->setWeight(QFont::Medium);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    box->content()->addLayout(row);
    // Each row's label is kept with its value widget so that its text can be found and set by name
    // later.
    information_.append({label, value});
  }
  return box;
}

QString ModelsView::information(const QString& label) const {
  for (const auto& [name, value] : information_) {
    // Returns the first row with this exact label; an unknown label gives an empty string.
    if (name == label) return value->text();
  }
  return {};
}

// While a download or a load runs the choice stays as it is: a switch then would leave that
// work's progress frozen on the page and let a second load start beside it.
void ModelsView::pick(int index) {
  QList<ParakeetModelVersion> versions = ParakeetModelVersion::allCases();
  // An index outside the versions, or a pick made while the picker is disabled, changes nothing:
  // refresh puts the shown item back to the manager's selection.
  if (index < 0 || index >= versions.size() || !picker_->isEnabled()) {
    refresh();
    return;
  }
  // If the manager's selection changes, its signal reaches versionChanged through the
  // constructor's connection.
  models_.setSelectedModelVersion(versions.at(index));
}

// Any new selection is stored and its cache looked at; an unchanged one reports nothing.
void ModelsView::versionChanged() {
  // The choice is stored first, then the cache check may move the model state, and the refresh
  // shows whatever the check found.
  models_.saveModelPreference();
  models_.checkCachedModelState();
  refresh();
}

void ModelsView::refresh() {
  ParakeetModelVersion version = models_.selectedModelVersion();
  ModelState state = models_.modelState();
  bool busy = state == ModelState::downloading || state == ModelState::loading;

  // Setting the index here does not emit activated, so it does not reach pick; a version missing
  // from allCases gives index -1, which leaves the picker with no item shown.
  picker_->setCurrentIndex(ParakeetModelVersion::allCases().indexOf(version));
  // The picker is locked while the model downloads or loads.
  picker_->setEnabled(!busy);
  badge_->setState(state);

  // Only a model that is not on disk downloads when it is first used.
  downloadNote_->setVisible(state == ModelState::notDownloaded);

  QString message = models_.errorMessage();
  QString barLabel = state == ModelState::loading ? QStringLiteral("Loading model...")
                                                  : QStringLiteral("Downloading model files...");
  // The status is said once: a message that repeats the bar's label is left to the label.
  bool showsMessage =
      (busy || state == ModelState::error) && !message.isEmpty() && !(busy && message == barLabel);
  statusText_->setText(message);
  // The text is red for an error and blue for the progress messages.
  statusText_->setColor(state == ModelState::error ? Colors::systemRed() : Colors::systemBlue());
  statusText_->setVisible(showsMessage);
  progressLabel_->setText(barLabel);
  progressLabel_->setVisible(busy);
  // The fraction is clamped and truncated: 0.4567 becomes 456, 1.2 becomes 1000 and -0.1 becomes
  // 0.
  progress_->setValue(static_cast<int>(std::clamp(models_.downloadProgress(), 0.0, 1.0) * 1000));
  progress_->setVisible(busy);
  // Bytes are shown only during a download whose total is known; a total of 0 hides them.
  bool showsBytes = state == ModelState::downloading && models_.totalBytes() > 0;
  bytes_->setText(showsBytes ? bytesText(models_.receivedBytes(), models_.totalBytes())
                             : QString());
  bytes_->setVisible(showsBytes);
  // With nothing to show, the whole detail box is hidden and the group shrinks to the badge row.
  detail_->setVisible(busy || showsMessage);

  // The names must match the labels made in makeInformationGroup; a name that matches no row sets
  // nothing.
  const std::pair<const char*, QString> values[] = {
      {"Model", modelName(version)},
      {"Language", version.language()},
      {"Size", version.size()},
      {"Runtime", QStringLiteral("CPU")},
  };
  for (const auto& [name, text] : values) {
    for (auto& [label, value] : information_) {
      if (label == QLatin1String(name)) value->setText(text);
    }
  }
}

}  // namespace murmel
