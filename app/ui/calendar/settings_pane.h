#pragma once

#include <QTimer>
#include <QWidget>

#include "calendar/calendar_context.h"
#include "core/window_state.h"

class QVBoxLayout;

// The settings window's "Calendar" tab. Main thread only; the context (and
// the window state) must outlive the views. Every action starts its task
// and returns: nothing here waits for the calendar store.
namespace orvanta::ui::calendar {

// The calendar switch ("calendars-enabled"), the access note
// ("calendars-state") with its one helpful button ("calendars-allow", or
// "calendars-open-settings", which can do nothing on the desktop: there is no
// settings page to open for a folder), the footer, and with access one
// section per account of one checkbox per calendar ("calendar-<title>").
// Drawn again, soon after, on every change of what the context shows.
class CalendarSettingsSections : public QWidget {
  Q_OBJECT

 public:
  explicit CalendarSettingsSections(orvanta::calendar::CalendarContext& context,
                                    QWidget* parent = nullptr);

  // Draws the sections now (a change draws them at the next turn of the
  // event loop).
  void rebuild();

 private:
  void addFirstSection(QVBoxLayout& form);
  void addAccounts(QVBoxLayout& form);

  orvanta::calendar::CalendarContext& context_;
  QTimer soon_;
  QWidget* content_ = nullptr;
};

// The sections in the tab: the context is read again when the tab first
// shows and on every return of the application to the front while it is on
// screen.
class CalendarSettings : public QWidget {
  Q_OBJECT

 public:
  CalendarSettings(orvanta::calendar::CalendarContext& context,
                   core::WindowState& windows, QWidget* parent = nullptr);

  [[nodiscard]] CalendarSettingsSections& sections() const {
    return *sections_;
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  orvanta::calendar::CalendarContext& context_;
  CalendarSettingsSections* sections_;
  bool shown_ = false;
};

}  // namespace orvanta::ui::calendar
