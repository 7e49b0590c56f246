// The smart list editor's model over a workspace with a smart-list file of
// the test's own: loading, the draft slot, the conflict with the stored
// list, saving, discarding, and the filter and preview texts.
#include "workspace/smart_list_editor_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "list/list_test_snapshot.h"
#include "smartlists/smart_list_store.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

using smartlists::SmartList;
using Json = nlohmann::json;

// Serves both as the workspace's library namespace and as part of the draft key, so the tests look
// at the very slot the model writes.
const QString kEditorNamespace = QStringLiteral("00aa11bb22cc33dd44ee55ff");

// Rebuilds the defaults key of a draft slot. `slot` is a list's id, or "new" for a list not stored
// yet.
QString editorDraftKey(const std::string& slot) {
  return QStringLiteral("Orvanta.smartList.v1.") + kEditorNamespace + "." +
         QString::fromStdString(slot);
}

// A workspace over a library with the project Garden (p1) and three tasks,
// two of them tagged errand; its smart lists live in a folder of its own.
class SmartListEditorModelTest : public ::testing::Test {
 protected:
  // A notice's timer ends, and the waits it cancelled wake, while the
  // workspace is still there, so none outlives the test.
  void TearDown() override {
    clock_.advance(absl::Hours(1));
    QCoreApplication::processEvents();
  }
  SmartListEditorModelTest() {
    location_.libraryNamespace = kEditorNamespace;
    // Both variables point into the temporary folder, so the smart-list file is written there and
    // not in the home of whoever runs the tests.
    location_.environment.insert("XDG_DATA_HOME", dir_.path() + "/data");
    location_.environment.insert("HOME", dir_.path());
    ws_ = std::make_unique<Workspace>(location_, defaults_, clock_, transport_);
    ws_->setLoading(false);
    Json document = list::testing::documentOf(Json::array(
        {list::testing::taskJson(
             "t1",
             {{"title", "Milk"}, {"tags", {"errand"}}, {"section_id", "p1"}}),
         list::testing::taskJson("t2",
                                 {{"title", "Stamps"}, {"tags", {"errand"}}}),
         list::testing::taskJson("t3", {{"title", "Read"}})}));
    document["sections"] =
        Json::array({list::testing::sectionJson("p1", "Garden", "project")});
    document["projects"] =
        Json::array({list::testing::projectJson("p1", "Garden", "project")});
    ws_->setLibrary(engine::decodeSnapshot(document));
  }

  // Creates a list in the file and hands the store's result to the workspace, so the two agree
  // afterwards. A test that wants them out of step calls store().save() alone.
  SmartList storedList(const std::string& name, const std::string& base) {
    SmartList list = SmartList::makeNew();
    list.name = name;
    list.base = base;
    list.tag = "errand";
    ws_->setSmartLists(store().save(list, std::nullopt));
    return list;
  }
  // Builds a separate store on the same location, so a test can check the file without asking the
  // workspace, or act as another writer.
  smartlists::SmartListStore store() const {
    return smartlists::SmartListStore(location_);
  }
  // Constructs and loads a model as one step. Dismissal merely counts, so the model stays alive
  // after save(), cancel() or discard() and can still be inspected.
  std::unique_ptr<SmartListEditorModel> open(std::optional<SmartList> list) {
    auto model = std::make_unique<SmartListEditorModel>(
        *ws_, std::move(list), [this] { ++dismissed_; });
    model->load();
    return model;
  }

  // Members are destroyed in reverse order, so the folder goes after the workspace whose file lies
  // in it.
  QTemporaryDir dir_;
  engine::LibraryLocation location_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  orvanta::testing::FakeTransport transport_;
  // Declared after the location, defaults, clock and transport it is built from, so it is
  // destroyed before them.
  std::unique_ptr<Workspace> ws_;
  int dismissed_ = 0;
};

TEST_F(SmartListEditorModelTest, ANewListNeedsOnlyANameAndIsCreatedOnShow) {
  // Route, tag and sort are set before opening because the template takes its values from them:
  // base "today", tag "errand" and sort "title".
  ws_->setRoute("today");
  ws_->setTag("errand");
  ws_->setSort(list::Ordering::kTitle);
  auto model = open(std::nullopt);
  ASSERT_TRUE(model->baseline().has_value());
  EXPECT_EQ(model->draft().base, "today");
  EXPECT_EQ(model->draft().tag, "errand");
  EXPECT_EQ(model->draft().name, "");
  EXPECT_EQ(model->draft().sort, "title");
  EXPECT_EQ(model->title(), "New Smart List");
  EXPECT_EQ(model->primaryTitle(), "Create List");
  EXPECT_FALSE(model->canSave());
  // Whitespace is no usable name but still differs from the baseline's empty one, so the slot is
  // written although saving stays blocked.
  model->editDraft([](SmartList& l) { l.name = "  \t "; });
  EXPECT_FALSE(model->canSave());
  EXPECT_TRUE(defaults_.bytesValue(editorDraftKey("new")).has_value());
  // save() returns at its canSave() guard, so nothing is dismissed and the store stays empty.
  model->save();
  EXPECT_EQ(dismissed_, 0);
  EXPECT_TRUE(store().load().empty());

  model->editDraft([](SmartList& l) { l.name = "Errands"; });
  EXPECT_TRUE(model->canSave());
  model->save();
  EXPECT_EQ(dismissed_, 1);
  // A successful save drops the baseline, which marks the model as no longer loaded.
  EXPECT_FALSE(model->baseline().has_value());
  ASSERT_EQ(store().load().size(), 1u);
  const SmartList saved = store().load()[0];
  EXPECT_EQ(saved.name, "Errands");
  // Creating a list also opens it: the route becomes "smart:" plus the new id, and the tag filter
  // set above is gone.
  EXPECT_EQ(ws_->route(), "smart:" + saved.id);
  EXPECT_EQ(ws_->tag(), "");
  EXPECT_EQ(ws_->notice(), "Smart List created");
  EXPECT_FALSE(defaults_.bytesValue(editorDraftKey("new")).has_value());
}

TEST_F(SmartListEditorModelTest, TheSlotHoldsOnlyADraftThatDiffers) {
  const SmartList errands = storedList("Errands", "all");
  auto model = open(errands);
  EXPECT_EQ(model->title(), "Edit Smart List");
  EXPECT_EQ(model->primaryTitle(), "Save");
  // The draft equals the baseline right after loading, so there is nothing to save and no slot was
  // written.
  EXPECT_FALSE(model->canSave());
  EXPECT_FALSE(model->hasDraftChanges());
  EXPECT_FALSE(defaults_.bytesValue(editorDraftKey(errands.id)).has_value());

  model->editDraft([](SmartList& l) { l.priority = SmartList::Priority::kA; });
  EXPECT_TRUE(model->hasDraftChanges());
  EXPECT_TRUE(model->canSave());
  // Read back through the draft loader rather than as raw bytes, to show that the slot keeps the
  // untouched baseline next to the edited value.
  const auto kept =
      smartlists::SmartListDraft::load(kEditorNamespace, errands.id, defaults_);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->baseline, errands);
  EXPECT_EQ(kept->value.priority, SmartList::Priority::kA);

  // kAny is the priority the list was stored with, so this edit brings the draft back to its
  // baseline and the slot disappears.
  model->editDraft(
      [](SmartList& l) { l.priority = SmartList::Priority::kAny; });
  EXPECT_FALSE(model->hasDraftChanges());
  EXPECT_FALSE(defaults_.bytesValue(editorDraftKey(errands.id)).has_value());

  // A kept draft comes back with its baseline at the next opening; cancel
  // leaves it, discard removes it.
  model->editDraft([](SmartList& l) { l.text = "milk"; });
  model->cancel();
  EXPECT_EQ(dismissed_, 1);
  // A second model on the same list stands for reopening the sheet. It gets the text "milk" from
  // the slot, since the list passed in does not have it.
  auto again = open(errands);
  EXPECT_EQ(again->draft().text, "milk");
  EXPECT_EQ(*again->baseline(), errands);
  EXPECT_TRUE(again->hasDraftChanges());
  again->setConfirmDiscard(true);
  again->discard();
  EXPECT_EQ(dismissed_, 2);
  EXPECT_FALSE(again->confirmDiscard());
  EXPECT_FALSE(defaults_.bytesValue(editorDraftKey(errands.id)).has_value());
  // Neither the kept draft nor its removal touched the stored list.
  EXPECT_EQ(store().load(), std::vector<SmartList>{errands});
}

TEST_F(SmartListEditorModelTest, AnUnreadableDraftIsIgnoredAndReplaced) {
  const SmartList errands = storedList("Errands", "all");
  // Three ways to be unreadable: text that is no JSON, an object whose baseline is a number, and
  // an array where an object is expected.
  for (const QByteArray& bytes :
       {QByteArray("not json"), QByteArray("{\"baseline\":1}"),
        QByteArray("[]")}) {
    defaults_.setBytes(editorDraftKey(errands.id), bytes);
    auto model = open(errands);
    EXPECT_EQ(model->draft(), errands) << bytes.toStdString();
    // The edit writes a readable draft over the damaged bytes. The next round puts its own bytes
    // in the same slot before opening.
    model->editDraft([](SmartList& l) { l.name = "Shop"; });
    const auto kept = smartlists::SmartListDraft::load(kEditorNamespace,
                                                       errands.id, defaults_);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->value.name, "Shop");
  }
}

TEST_F(SmartListEditorModelTest, DamagedStoredDraftsRestoreWholeOrNotAtAll) {
  const SmartList errands = storedList("Errands", "all");
  SmartList edited = errands;
  edited.text = "milk";
  const Json good = smartlists::SmartListDraft{errands, edited}.toJson();
  // Values close to valid ones, such as "ALL" for "all", "folder:" without an id and "natural "
  // with a trailing space, reach checks that plainly random text would seldom get to.
  const std::vector<Json> nearMisses = {"ALL", "folder:", "7", "@", "natural "};
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(110);
  for (int round = 0; round < 300; ++round) {
    Json damaged = good;
    // Between one and three changes are made per round, as random() % 3 gives 0 to 2.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      orvanta::testing::damageJson(damaged, random, nearMisses);
    }
    QByteArray bytes = QByteArray::fromStdString(damaged.dump());
    // Every seventh round, starting with round 0, also cuts the text to at most 39 bytes, as a
    // partly written value would be.
    if (round % 7 == 0) bytes.truncate(static_cast<int>(random() % 40));
    defaults_.setBytes(editorDraftKey(errands.id), bytes);
    // The loader's own answer decides what to expect, because some damage still leaves a readable
    // draft. The model must then take both halves from it, or both from the list it was opened on,
    // never one of each.
    const auto decoded = smartlists::SmartListDraft::load(
        kEditorNamespace, errands.id, defaults_);
    auto model = open(errands);
    // A missing baseline would leave the sheet unable to save or to keep drafts, so it has to be
    // there whatever the bytes were.
    ASSERT_TRUE(model->baseline().has_value()) << bytes.toStdString();
    if (decoded) {
      EXPECT_EQ(*model->baseline(), decoded->baseline);
      EXPECT_EQ(model->draft(), decoded->value);
    } else {
      EXPECT_EQ(*model->baseline(), errands) << bytes.toStdString();
      EXPECT_EQ(model->draft(), errands);
    }
    // Whatever was restored saves or refuses with a message, never throws.
    model->editDraft([](SmartList& l) { l.name += " 2"; });
    // Lists saved in earlier rounds stay in the store, so later rounds can also run into conflicts
    // and names already taken.
    EXPECT_NO_THROW(model->save());
  }
}

TEST_F(SmartListEditorModelTest, AListChangedOrRemovedElsewhereIsSavedAsNew) {
  const SmartList errands = storedList("Errands", "all");
  auto model = open(errands);
  model->editDraft([](SmartList& l) { l.name = "My errands"; });
  SmartList other = errands;
  other.tag = "x";
  // The other version goes to the file and to the workspace, so the model knows of the conflict
  // before save() and takes the save-as-new path straight away.
  ws_->setSmartLists(store().save(other, errands));
  EXPECT_TRUE(model->changedElsewhere());
  EXPECT_EQ(model->primaryTitle(), "Save as New");
  EXPECT_EQ(model->statusText(),
            "Changed elsewhere. Save a copy to keep your edits.");
  EXPECT_TRUE(model->canSave());
  model->save();
  EXPECT_EQ(dismissed_, 1);
  const std::vector<SmartList> lists = store().load();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], other);
  // The copy has an id of its own, and the other writer's version stays as it was in first place.
  EXPECT_NE(lists[1].id, errands.id);
  EXPECT_EQ(lists[1].name, "My errands");
  // The tag is the draft's "errand" and not the other version's "x": the copy takes the draft
  // whole and merges nothing.
  EXPECT_EQ(lists[1].tag, "errand");
  EXPECT_EQ(ws_->notice(), "Smart List created");
  // The slot belongs to the id of the list that was opened, not to the copy's new id, and that is
  // the one cleared.
  EXPECT_FALSE(defaults_.bytesValue(editorDraftKey(errands.id)).has_value());

  // Removed elsewhere counts as changed, even without an edit.
  const SmartList read = storedList("Read", "all");
  auto gone = open(read);
  EXPECT_FALSE(gone->canSave());
  // No list with this id remains in the workspace, so the search behind changedElsewhere() finds
  // nothing. That alone makes the unedited list savable.
  ws_->setSmartLists(store().remove(read));
  EXPECT_TRUE(gone->changedElsewhere());
  EXPECT_TRUE(gone->canSave());
}

TEST_F(SmartListEditorModelTest, AStoreRefusalShowsItsMessageUntilTheNextEdit) {
  const SmartList errands = storedList("Errands", "all");
  auto model = open(errands);
  int failures = 0;
  QObject::connect(model.get(), &SmartListEditorModel::failureChanged,
                   [&failures] { ++failures; });
  model->editDraft([](SmartList& l) { l.name = "Shopping"; });
  // Another writer changes the file; the workspace has not read it yet.
  SmartList other = errands;
  other.text = "bread";
  (void)store().save(other, errands);
  // changedElsewhere() looks at the workspace's lists, which still hold the old version. save()
  // therefore tries to update the list in place, and the store is what notices the difference.
  EXPECT_FALSE(model->changedElsewhere());
  model->save();
  EXPECT_EQ(dismissed_, 0);
  ASSERT_TRUE(model->failure().has_value());
  EXPECT_EQ(*model->failure(),
            "This Smart List changed elsewhere. Reopen it to review the "
            "changes.");
  EXPECT_TRUE(model->statusIsFailure());
  EXPECT_EQ(model->statusText(), *model->failure());
  // The edit before the save cleared a failure that was not set, which emits nothing, so the
  // failed save accounts for the one signal.
  EXPECT_EQ(failures, 1);
  // The reload shows the conflict.
  EXPECT_TRUE(model->changedElsewhere());
  EXPECT_EQ(model->primaryTitle(), "Save as New");
  // A refused save keeps the draft in its slot, so closing the sheet now would not lose the edit.
  EXPECT_TRUE(defaults_.bytesValue(editorDraftKey(errands.id)).has_value());
  // The edit clears the failure but not the conflict, so the status text falls back to the
  // conflict message.
  model->editDraft([](SmartList& l) { l.name = "Shopping list"; });
  EXPECT_FALSE(model->failure().has_value());
  EXPECT_EQ(model->statusText(),
            "Changed elsewhere. Save a copy to keep your edits.");
  // A duplicate name is refused too and keeps the sheet open.
  const SmartList read = storedList("Read", "all");
  // "READ" against the stored "Read" shows that names are compared without regard to case. The
  // fresh id of a copy does not get round this.
  model->editDraft([](SmartList& l) { l.name = "READ"; });
  model->save();
  ASSERT_TRUE(model->failure().has_value());
  EXPECT_EQ(*model->failure(), "You already have a Smart List with that name.");
  EXPECT_EQ(dismissed_, 0);
  // Errands and Read are there, and the refused copy did not become a third.
  EXPECT_EQ(store().load().size(), 2u);
}

TEST_F(SmartListEditorModelTest, AMissingProjectKeepsTheListFromSaving) {
  const SmartList garden = storedList("Garden errands", "folder:p1");
  // The library has no folder "gone", yet the store accepts the list. A missing base is caught by
  // the editor's canSave(), not on this write.
  const SmartList gone = storedList("Old", "folder:gone");
  auto ok = open(garden);
  EXPECT_EQ(ok->statusText(), "This list updates as your tasks change.");
  auto model = open(gone);
  // Gives the draft a real change and a usable name, so the missing base is the one thing left
  // that blocks saving.
  model->editDraft([](SmartList& l) { l.name = "Older"; });
  EXPECT_FALSE(model->canSave());
  EXPECT_EQ(model->statusText(),
            "Choose another project. This one is missing.");
  const auto choices =
      smart_list_editor::baseChoices(ws_->library(), model->draft().base);
  ASSERT_FALSE(choices.empty());
  // The entry for a missing base comes after the folders, so the picker can still show what the
  // draft holds.
  EXPECT_EQ(choices.back().value, "folder:gone");
  EXPECT_EQ(choices.back().title, "Missing project");
  model->editDraft([](SmartList& l) { l.base = "folder:p1"; });
  EXPECT_TRUE(model->canSave());
  // With a valid base no such entry is added, and the last choice is the Garden folder itself.
  EXPECT_EQ(
      smart_list_editor::baseChoices(ws_->library(), "folder:p1").back().title,
      "Garden");
}

TEST(SmartListEditorTexts, BaseChoicesFollowTheSidebarAndLeaveOutTwoLists) {
  Json document = list::testing::documentOf(Json::array());
  document["sections"] = Json::array(
      {list::testing::sectionJson("p1", "Garden", "project"),
       list::testing::sectionJson("l1", "Someday / Maybe", "list")});
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  std::vector<std::string> values, titles;
  for (const auto& choice : smart_list_editor::baseChoices(library, "all")) {
    // A divider has an empty value, so "-" makes its position visible in the expected list.
    values.push_back(choice.divider ? "-" : choice.value);
    titles.push_back(choice.title);
  }
  EXPECT_THAT(values, ::testing::ElementsAre(
                          "all", "inbox", "today", "upcoming", "next",
                          "anytime", "someday", "agenda", "quadrants",
                          "waiting", "delegated", "repeat", "outline",
                          "logbook", "-", "folder:p1", "folder:l1"));
  EXPECT_EQ(titles[0], "All Open Tasks");
  // Index 11 is the entry with value "repeat": the title shown to the user differs from the stored
  // key.
  EXPECT_EQ(titles[11], "Routines");
  EXPECT_EQ(titles[16], "Someday / Maybe");
}

TEST(SmartListEditorTexts, CountsDetailsAndEmptyTexts) {
  // The rows for 5 and 6 lie on either side of the preview limit: five matches fit, the sixth
  // gives "+ 1 more". Zero takes the plural.
  const struct {
    std::size_t count;
    const char* count_text;
    const char* more;
  } counts[] = {{0, "0 tasks", ""},
                {1, "1 task", ""},
                {5, "5 tasks", ""},
                {6, "6 tasks", "+ 1 more"},
                {12, "12 tasks", "+ 7 more"}};
  for (const auto& c : counts) {
    EXPECT_EQ(smart_list_editor::countText(c.count), c.count_text);
    EXPECT_EQ(smart_list_editor::moreText(c.count), c.more);
  }
  // Deadlines are read against the day 2026-03-05 passed in below, so the same day, the next day
  // and a later date give the same texts whenever the test runs.
  const struct {
    Json members;
    const char* detail;
  } details[] = {
      {Json::object(), ""},
      {{{"project", "Garden"}}, "Garden"},
      {{{"deadline", "2026-03-05"}}, "Due today"},
      {{{"project", "Garden"}, {"deadline", "2026-03-06"}},
       "Garden · Due tomorrow"},
      {{{"deadline", "2026-03-20"}}, "Due Mar 20"},
  };
  for (const auto& d : details) {
    const engine::LibrarySnapshot library = list::testing::snapshotOf(
        Json::array({list::testing::taskJson("t1", d.members)}));
    // Stops here if the task was not decoded, since the next lines read items()[0].
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(smart_list_editor::detailText(library.items()[0], "2026-03-05"),
              d.detail)
        << d.members.dump();
  }
  EXPECT_EQ(smart_list_editor::emptyText("all"),
            "No tasks match these filters yet.");
  EXPECT_EQ(smart_list_editor::emptyText("today"),
            "No matches yet. Try fewer filters or start with All Open Tasks.");
}

}  // namespace
}  // namespace orvanta::workspace
