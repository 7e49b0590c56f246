#pragma once

#include <QWidget>
#include <vector>

#include "engine/snapshot.h"
#include "smartlists/smart_list.h"

class QLabel;
class QVBoxLayout;

// The smart list editor's preview: the number of tasks the draft selects in
// the library, its first five with their project and deadline, "+ n more",
// or the empty text of its base. Main thread only.
namespace orvanta::ui::smartlists {

class SmartListPreview : public QWidget {
  Q_OBJECT

 public:
  explicit SmartListPreview(double zoom, QWidget* parent = nullptr);

  // Evaluates `list` over `library` once and shows the result.
  void setList(const orvanta::smartlists::SmartList& list,
               const engine::LibrarySnapshot& library);

  [[nodiscard]] QLabel& count() const { return *count_; }
  [[nodiscard]] QLabel& more() const { return *more_; }
  [[nodiscard]] QLabel& empty() const { return *empty_; }
  // The task rows on show, in order (each reads as one element).
  [[nodiscard]] const std::vector<QWidget*>& rows() const { return rows_; }

 private:
  double zoom_;
  QLabel* count_;
  QVBoxLayout* list_;
  std::vector<QWidget*> rows_;
  QLabel* more_;
  QLabel* empty_;
};

}  // namespace orvanta::ui::smartlists
