/*
 * Builds the page that shows where the library is, reveals its files, starts an import and
 * explains what is saved. A LibraryPage model owned by the page supplies the state and carries out
 * the reveals and the import. Its changed signal runs a refresh for the location, the version
 * footer and the import section; the other texts and buttons are settled while the page is built.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/details/details_style.h"
#include "ui/settings/pages.h"
#include "ui/settings/preferences.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {

using system::LibraryPage;

QWidget* makeLibraryPage(workspace::Workspace& workspace,
                         system::LibraryPageHost& host, Preferences& window,
                         std::function<void(const QString&)> openLink) {
  auto* page = new SettingsPage(QStringLiteral("library-page"));
  auto* model = new LibraryPage(workspace, host, page);

  // ---- Your tasks ----
  const SettingsPage::Section tasks =
      page->addSection(LibraryPage::tasksHeader(), QStringLiteral(" "));
  // The single space given as this section's footer is only a placeholder: refresh writes the
  // model's text into the label, so the section has to be made with a footer.
  tasks.footer->setObjectName(QStringLiteral("version-footer"));
  auto* where = new QLabel(model->libraryText(), tasks.box);
  where->setObjectName(QStringLiteral("library-where"));
  addLabelledRow(*tasks.rows, QStringLiteral("Library"), where);
  // Asked once, while building. Refresh doesn't revisit it, so a library file that appears or goes
  // later neither adds nor removes this button.
  if (model->taskLibraryFile().has_value()) {
    auto* show =
        new QPushButton(LibraryPage::showTaskLibraryTitle(), tasks.box);
    show->setObjectName(QStringLiteral("show-task-library"));
    QObject::connect(show, &QPushButton::clicked, model,
                     [model] { model->showTaskLibrary(); });
    tasks.rows->addWidget(show, 0, Qt::AlignLeft);
  }
  auto* files = new QPushButton(LibraryPage::showFilesTitle(), tasks.box);
  files->setObjectName(QStringLiteral("show-orvanta-files"));
  // An empty result means there is nothing to report; otherwise the text goes to the window, which
  // must outlive the connection.
  QObject::connect(files, &QPushButton::clicked, model, [model, &window] {
    if (const std::optional<QString> failure = model->showOrvantaFiles()) {
      window.showError(*failure);
    }
  });
  tasks.rows->addWidget(files, 0, Qt::AlignLeft);

  // ---- Bring tasks in ----
  const SettingsPage::Section bring = page->addSection(
      LibraryPage::importHeader(), LibraryPage::importFooter());
  bring.frame->setObjectName(QStringLiteral("import-section"));
  auto* import = new QPushButton(LibraryPage::importTitle(), bring.box);
  import->setObjectName(QStringLiteral("import-tasks"));
  QObject::connect(import, &QPushButton::clicked, model,
                   [model] { model->importTasks(); });
  bring.rows->addWidget(import, 0, Qt::AlignLeft);

  // ---- What gets saved ----
  const SettingsPage::Section saved =
      page->addSection(LibraryPage::savedHeader());
  auto* what = new QLabel(LibraryPage::savedText(), saved.box);
  what->setObjectName(QStringLiteral("saved-text"));
  what->setWordWrap(true);
  saved.rows->addWidget(what);
  QPushButton* data =
      details::linkButton(LibraryPage::dataLinkTitle(), nullptr, saved.box);
  data->setObjectName(QStringLiteral("data-link"));
  // Takes over openLink, which can't be relied on after this. An empty callback would throw on the
  // click, not here.
  QObject::connect(
      data, &QPushButton::clicked, data,
      [open = std::move(openLink)] { open(LibraryPage::dataLinkAddress()); });
  saved.rows->addWidget(data, 0, Qt::AlignLeft);
  page->finish();

  // The section structs are locals that end with this function, so the closure copies the footer
  // and frame pointers out of them.
  auto refresh = [model, where, footer = tasks.footer, frame = bring.frame,
                  import] {
    where->setText(model->libraryText());
    footer->setText(model->versionFooter());
    // Hides the section's frame rather than the button alone. Qt remembers an explicit hide, so
    // the frame stays hidden when the page itself is shown later.
    frame->setVisible(model->importShown());
    import->setEnabled(model->importEnabled());
  };
  refresh();
  QObject::connect(model, &LibraryPage::changed, page, refresh);
  return page;
}

}  // namespace orvanta::ui::settings
