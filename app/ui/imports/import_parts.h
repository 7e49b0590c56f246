#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "imports/import_session.h"
#include "imports/reminder_picker.h"

class QLabel;
class QLayout;
class QVBoxLayout;

// The source and Reminders pages of the import sheet and the two small views
// every import panel shares. They hold no import data: each draws from the
// session or the picker and hands every choice back to them. Main thread
// only; the session and the picker must outlive the views.
namespace orvanta::ui::imports {

// A wrapping notice with a tinted symbol before it.
class ImportNotice : public QWidget {
  Q_OBJECT

 public:
  ImportNotice(QString text, QString symbol, QColor tint,
               QWidget* parent = nullptr);
  [[nodiscard]] QString text() const;

 private:
  QLabel* text_;
};

// A check box drawn as a filled circle (on) or a ring (off) before its own
// label; the whole row is the hit area. Its accessible description is
// "Included" or "Left out".
class ImportCheck : public QAbstractButton {
  Q_OBJECT

 public:
  // Takes `label` as its child.
  explicit ImportCheck(QWidget* label, QWidget* parent = nullptr);
  // The leading space before the symbol (an item row's depth).
  void setIndent(int points);
  [[nodiscard]] int indent() const { return indent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void describe();

  QWidget* label_;
  int indent_ = 0;
};

// The first page: a file, Reminders or Things 3, the reading row and the
// reason a source was refused. Disabled while the session reads.
class ImportSourceChoices : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<void()>;
  // An empty `chooseReminders` or `chooseThings` leaves its row out.
  ImportSourceChoices(std::shared_ptr<orvanta::imports::ImportSession> session,
                      Action chooseReminders, Action chooseThings,
                      Action chooseFile, bool dropHint,
                      QWidget* parent = nullptr);

 private:
  void redraw();

  std::shared_ptr<orvanta::imports::ImportSession> session_;
  QWidget* sources_;
  QLabel* fileDetail_;
  QWidget* reading_;
  QWidget* trouble_;
  QVBoxLayout* troubleLayout_;
};

// The Reminders page: the blocked notice, the lists with a check each and
// the completed toggle, or the wait for access.
class ImportReminderLists : public QWidget {
  Q_OBJECT

 public:
  explicit ImportReminderLists(orvanta::imports::ReminderPicker& picker,
                               QWidget* parent = nullptr);

 private:
  void redraw();

  orvanta::imports::ReminderPicker& picker_;
  QWidget* content_ = nullptr;
};

// Shared by the panels: a section header, a secondary wrapping label and
// the label fonts at the text zoom.
QLabel* sectionHeader(const QString& text, QWidget* parent);
QLabel* secondaryLabel(const QString& text, QWidget* parent,
                       bool callout = true);
QColor secondaryColor(const QWidget* widget);
QColor accentColor(const QWidget* widget);
QColor orangeColor(const QWidget* widget);
QColor redColor(const QWidget* widget);
// A row with an endless progress bar before `text`.
QWidget* waitingRow(const QString& text, QWidget* parent);
// Takes every item out of `layout`; its widgets are hidden at once and
// deleted once the current event ends.
void clearLayout(QLayout* layout);

}  // namespace orvanta::ui::imports
