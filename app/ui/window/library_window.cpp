/*
 * Frames the library view with a toolbar and keeps the search text and the title in step with the
 * workspace. Search changes travel both ways by signals, and a comparison on both sides ends the
 * echo. Showing the window makes a fresh cancel token, opens the view and starts the registered
 * tasks with that token; hiding or destroying the window cancels it. Whether open_ holds a token
 * tells which state the window is in, so a repeated show or hide changes nothing.
 */
#include "ui/window/library_window.h"

#include <QHideEvent>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolBar>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/window/library_view.h"
#include "ui/window/toolbar.h"

namespace orvanta::ui::window {

using workspace::Workspace;

LibraryWindow::LibraryWindow(Workspace& workspace,
                             const core::WindowState& windows, QWidget* parent)
    : QMainWindow(parent),
      workspace_(workspace),
      view_(new LibraryView(workspace, windows, this)),
      toolbar_(new QToolBar(this)),
      search_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("library"));
  setCentralWidget(view_);
  view_->setMinimumSize(710, 485);
  resize(1060, 740);

  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  // Takes the toolbar's entry out of the main window's context menu, so it cannot be switched off
  // there.
  toolbar_->toggleViewAction()->setVisible(false);
  controls_ = new ToolbarControls(workspace_, *toolbar_, view_);
  search_->setObjectName(QStringLiteral("search"));
  search_->setClearButtonEnabled(true);
  search_->setFixedWidth(240);
  search_->addAction(
      common::IconCatalog::icon(QStringLiteral("magnifyingglass"),
                                palette().color(QPalette::PlaceholderText)),
      QLineEdit::LeadingPosition);
  toolbar_->addWidget(search_);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  search_->setText(QString::fromStdString(workspace_.search()));
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() != workspace_.search()) {
      workspace_.setSearch(text.toStdString());
    }
  });
  connect(&workspace_, &Workspace::searchChanged, this, [this] {
    const QString text = QString::fromStdString(workspace_.search());
    // Setting an equal text would throw the cursor to the end while the user types in the middle.
    if (search_->text() != text) search_->setText(text);
  });
  for (auto signal :
       {&Workspace::routeChanged, &Workspace::smartListsChanged}) {
    connect(&workspace_, signal, this, &LibraryWindow::updateTitle);
  }
  connect(&workspace_, &Workspace::libraryChanged, this,
          &LibraryWindow::updateTitle);
  updateTitle();
}

// Ends the visit here, since a hide during the base destructor no longer reaches this class's
// hideEvent.
LibraryWindow::~LibraryWindow() { closed(); }

QString LibraryWindow::listTitle() const {
  return workspace_.currentDestination().name;
}

void LibraryWindow::updateTitle() {
  const QString title = listTitle();
  setWindowTitle(title);
  search_->setPlaceholderText(QStringLiteral("Filter ") + title);
}

void LibraryWindow::addWindowTask(WindowTask task) {
  tasks_.push_back(std::move(task));
  // While the window is closed the task is just stored; opened() starts it with the next token.
  if (open_.has_value()) {
    core::spawn(
        this, [start = tasks_.back(), token = *open_] { return start(token); });
  }
}

void LibraryWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window coming back from the minimized state is still the same visit.
  if (!event->spontaneous()) opened();
}

void LibraryWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (!event->spontaneous()) closed();
}

void LibraryWindow::opened() {
  if (open_.has_value()) return;
  open_ = core::CancelToken();
  view_->open();
  for (const WindowTask& task : tasks_) {
    core::spawn(this, [start = task, token = *open_] { return start(token); });
  }
}

void LibraryWindow::closed() {
  if (!open_.has_value()) return;
  // Cancelled before the reset, since the running tasks hold copies of this token.
  open_->cancel();
  open_.reset();
  view_->closeWindowTasks();
}

}  // namespace orvanta::ui::window
