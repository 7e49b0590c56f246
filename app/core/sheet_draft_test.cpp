/*
 * Follows a sheet draft from JSON to a defaults store and back. A draft is written to bytes, saved
 * under a key, loaded against the item's present value and revision, and then either rebased or
 * dropped. Saving and loading both clear a key that holds nothing worth keeping, so the tests look
 * at the store as well as at the returned state. Each store is a local MemoryDefaults, which keeps
 * the tests independent of each other.
 */
#include "core/sheet_draft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <variant>

namespace orvanta::core {
namespace {

using Json = nlohmann::json;
using TitleDraft = SheetDraft<std::string>;

// Fixes the value type to std::string so that the tables can hold plain byte strings; nullopt
// means the bytes do not form a draft.
std::optional<TitleDraft> read(const std::string& bytes) {
  return readSheetDraft<std::string>(QByteArray::fromStdString(bytes));
}

TEST(SheetDraft, JsonForm) {
  // The writer escapes "/" as "\/", so the expected text has to carry the backslash too.
  EXPECT_EQ(writeJson(TitleDraft{"New", "Old", "r/1"}.toJson()),
            R"({"value":"New","base":"Old","revision":"r\/1"})");
  // Without a revision the member is left out, not written as null; the reader takes both forms,
  // as the rows below show.
  EXPECT_EQ(writeJson(TitleDraft{"New", "Old", std::nullopt}.toJson()),
            R"({"value":"New","base":"Old"})");

  // Value and base must both be there and be strings. The revision may be missing or null, but a
  // number spoils the whole draft. Member order and unknown members do not matter, while cut-off
  // JSON and bytes that are not UTF-8 give none.
  const struct {
    const char* bytes;
    std::optional<TitleDraft> draft;
  } cases[] = {
      {R"({"value":"New","base":"Old","revision":"r1"})",
       TitleDraft{"New", "Old", "r1"}},
      {R"({"base":"Old","value":"New"})", TitleDraft{"New", "Old", {}}},
      {R"({"value":"New","base":"Old","revision":null})",
       TitleDraft{"New", "Old", {}}},
      {R"({"value":"New","base":"Old","extra":[1]})",
       TitleDraft{"New", "Old", {}}},
      {R"({"value":"New"})", std::nullopt},
      {R"({"value":"New","base":null})", std::nullopt},
      {R"({"value":1,"base":"Old"})", std::nullopt},
      {R"({"value":"New","base":"Old","revision":7})", std::nullopt},
      {R"(["New","Old"])", std::nullopt},
      {R"("New")", std::nullopt},
      {R"({"value":"New","base":"Old")", std::nullopt},
      {"", std::nullopt},
      {"{\"value\":\"\xFF\",\"base\":\"\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.bytes), c.draft) << c.bytes;
  }
}

TEST(SheetDraft, SaveStoresOnlyADraftThatDiffersFromItsBase) {
  MemoryDefaults defaults;
  const QString key = QStringLiteral("ns.project.p1");
  saveSheetDraft(key, defaults, TitleDraft{"New", "Old", "r1"});
  // An ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(defaults.bytesValue(key));
  EXPECT_EQ(read(defaults.bytesValue(key)->toStdString()),
            (TitleDraft{"New", "Old", "r1"}));
  // Equal values remove the key, whatever the revision says.
  saveSheetDraft(key, defaults, TitleDraft{"Old", "Old", "r2"});
  EXPECT_EQ(defaults.value(key), std::nullopt);

  // A value that cannot be written removes what was stored before.
  defaults.setText(key, QStringLiteral("older"));
  // NaN has no JSON form. It also differs from the base 1, so the key goes because the write fails
  // and not because of the rule for equal values. The older text is stored first to make the
  // removal visible.
  saveSheetDraft(key, defaults,
                 SheetDraft<Json>{Json(std::nan("")), Json(1), std::nullopt});
  EXPECT_EQ(defaults.value(key), std::nullopt);
}

using TitleState = SheetDraftState<std::string>;

// The item's value is "x" in each row. In the expected state the first flag says that a stored
// draft was taken over, the second that its base or revision no longer matches the item's.
TEST(SheetDraft, LoadTakesOverOnlyADraftThatHoldsSomethingNew) {
  const QString key = QStringLiteral("ns.delegate.t1");
  const auto bytesOf = [](const TitleDraft& draft) {
    return QByteArray::fromStdString(writeJson(draft.toJson()));
  };
  const std::optional<std::string> r1 = "r1";
  const std::nullopt_t fresh = std::nullopt;
  struct Case {
    const char* name;
    std::optional<Defaults::Value> stored;
    std::optional<std::string> revision;  // the item's now
    std::optional<TitleState> loaded;     // none: a fresh draft
    bool kept;                            // the key is still there
  };
  // "nothing new" holds the value "x" that the item already has, so it is dropped although its
  // base "w" differs. The last row would parse as a draft with a new value, but it is stored as
  // text instead of bytes and is therefore refused.
  const Case cases[] = {
      {"nothing stored", std::nullopt, r1, fresh, false},
      {"nothing new", bytesOf({"x", "w", r1}), r1, fresh, false},
      {"same base and revision", bytesOf({"y", "x", r1}), r1,
       TitleState{{"y", "x", r1}, true, false}, true},
      {"revision moved on", bytesOf({"y", "x", "r2"}), r1,
       TitleState{{"y", "x", "r2"}, true, true}, true},
      {"revision gone", bytesOf({"y", "x", r1}), std::nullopt,
       TitleState{{"y", "x", r1}, true, true}, true},
      {"revision new", bytesOf({"y", "x", {}}), r1,
       TitleState{{"y", "x", {}}, true, true}, true},
      {"neither has one", bytesOf({"y", "x", {}}), std::nullopt,
       TitleState{{"y", "x", {}}, true, false}, true},
      {"base moved on", bytesOf({"y", "w", r1}), r1,
       TitleState{{"y", "w", r1}, true, true}, true},
      {"not a draft", QByteArray("{\"value\":\"y\"}"), r1, fresh, false},
      {"a text", QString("{\"value\":\"y\",\"base\":\"x\"}"), r1, fresh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaults defaults;
    if (c.stored) {
      // The stored type picks the setter, since the last row depends on reaching the store as
      // text.
      if (const auto* bytes = std::get_if<QByteArray>(&*c.stored)) {
        defaults.setBytes(key, *bytes);
      } else {
        defaults.setText(key, std::get<QString>(*c.stored));
      }
    }
    // A fresh draft starts with the item's value as both value and base, takes the item's revision
    // and has both flags off.
    EXPECT_EQ(
        loadDelegateDraft<std::string>(key, "x", c.revision, defaults),
        c.loaded.value_or(TitleState{{"x", "x", c.revision}, false, false}));
    // Loading itself removes a key whose content it does not take over.
    EXPECT_EQ(defaults.value(key).has_value(), c.kept);
  }
}

TEST(SheetDraft, KeepRebasesTheDraftAndUseCurrentDropsIt) {
  MemoryDefaults defaults;
  const QString key = QStringLiteral("ns.delegate.t1");
  saveSheetDraft(key, defaults, TitleDraft{"mine", "old", "r1"});

  TitleState sheet =
      loadDelegateDraft<std::string>(key, "theirs", "r2", defaults);
  EXPECT_EQ(sheet, (TitleState{{"mine", "old", "r1"}, true, true}));
  // Keeping leaves "mine" alone and moves base and revision to the item's, which clears the second
  // flag. The call is not given the store, so the save that follows is what lets the next load see
  // the new base.
  keepSheetDraft(sheet, std::string("theirs"), "r2");
  EXPECT_EQ(sheet, (TitleState{{"mine", "theirs", "r2"}, true, false}));
  saveSheetDraft(key, defaults, sheet.draft);
  // Closed and opened again: restored, without the notice.
  EXPECT_EQ(loadDelegateDraft<std::string>(key, "theirs", "r2", defaults),
            sheet);

  // Dropping makes value and base equal again, and the next save then removes the key by the rule
  // for equal values.
  discardSheetDraft(sheet, std::string("theirs"), "r2");
  EXPECT_EQ(sheet, (TitleState{{"theirs", "theirs", "r2"}, false, false}));
  saveSheetDraft(key, defaults, sheet.draft);
  EXPECT_EQ(defaults.value(key), std::nullopt);
}

// Stored drafts are outside input: damaged bytes read as a draft or as none.
TEST(SheetDraft, DamagedStoredBytes) {
  const std::string good =
      writeJson(TitleDraft{"Ship \"it\" \u00E9", "Base", "r1"}.toJson());
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 random(14);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    // One to five edits, each overwriting a byte or erasing up to six. The check for empty bytes
    // stops the loop before a remainder by zero.
    for (int e = 0, n = 1 + int(random() % 5); e < n && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      if (random() % 2) {
        bytes[at] = char(random() % 256);
      } else {
        bytes.erase(at, 1 + random() % 6);
      }
    }
    // Damage may still leave a valid draft, so nothing is expected of its content, only that it
    // survives another write and read unchanged.
    if (const auto draft = read(bytes)) {
      EXPECT_EQ(read(writeJson(draft->toJson())), draft) << bytes;
    }
  }
}

}  // namespace
}  // namespace orvanta::core
