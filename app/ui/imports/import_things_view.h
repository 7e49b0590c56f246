#pragma once

#include <QWidget>
#include <functional>

#include "imports/things_picker.h"

class QScrollArea;
class QVBoxLayout;

// The Things 3 page of the import sheet: what the database holds, the
// logbook years to bring along, what changes on the way, the reading row,
// the problem and the button that chooses another database. Drawn from the
// picker on each of its changes; every choice goes back to it. Main thread
// only; the picker must outlive the view.
namespace orvanta::ui::imports {

class ImportThingsLibrary : public QWidget {
  Q_OBJECT

 public:
  ImportThingsLibrary(orvanta::imports::things::ThingsPicker& picker,
                      std::function<void()> chooseDatabase,
                      QWidget* parent = nullptr);

 private:
  void redraw();
  void drawSummary(QVBoxLayout& col);

  orvanta::imports::things::ThingsPicker& picker_;
  std::function<void()> chooseDatabase_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
};

}  // namespace orvanta::ui::imports
