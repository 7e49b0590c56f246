/*
 * Tests the draft model, the draft slot in the defaults and the request fields built from a draft.
 * One fully populated task serves all three groups: it is turned into a draft, changed in a few
 * places, then compared, stored or sent. The store tests also write JSON into in-memory defaults
 * past the slot, so that load() meets text that save() would not produce. The request tests
 * replace the engine's date reading with a table that records each text it is asked for.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/defaults.h"
#include "editor/draft_store.h"
#include "editor/editor_draft.h"
#include "editor/request_fields.h"
#include "engine/backend_error.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"

namespace orvanta::editor {
namespace {

using engine::ChecklistItem;
using engine::ClockTime;
using engine::Item;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using orvanta::testing::runTask;

ChecklistItem entry(std::string title, bool done = false) {
  ChecklistItem item;
  item.title = std::move(title);
  // An open entry leaves the flag unset instead of false, because that is how an entry stored
  // without the key reads back.
  if (done) item.done = true;
  return item;
}

// A task with a value in every field the draft reads.
Item fullTask() {
  Item task;
  task.id = "0000000a";
  task.revision = "v1.a.b.c";
  task.title = "Plan the garden";
  task.state = "WAITING";
  task.priority = "B";
  task.parentId = "0000000b";
  task.sectionId = "s1";
  task.created = "2024-05-01";
  // The first line names the same day as `created`, so it counts as the capture line and stays out
  // of the draft's notes.
  task.body = {"Captured [2024-05-01].", "Seeds", "Soil"};
  task.tags = {"garden"};
  task.contexts = {"@home"};
  task.scheduled = "2025-03-30";
  // Berlin skips from 02:00 to 03:00 on this day, so 02:30 does not exist there. The instant fits
  // the reading at the later offset, +02:00: 02:30 less two hours is 00:30Z.
  task.scheduledTime = ClockTime{.local = "02:30",
                                 .effectiveTimezone = "Europe/Berlin",
                                 .instant = "2025-03-30T00:30:00Z",
                                 .timezone = "Europe/Berlin",
                                 .fold = 1};
  task.deadline = "2025-04-02";
  task.recurrence = "every week";
  task.recurAnchor = "scheduled";
  task.lead = "2d";
  task.deferred = true;
  task.formalLinks = {
      {"https://example.org", "Docs", std::nullopt, "formal"},
      {"https://example.net", std::nullopt, std::nullopt, "formal"}};
  task.links = task.formalLinks;
  // Present in `links` but not in `formalLinks`, so a draft that read the wrong list would show
  // three links.
  task.links.push_back(
      {"https://found.example", std::nullopt, std::nullopt, "body"});
  task.checklist =
      std::vector<ChecklistItem>{entry("Buy seeds", true), entry("Dig")};
  return task;
}

// ---- The draft model ----

TEST(EditorDraft, FromATask) {
  const Item task = fullTask();
  const EditorDraft draft = EditorDraft::fromItem(&task);
  EXPECT_EQ(draft.revision, "v1.a.b.c");
  EXPECT_EQ(draft.title, "Plan the garden");
  EXPECT_EQ(draft.notes, "Seeds\nSoil");
  EXPECT_EQ(draft.state, "WAITING");
  EXPECT_EQ(draft.priority, "B");
  EXPECT_EQ(draft.destination, "0000000b");
  // Date, local time, zone and fold are joined in this order, and fold 1 is spelled "fold=later".
  EXPECT_EQ(draft.scheduled, "2025-03-30 02:30 Europe/Berlin fold=later");
  EXPECT_EQ(draft.deadline, "2025-04-02");
  EXPECT_EQ(draft.recurrence, "every week");
  EXPECT_EQ(draft.recurAnchor, "scheduled");
  EXPECT_EQ(draft.lead, "2d");
  EXPECT_TRUE(draft.deferred);
  EXPECT_TRUE(draft.applyHostContext);
  EXPECT_EQ(draft.tags, (EditorDraft::Labels{{"garden"}, ""}));
  EXPECT_EQ(draft.contexts, (EditorDraft::Labels{{"@home"}, ""}));
  // The task's own links only, not those found in its notes.
  ASSERT_EQ(draft.links.size(), 2u);
  EXPECT_EQ(draft.links[0].url, "https://example.org");
  EXPECT_EQ(draft.links[0].label, "Docs");
  EXPECT_EQ(draft.links[1].label, "");
  EXPECT_NE(draft.links[0].id, draft.links[1].id);
  EXPECT_FALSE(draft.links[0].id.isNull());
  EXPECT_EQ(draft.checklist, task.checklist);
  EXPECT_EQ(draft.format, 2);

  Item other = task;
  // Without a parent the section becomes the destination. Once that is gone too, further down,
  // there is none.
  other.parentId.reset();
  other.body = {"Captured [2024-05-02].", "Seeds"};  // not its creation day
  // An empty checklist must come out as none, just like a missing one.
  other.checklist = std::vector<ChecklistItem>{};
  other.priority.reset();
  other.recurAnchor.reset();
  const EditorDraft second = EditorDraft::fromItem(&other);
  EXPECT_EQ(second.destination, "s1");
  EXPECT_EQ(second.notes, "Captured [2024-05-02].\nSeeds");
  EXPECT_EQ(second.checklist, std::nullopt);
  EXPECT_EQ(second.priority, "");
  EXPECT_EQ(second.recurAnchor, std::nullopt);
  other.sectionId.reset();
  other.checklist.reset();
  EXPECT_EQ(EditorDraft::fromItem(&other).destination, std::nullopt);
  EXPECT_EQ(EditorDraft::fromItem(&other).checklist, std::nullopt);
}

TEST(EditorDraft, EmptyDraftOfANewTask) {
  const EditorDraft plain = EditorDraft::fromItem(nullptr);
  // The format is the one thing fromItem() adds to a default-built draft, so it is set by hand
  // before comparing.
  EditorDraft empty;
  empty.format = 2;
  EXPECT_EQ(plain, empty);
  EXPECT_TRUE(plain.applyHostContext);
  const EditorDraft placed =
      EditorDraft::fromItem(nullptr, std::string("0000000b"), "NEXT");
  EXPECT_EQ(placed.destination, "0000000b");
  EXPECT_EQ(placed.state, "NEXT");
  EXPECT_EQ(placed.revision, std::nullopt);
}

TEST(EditorDraft, DraftsOfOneTaskAreEqualWhateverTheirLinkIds) {
  const Item task = fullTask();
  const EditorDraft first = EditorDraft::fromItem(&task);
  const EditorDraft second = EditorDraft::fromItem(&task);
  // Link ids are made anew on each call. Equality has to ignore them, or two drafts of an
  // unchanged task would never match.
  EXPECT_NE(first.links[0].id, second.links[0].id);
  EXPECT_EQ(first, second);

  EditorDraft changed = second;
  changed.links[1].label = "Spec";
  EXPECT_NE(first, changed);
  changed = second;
  changed.tags.input = "x";
  EXPECT_NE(first, changed);
  changed = second;
  changed.title += " ";  // nothing is trimmed
  EXPECT_NE(first, changed);
  changed = second;
  // The format takes part in equality, unlike the link ids.
  changed.format.reset();
  EXPECT_NE(first, changed);
}

TEST(EditorDraft, RepeatsAndAnchor) {
  // The words that switch repeating off are compared trimmed and without regard to case, but as a
  // whole: "nope" and "never again" still count as rules. A lone non-breaking space counts as
  // blank.
  const struct {
    std::string rule;
    bool repeats;
  } cases[] = {{"", false},        {"  Never  ", false}, {"OFF", false},
               {"none", false},    {"clear\n", false},   {"No", false},
               {"stop", false},    {"every day", true},  {"nope", true},
               {"\u00a0 ", false}, {"never again", true}};
  for (const auto& c : cases) {
    EditorDraft draft;
    draft.recurrence = c.rule;
    EXPECT_EQ(draft.repeats(), c.repeats) << c.rule;
    // With both dates filled in, the anchor depends on the rule alone.
    draft.scheduled = "today";
    draft.deadline = "friday";
    EXPECT_EQ(draft.anchorApplies(), c.repeats) << c.rule;
  }
  EditorDraft draft;
  draft.recurrence = "every day";
  draft.scheduled = "today";
  // A blank date counts as missing, and the choice of anchor needs both dates.
  draft.deadline = "  ";
  EXPECT_FALSE(draft.anchorApplies());
}

TEST(EditorDraft, LabelValues) {
  // The input splits into "work", "@home", an empty piece, "office" and another empty piece. The
  // empty ones drop out and "@home" is already a token, so two values are added.
  const EditorDraft::Labels labels{{"@home"}, "work, @home,, office ,"};
  EXPECT_EQ(labels.values(true),
            (std::vector<std::string>{"@home", "@work", "@office"}));
  // Without the prefix option "work" stays bare, while "@home" still matches the token.
  EXPECT_EQ(labels.values(false),
            (std::vector<std::string>{"@home", "work", "office"}));
  // Typed repeats collapse after trimming, unlike the tokens below.
  EXPECT_EQ((EditorDraft::Labels{{}, "a,a, a ,b"}).values(false),
            (std::vector<std::string>{"a", "b"}));
  // Tokens are kept as they are, repeats included.
  EXPECT_EQ((EditorDraft::Labels{{"x", "x"}, ""}).values(true),
            (std::vector<std::string>{"x", "x"}));
}

TEST(EditorDraft, LinkRequestObjects) {
  // A label alone is enough to make an object, and the url is then sent even though it is empty.
  EXPECT_EQ((EditorDraft::Link{QUuid::createUuid(), " \n", "  Docs "})
                .requestObject(),
            (OrderedJson{{"url", ""}, {"label", "Docs"}}));
  // The reverse case leaves the key out: a blank label is not sent as an empty string.
  EXPECT_EQ((EditorDraft::Link{QUuid::createUuid(), " https://a.example ", " "})
                .requestObject(),
            (OrderedJson{{"url", "https://a.example"}}));
  EXPECT_EQ((EditorDraft::Link{QUuid::createUuid(), " ", "\t"}).requestObject(),
            std::nullopt);
}

TEST(EditorDraft, IsCurrent) {
  const Item task = fullTask();
  const EditorDraft draft = EditorDraft::fromItem(&task);
  EXPECT_TRUE(draft.isCurrent(&task, &task));
  EXPECT_FALSE(draft.isCurrent(&task, nullptr));

  Item newer = task;
  newer.revision = "v1.a.b.d";
  EXPECT_FALSE(draft.isCurrent(&task, &newer));
  // Here the two items agree with each other, but the draft carries the older revision, which is
  // enough to make it stale.
  EXPECT_FALSE(draft.isCurrent(&newer, &newer));
  Item archived = task;
  archived.archived = true;
  EXPECT_FALSE(draft.isCurrent(&archived, &task));
  EXPECT_FALSE(draft.isCurrent(&task, &archived));
  // The revision is the same, so this fails on the id alone.
  Item another = task;
  another.id = "0000000c";
  EXPECT_FALSE(draft.isCurrent(&task, &another));
  EditorDraft withoutRevision = draft;
  withoutRevision.revision.reset();
  EXPECT_FALSE(withoutRevision.isCurrent(&task, &task));

  // A new task's draft.
  EXPECT_TRUE(withoutRevision.isCurrent(nullptr, nullptr));
  EXPECT_TRUE(withoutRevision.isCurrent(nullptr, &task));
  // A revision marks the draft of an existing task, so it cannot be current without one.
  EXPECT_FALSE(draft.isCurrent(nullptr, nullptr));
}

TEST(EditorDraft, PlainText) {
  EditorDraft draft = EditorDraft::fromItem(nullptr);
  draft.title = "Call";
  // Unset fields leave no line, not even a label.
  EXPECT_EQ(draft.plainText(), "Call");

  draft.notes = "About the roof\nand gutters";
  // The second entry is blank and must not show up as an empty task line. The same goes for the
  // last of the links below.
  draft.checklist =
      std::vector<ChecklistItem>{entry("Ladder", true), entry("  ")};
  draft.destination = "0000000b";
  draft.state = "NEXT";
  draft.scheduled = "2026-05-01";
  draft.deadline = "2026-05-08";
  draft.recurrence = "every day";
  draft.recurAnchor = "scheduled";
  draft.contexts = {{"@phone"}, "home"};
  draft.tags = {{}, "house, house"};
  draft.deferred = true;
  draft.links = {{QUuid::createUuid(), "https://a.example", "Roofer"},
                 {QUuid::createUuid(), "https://b.example", ""},
                 {QUuid::createUuid(), "", ""}};
  // The name passed in replaces the destination id. The typed "home" gains its "@", and the
  // repeated "house" is listed once.
  EXPECT_EQ(draft.plainText("Home"),
            "Call\n"
            "About the roof\nand gutters\n"
            "- [x] Ladder\n"
            "Filed under \u00b7 Home\n"
            "State \u00b7 NEXT\n"
            "Start \u00b7 2026-05-01\n"
            "Deadline \u00b7 2026-05-08\n"
            "Repeat \u00b7 every day\n"
            "Contexts \u00b7 @phone, @home\n"
            "Tags \u00b7 house\n"
            "Repeat from \u00b7 Start\n"
            "Someday\n"
            "Roofer \u00b7 https://a.example\n"
            "https://b.example");
  // With a rule and both dates still set, a missing anchor reads as Deadline.
  draft.recurAnchor.reset();
  const std::string text = draft.plainText();
  EXPECT_NE(text.find("\nRepeat from \u00b7 Deadline\n"), std::string::npos);
  EXPECT_NE(text.find("\nFiled under \u00b7 0000000b\n"), std::string::npos);
  // The rule no longer repeats, so the anchor line goes although both dates are still there.
  draft.recurrence = "never";
  EXPECT_EQ(draft.plainText().find("Repeat from"), std::string::npos);
}

TEST(EditorDraft, DateTextAndCaptureLine) {
  ClockTime floating;
  floating.local = "09:30";
  ClockTime zoned = floating;
  zoned.local = "02:30";
  zoned.timezone = "Europe/Berlin";
  // A time without a date has nothing to attach to and gives an empty text.
  EXPECT_EQ(dateText(std::nullopt, zoned), "");
  EXPECT_EQ(dateText("2026-05-01", std::nullopt), "2026-05-01");
  EXPECT_EQ(dateText("2026-05-01", floating), "2026-05-01 09:30");
  EXPECT_EQ(dateText("2026-05-01", zoned), "2026-05-01 02:30 Europe/Berlin");
  // The fold is written even without a zone.
  floating.fold = 1;
  EXPECT_EQ(dateText("2026-05-01", floating), "2026-05-01 09:30 fold=later");

  Item task = fullTask();
  EXPECT_EQ(captureLine(task), "Captured [2024-05-01].");
  // The capture line needs both a creation day to compare with and a first line in the body, so
  // removing either gives none.
  task.created.reset();
  EXPECT_EQ(captureLine(task), std::nullopt);
  task.created = "2024-05-01";
  task.body.clear();
  EXPECT_EQ(captureLine(task), std::nullopt);
}

TEST(EditorDate, DecodesStrictly) {
  EXPECT_EQ(EditorDate::fromJson(Json::object()), EditorDate{});
  // The unknown "input" key is skipped and a null timezone reads as none, which means floating.
  EXPECT_EQ(EditorDate::fromJson(Json::parse(
                R"({"input":"x","date":"2026-05-01","human":"Fri",)"
                R"("time":{"local":"09:30","timezone":null,"fold":1}})")),
            (EditorDate{"2026-05-01", EditorDate::Time{"09:30", {}, 1}, "Fri",
                        std::nullopt}));
  // A time needs both its local part and its fold, and a value of the wrong type is refused rather
  // than converted or dropped.
  for (const char* bad :
       {R"(null)", R"([])", R"({"date":5})", R"({"error":false})",
        R"({"time":{"local":"09:30"}})", R"({"time":{"fold":0}})",
        R"({"time":"09:30"})", R"({"time":{"local":"09:30","fold":"0"}})"}) {
    EXPECT_THROW((void)EditorDate::fromJson(Json::parse(bad)),
                 core::DecodingError)
        << bad;
  }
}

// ---- The draft store ----

class DraftStoreTest : public ::testing::Test {
 protected:
  const QString kKey = draftKey("0123456789abcdef01234567", "0000000a");

  // Writes past the slot, so a test can store JSON that save() would not write.
  void store(const Json& value) {
    defaults.setBytes(kKey, QByteArray::fromStdString(value.dump()));
  }
  // There must be bytes under the key, since the result is dereferenced without a check.
  [[nodiscard]] Json stored() const {
    return Json::parse(defaults.bytesValue(kKey)->toStdString());
  }

  core::MemoryDefaults defaults;
  // Members are initialised in the order they are declared. The slot takes both the key and the
  // defaults, so it has to come after them.
  EditorDraftStore slot{kKey, defaults};
};

TEST_F(DraftStoreTest, Keys) {
  EXPECT_EQ(kKey, "Orvanta.editor.v1.0123456789abcdef01234567.0000000a");
  EXPECT_EQ(draft_identity::task("0000000a"), "0000000a");
  EXPECT_EQ(draft_identity::newTask(std::nullopt, std::nullopt),
            "new.inbox.automatic");
  EXPECT_EQ(draft_identity::newTask(std::string("0000000b"), "NEXT"),
            "new.0000000b.NEXT");
  EXPECT_EQ(draft_identity::capture(std::nullopt, "folder:s1"),
            "new.inbox.capture.folder:s1");
  EXPECT_EQ(draftKey("ffffffffffffffffffffffff", draft_identity::kQuickEntry),
            "Orvanta.editor.v1.ffffffffffffffffffffffff.new.inbox.quickEntry");
}

TEST_F(DraftStoreTest, SavesAndLoadsTheStoredForm) {
  EXPECT_EQ(slot.load(), std::nullopt);
  EXPECT_EQ(slot.destinationQuery(), "");
  // Removing from a slot that holds nothing must be harmless and leave no entry behind.
  slot.save(std::nullopt);
  EXPECT_EQ(defaults.value(kKey), std::nullopt);

  const Item task = fullTask();
  EditorDraft draft = EditorDraft::fromItem(&task);
  draft.tags.input = "half typed";
  slot.save(draft);
  const std::optional<QByteArray> bytes = defaults.bytesValue(kKey);
  ASSERT_TRUE(bytes.has_value());
  // The line break inside the notes is escaped by JSON, so a raw one could only come from indented
  // output. No value here holds a colon followed by a space either.
  EXPECT_FALSE(bytes->contains('\n'));
  EXPECT_FALSE(bytes->contains(": "));
  const Json json = stored();
  std::set<std::string> keys;
  for (const auto& member : json.items()) keys.insert(member.key());
  // The whole set is compared, so a key that is added, renamed or dropped shows up here. Drafts
  // already stored depend on these names.
  EXPECT_EQ(keys, (std::set<std::string>{
                      "revision", "title", "notes", "state", "priority",
                      "destination", "scheduled", "deadline", "recurrence",
                      "recurAnchor", "lead", "deferred", "applyHostContext",
                      "tags", "contexts", "links", "checklist", "format"}));
  EXPECT_EQ(json["tags"],
            Json::parse(R"({"tokens":["garden"],"input":"half typed"})"));
  // Ids are stored in upper case without braces, and an empty label is kept, unlike in a request.
  EXPECT_EQ(json["links"][1],
            Json({{"id", draft.links[1]
                             .id.toString(QUuid::WithoutBraces)
                             .toUpper()
                             .toStdString()},
                  {"url", "https://example.net"},
                  {"label", ""}}));
  EXPECT_EQ(json["checklist"][0],
            Json::parse(R"({"title":"Buy seeds","done":true})"));
  EXPECT_EQ(json["format"], 2);

  const std::optional<EditorDraft> loaded = slot.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, draft);
  // Checked separately because equality ignores link ids.
  EXPECT_EQ(loaded->links[0].id, draft.links[0].id);

  // The optional keys are left out of a new task's draft.
  slot.save(EditorDraft::fromItem(nullptr));
  EXPECT_FALSE(stored().contains("revision"));
  EXPECT_FALSE(stored().contains("destination"));
  EXPECT_FALSE(stored().contains("recurAnchor"));
  EXPECT_FALSE(stored().contains("checklist"));
  EXPECT_EQ(slot.load(), EditorDraft::fromItem(nullptr));
  slot.save(std::nullopt);
  EXPECT_EQ(slot.load(), std::nullopt);
}

TEST_F(DraftStoreTest, MigratesOnlyDraftsWithoutAFormat) {
  EditorDraft draft = EditorDraft::fromItem(nullptr);
  draft.title = "Shop";
  draft.notes = "Buy milk\n- [x] eggs";
  slot.save(draft);
  Json old = stored();
  // save() wrote the format, so it is taken out again to get the old form.
  old.erase("format");
  store(old);
  std::optional<EditorDraft> loaded = slot.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes, "Buy milk");
  EXPECT_EQ(loaded->checklist, std::vector<ChecklistItem>{entry("eggs", true)});
  EXPECT_EQ(loaded->format, 2);
  EXPECT_EQ(stored(), old);  // not written back

  // Appended after the entries the draft had.
  old["notes"] = "- [ ] bread\nthen home\n- [X] jam";
  // The capital X counts as done too, and the line between the two tasks is what remains of the
  // notes.
  old["checklist"] = Json::parse(R"([{"title":"cheese"}])");
  store(old);
  loaded = slot.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes, "then home");
  EXPECT_EQ(loaded->checklist,
            (std::vector<ChecklistItem>{entry("cheese"), entry("bread"),
                                        entry("jam", true)}));

  // Without a space after the dash this is no task line. Nothing moves and the checklist stays
  // none, yet the format is still set.
  old["notes"] = "no task lines\n-[ ] here";
  old.erase("checklist");
  store(old);
  loaded = slot.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes, "no task lines\n-[ ] here");
  EXPECT_EQ(loaded->checklist, std::nullopt);
  EXPECT_EQ(loaded->format, 2);

  old["notes"] = "Buy milk\n- [x] eggs";
  // Any stored format stops the migration, so the task line stays in the notes and the 1 is kept.
  old["format"] = 1;
  store(old);
  loaded = slot.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->notes, "Buy milk\n- [x] eggs");
  EXPECT_EQ(loaded->checklist, std::nullopt);
  EXPECT_EQ(loaded->format, 1);

  // Without "applyHostContext" nothing loads, migrated or not.
  old.erase("format");
  old.erase("applyHostContext");
  store(old);
  EXPECT_EQ(slot.load(), std::nullopt);
  EXPECT_TRUE(defaults.bytesValue(kKey).has_value());  // left in place
}

TEST_F(DraftStoreTest, ReadsStrictly) {
  const Item task = fullTask();
  slot.save(EditorDraft::fromItem(&task));
  const Json good = stored();

  Json extra = good;
  // Unknown keys are ignored, both at the top and inside an object.
  extra["later"] = {{"x", 1}};
  extra["tags"]["colour"] = "red";
  store(extra);
  EXPECT_EQ(slot.load(), EditorDraft::fromItem(&task));

  // Each of these keys is required. Losing just one makes the whole draft unreadable, so a draft
  // never loads with part of its values missing.
  const char* const broken[] = {
      "/title",     "/notes",      "/state",          "/priority",
      "/scheduled", "/deadline",   "/recurrence",     "/lead",
      "/deferred",  "/tags",       "/contexts/input", "/tags/tokens",
      "/links",     "/links/0/id", "/links/1/label",  "/applyHostContext"};
  for (const char* pointer : broken) {
    Json damaged = good;
    const Json::json_pointer at(pointer);
    // The pointer is split into parent and key, because erasing needs the object that holds the
    // key: "/links/0/id" becomes "/links/0" and "id".
    damaged[at.parent_pointer()].erase(at.back());
    store(damaged);
    EXPECT_EQ(slot.load(), std::nullopt) << "without " << pointer;
  }
  // No value is converted to the expected type: neither "2" nor 2.5 passes as a format. The id in
  // braces is refused although QUuid itself can read that form.
  const std::pair<const char*, Json> wrong[] = {
      {"/title", nullptr},
      {"/deferred", "yes"},
      {"/format", "2"},
      {"/format", 2.5},
      {"/revision", 7},
      {"/checklist", Json::object()},
      {"/checklist/0/done", "true"},
      {"/links/0/id", "not-a-uuid"},
      {"/links/0/id", "{00000000-0000-0000-0000-000000000000}"},
      {"/tags/tokens/0", 1},
      {"/contexts", Json::array()},
  };
  for (const auto& [pointer, value] : wrong) {
    Json damaged = good;
    damaged[Json::json_pointer(pointer)] = value;
    store(damaged);
    EXPECT_EQ(slot.load(), std::nullopt) << pointer << " = " << value;
  }
  defaults.setBytes(kKey, "{\"title\":");
  EXPECT_EQ(slot.load(), std::nullopt);
  // The same JSON that loads as bytes is ignored when stored as a text value.
  defaults.setText(kKey, QString::fromStdString(good.dump()));
  EXPECT_EQ(slot.load(), std::nullopt);  // text, not bytes

  // The nil id in its plain form is valid. QUuid also gives a null id for text it cannot read, so
  // a null result alone must not be taken as a failure.
  Json nilId = good;
  nilId["links"][0]["id"] = "00000000-0000-0000-0000-000000000000";
  store(nilId);
  ASSERT_TRUE(slot.load().has_value());
  EXPECT_TRUE(slot.load()->links[0].id.isNull());
}

TEST_F(DraftStoreTest, DestinationQuery) {
  // A single space is kept as typed; only a truly empty text removes the entry.
  slot.setDestinationQuery(" ");
  EXPECT_EQ(defaults.textValue(kKey + ".destinationQuery"), " ");
  EXPECT_EQ(slot.destinationQuery(), " ");
  slot.save(EditorDraft::fromItem(nullptr));
  slot.save(std::nullopt);
  EXPECT_EQ(slot.destinationQuery(), " ");  // removing the draft keeps it
  slot.setDestinationQuery("");
  EXPECT_EQ(defaults.value(kKey + ".destinationQuery"), std::nullopt);
  EXPECT_EQ(slot.destinationQuery(), "");

  // Each library has its own slot.
  EditorDraftStore other(draftKey("ffffffffffffffffffffffff", "0000000a"),
                         defaults);
  // Both keys have the same identity and differ only in the library part.
  slot.save(EditorDraft::fromItem(nullptr));
  EXPECT_EQ(other.load(), std::nullopt);
}

// The defaults file can be edited by hand: a damaged draft loads as a draft
// that stores and loads again alike, or as none.
TEST_F(DraftStoreTest, ADamagedStoredDraftLoadsOrIsNone) {
  const Item task = fullTask();
  slot.save(EditorDraft::fromItem(&task));
  Json original = stored();
  // Without a format an undamaged document would be migrated, so the two task lines below bring
  // that path into the test as well.
  original.erase("format");
  original["notes"] = "keep\n- [ ] one\n- [x] two";
  // Values that fit one field of the draft but not another, such as a date's name, a task line or
  // an empty label set.
  const std::vector<Json> nearMisses = {
      "scheduled", "- [ ] x", "00000000-0000-0000-0000-000000000000",
      Json::parse(R"({"tokens":[],"input":""})"), Json::array({"a"})};
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(64);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    Json document = original;
    // Rounds 0, 1 and 2 damage the document once, twice and three times, then the count starts
    // again at one.
    for (int n = 0; n <= round % 3; ++n) {
      orvanta::testing::damageJson(document, random, nearMisses);
    }
    store(document);
    const std::optional<EditorDraft> draft = slot.load();
    // No draft is a valid outcome. What is tested is that load() does not throw and that whatever
    // it accepts is sound.
    if (!draft) continue;
    ++loaded;
    // Either the damage left a format in the document or the migration set one.
    EXPECT_EQ(draft->format.has_value(), true);
    // A separate key keeps the copy apart from the damaged original. The copy has a format, so its
    // load does not migrate and must return exactly what was saved.
    EditorDraftStore copy(kKey + "copy", defaults);
    copy.save(*draft);
    EXPECT_EQ(copy.load(), draft) << document.dump();
  }
  // If nearly all documents loaded as none, the loop would pass without checking much.
  EXPECT_GT(loaded, 100);
}

// ---- Request fields ----

// Answers date texts from a table and records what it was asked.
struct Resolver {
  std::map<std::string, EditorDate> answers;
  std::vector<std::string> asked;

  // The returned function keeps a pointer to this object, so the Resolver must outlive it.
  DateResolver function() {
    return [this](std::string text) -> QCoro::Task<EditorDate> {
      // Recorded before the lookup, so texts without an answer are listed too.
      asked.push_back(text);
      const auto found = answers.find(text);
      if (found == answers.end()) {
        // Thrown inside the coroutine, so it reaches whoever awaits the answer and not the place
        // where the function was called.
        throw engine::BackendError(QStringLiteral("no answer"), 0);
      }
      co_return found->second;
    };
  }
};

OrderedJson fieldsOf(const EditorDraft& draft, const Item* original,
                     Resolver& resolver) {
  // The ordered JSON type keeps its keys as inserted, so the tests that compare dump() fix the
  // order of the fields as well as their values.
  return runTask(requestFields(
      draft, original ? std::optional<Item>(*original) : std::nullopt,
      resolver.function()));
}

QString inputErrorOf(const EditorDraft& draft, const Item* original,
                     Resolver& resolver) {
  // Only the editor's own input error is caught. Anything else leaves this helper and fails the
  // test.
  try {
    (void)fieldsOf(draft, original, resolver);
  } catch (const EditorInputError& e) {
    EXPECT_EQ(e.description(), e.message());
    return e.message();
  }
  ADD_FAILURE() << "no input error";
  return {};
}

TEST(RequestFields, NewTask) {
  Resolver resolver;
  EditorDraft draft = EditorDraft::fromItem(nullptr);
  draft.title = "  Buy milk  ";
  // Fields that are empty or at their default are left out, and the title is trimmed.
  EXPECT_EQ(fieldsOf(draft, nullptr, resolver).dump(),
            R"({"title":"Buy milk"})");
  // The flag is sent only when it is off.
  draft.applyHostContext = false;
  EXPECT_EQ(fieldsOf(draft, nullptr, resolver).dump(),
            R"({"title":"Buy milk","apply_host_context":false})");
  // Empty date fields must not cost a question to the engine.
  EXPECT_TRUE(resolver.asked.empty());

  draft = EditorDraft::fromItem(nullptr, std::string("0000000b"), "NEXT");
  draft.notes = "two\nlines ";
  draft.deferred = true;
  draft.priority = " A ";
  draft.recurrence = "every day";
  draft.recurAnchor = "scheduled";
  draft.lead = " ";
  draft.contexts.input = "work";
  draft.tags = {{"x"}, "y"};
  draft.checklist = std::vector<ChecklistItem>{entry(" "), entry("Dig")};
  draft.links = {{QUuid::createUuid(), "https://a.example", ""},
                 {QUuid::createUuid(), " ", ""}};
  // The resolver gets the text trimmed, which is why the table below lists it without the outer
  // spaces.
  draft.scheduled = " friday 9am ";
  draft.deadline = "next week";
  resolver.answers["friday 9am"] = {
      "2026-05-01", EditorDate::Time{"09:00", std::nullopt, 0}, {}, {}};
  resolver.answers["next week"] = {"2026-05-04", std::nullopt, {}, {}};
  // The title is blank, so it is missing here, as are the blank lead, checklist entry and link.
  // The notes keep their trailing space. A floating time has no timezone key, and a deadline
  // without a time sends no key for one.
  EXPECT_EQ(fieldsOf(draft, nullptr, resolver).dump(),
            R"({"body":"two\nlines ","state":"NEXT","deferred":true,)"
            R"("parent_id":"0000000b","priority":"A",)"
            R"("recurrence":"every day","recur_anchor":"scheduled",)"
            R"("contexts":["@work"],"tags":["x","y"],)"
            R"("checklist":[{"title":"Dig"}],)"
            R"("links":[{"url":"https://a.example"}],)"
            R"("scheduled":"2026-05-01",)"
            R"("scheduled_time":{"local":"09:00","fold":0},)"
            R"("deadline":"2026-05-04"})");
  // One question for each date, the start first.
  EXPECT_EQ(resolver.asked,
            (std::vector<std::string>{"friday 9am", "next week"}));
}

TEST(RequestFields, ExistingTask) {
  const Item task = fullTask();
  Resolver resolver;
  const EditorDraft opened = EditorDraft::fromItem(&task);
  // A draft compared with the task it was made from sends nothing. Its dates are not looked up
  // either, although both are filled in.
  EXPECT_EQ(fieldsOf(opened, &task, resolver), OrderedJson::object());
  EXPECT_TRUE(resolver.asked.empty());

  EditorDraft draft = opened;
  draft.scheduled = "2026-05-01";
  resolver.answers["2026-05-01"] = {"2026-05-01", std::nullopt, {}, {}};
  // The task had a time, so the new date without one must send an explicit null to clear it.
  EXPECT_EQ(fieldsOf(draft, &task, resolver).dump(),
            R"({"scheduled":"2026-05-01","scheduled_time":null})");

  resolver.answers["2026-05-01 09:30 Europe/Berlin fold=later"] = {
      "2026-05-01", EditorDate::Time{"09:30", "Europe/Berlin", 1}, {}, {}};
  draft.scheduled = "2026-05-01 09:30 Europe/Berlin fold=later";
  // A cleared date is sent as null without asking the resolver, so only the start is looked up
  // below.
  draft.deadline = "";
  // Clearing the notes does not clear the body: the capture line hidden from the draft is put back
  // in front.
  draft.notes = "";
  draft.priority = "  ";
  // The word is sent as typed, while the anchor becomes null because it no longer applies.
  draft.recurrence = "never";
  draft.destination.reset();
  // An empty state differs from the task's WAITING but is not sent at all, unlike the empty
  // priority, which becomes null.
  draft.state = "";
  draft.deferred = false;
  draft.title = "Plan the garden ";  // differs, sent trimmed
  draft.contexts = {{}, ""};
  draft.tags.input = "garden, flowers";
  // For an existing task the links go out as "formal_links", for a new one as "links". An empty
  // list clears them.
  draft.links.clear();
  draft.checklist->push_back(entry(""));  // blank: no change
  resolver.asked.clear();
  EXPECT_EQ(fieldsOf(draft, &task, resolver).dump(),
            R"({"title":"Plan the garden","body":"Captured [2024-05-01].",)"
            R"("deferred":false,"parent_id":null,"priority":null,)"
            R"("recurrence":"never","recur_anchor":null,)"
            R"("contexts":[],"tags":["garden","flowers"],"formal_links":[],)"
            R"("scheduled":"2026-05-01","scheduled_time":)"
            R"({"local":"09:30","fold":1,"timezone":"Europe/Berlin"},)"
            R"("deadline":null})");
  EXPECT_EQ(resolver.asked.size(), 1u);

  // Notes of a task without a capture line; a changed checklist.
  Item plain = task;
  plain.body = {"old"};
  draft = EditorDraft::fromItem(&plain);
  draft.notes = "";
  // A change to one entry sends the whole checklist, since the field replaces the list.
  draft.checklist->front().done.reset();
  EXPECT_EQ(
      fieldsOf(draft, &plain, resolver).dump(),
      R"({"body":"","checklist":[{"title":"Buy seeds"},{"title":"Dig"}]})");
  draft.notes = "new";
  // Dropping the checklist is sent as an empty list, which tells it apart from an unchanged one.
  draft.checklist.reset();
  EXPECT_EQ(fieldsOf(draft, &plain, resolver).dump(),
            R"({"body":"new","checklist":[]})");

  // A repeat set from nothing, anchored at the start.
  plain.recurrence.reset();
  plain.recurAnchor = "scheduled";
  draft = EditorDraft::fromItem(&plain);
  EXPECT_EQ(fieldsOf(draft, &plain, resolver), OrderedJson::object());
  // The draft's anchor equals the task's, yet it is sent along because the rule changed from
  // nothing to one that repeats, and both dates are set.
  draft.recurrence = "daily";
  EXPECT_EQ(fieldsOf(draft, &plain, resolver).dump(),
            R"({"recurrence":"daily","recur_anchor":"scheduled"})");
}

TEST(RequestFields, Refusals) {
  const Item task = fullTask();
  Resolver resolver;
  const QString stale =
      QStringLiteral("This draft belongs to an earlier version of the task.");
  EditorDraft draft = EditorDraft::fromItem(&task);
  // This date would fail if it were read. That it is never asked for shows that a stale draft is
  // refused before any date is looked up.
  draft.scheduled = "blorp";
  Item newer = task;
  newer.revision = "v1.z";
  EXPECT_EQ(inputErrorOf(draft, &newer, resolver), stale);
  Item archived = task;
  archived.archived = true;
  EXPECT_EQ(inputErrorOf(draft, &archived, resolver), stale);
  EXPECT_EQ(inputErrorOf(draft, nullptr, resolver), stale);  // has a revision
  EXPECT_TRUE(resolver.asked.empty());

  // Both dates are now bad, but the start's failure ends the work, so the deadline is not asked
  // about.
  draft.deadline = "later";
  resolver.answers["blorp"] = {{}, {}, {}, "E"};
  EXPECT_EQ(inputErrorOf(draft, &task, resolver), "Start: E");
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"blorp"});
  // An answer with neither a date nor an error gets the general message. The human text does not
  // make up for the missing date.
  resolver.answers["blorp"] = {{}, {}, "a human text", {}};
  EXPECT_EQ(inputErrorOf(draft, &task, resolver),
            "Start: Try a different date.");
  // With the start readable, the deadline gets its turn and its own prefix.
  resolver.answers["blorp"] = {"2026-05-01", {}, {}, {}};
  resolver.answers["later"] = {{}, {}, {}, "Not a date"};
  EXPECT_EQ(inputErrorOf(draft, &task, resolver), "Deadline: Not a date");

  // The resolver's own failure comes through unchanged.
  draft.deadline = "unknown";
  try {
    (void)fieldsOf(draft, &task, resolver);
    ADD_FAILURE() << "no error";
  } catch (const engine::BackendError& e) {
    // A failure to get an answer is not a fault in the typed text, so it must not become an input
    // error with a "Deadline:" prefix.
    EXPECT_EQ(e.message(), "no answer");
  }
}

}  // namespace
}  // namespace orvanta::editor
