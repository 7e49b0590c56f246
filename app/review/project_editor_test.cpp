/*
 * Checks loadProjectDraft() against an in-memory defaults store. One test walks a table of stored
 * values and compares both the loaded state and whether the key survives. The other damages a
 * well-formed draft at random and checks the rules that hold for whatever comes out.
 */
#include "review/project_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "core/json.h"

namespace orvanta::review {
namespace {

using Draft = core::SheetDraft<std::string>;

const QString kKey = QStringLiteral("ns.project.p1");

// Serializes a draft to JSON bytes, the form the loader tries before plain text.
QByteArray bytesOf(const Draft& draft) {
  return QByteArray::fromStdString(core::writeJson(draft.toJson()));
}

TEST(ProjectDraft, LoadTakesOverDraftsOfBothFormsThatHoldANewName) {
  const std::nullopt_t fresh = std::nullopt;
  struct Case {
    const char* name;
    std::optional<core::Defaults::Value> stored;
    std::optional<TitleDraftState> loaded;  // none: fresh on "Plans"
    bool kept;                              // the key is still there
  };
  // All cases load against "Plans". The last two fields go together: a restored draft keeps its
  // key, and a fresh result leaves no key behind.
  const Case cases[] = {
      {"nothing", std::nullopt, fresh, false},
      {"the same name", bytesOf({"Plans", "Old", {}}), fresh, false},
      {"typed on this name", bytesOf({"Garden", "Plans", {}}),
       TitleDraftState{{"Garden", "Plans", {}}, true, false}, true},
      {"typed on another name", bytesOf({"Garden", "Old", {}}),
       TitleDraftState{{"Garden", "Old", {}}, true, true}, true},
      {"with a revision mark", bytesOf({"Garden", "Plans", "r1"}),
       TitleDraftState{{"Garden", "Plans", "r1"}, true, true}, true},
      {"bytes of no draft", QByteArray("Garden"), fresh, false},
      {"an older text", QString("Old name"),
       TitleDraftState{{"Old name", "Plans", "legacy-draft"}, true, true},
       true},
      {"an older text of the name", QString("Plans"), fresh, false},
      {"another kind", core::Defaults::Value(true), fresh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::MemoryDefaults defaults;
    if (c.stored) {
      // Each alternative goes through its own setter, so the loader meets the value as bytes, as
      // text or, for the bool, as neither.
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QByteArray>) {
              defaults.setBytes(kKey, value);
            } else if constexpr (std::is_same_v<T, QString>) {
              defaults.setText(kKey, value);
            } else if constexpr (std::is_same_v<T, bool>) {
              defaults.setBool(kKey, value);
            }
          },
          *c.stored);
    }
    EXPECT_EQ(loadProjectDraft(kKey, "Plans", defaults),
              c.loaded.value_or(
                  TitleDraftState{{"Plans", "Plans", {}}, false, false}));
    // Checked apart from the returned state, since a leftover key would not show in it.
    EXPECT_EQ(defaults.value(kKey).has_value(), c.kept);
  }
}

// What the defaults hold is outside input: damaged drafts and texts load as
// a draft that differs from the name, or as a fresh one with the key gone.
TEST(ProjectDraft, DamagedStoredDrafts) {
  // Undamaged, this draft would be restored. Its escaped quotes and non-ASCII letter give the
  // damage string escapes and a multi-byte sequence to break.
  const std::string good = core::writeJson(
      Draft{"Garten \"2027\" \u00FC", "Plans", "r1"}.toJson());
  // The fixed seed makes the sequence repeatable, so a failing round fails again on the next run.
  std::mt19937 random(17);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    // Makes one to five edits, stopping early if the erasures leave nothing to index.
    for (int e = 0, n = 1 + int(random() % 5); e < n && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      if (random() % 2) {
        bytes[at] = char(random() % 256);
      } else {
        // Asks for one to six bytes to go; near the end, erase() stops at the last byte.
        bytes.erase(at, 1 + random() % 6);
      }
    }
    core::MemoryDefaults defaults;
    // Odd rounds store the damaged data as bytes and even rounds as text, so both branches of the
    // loader are exercised.
    if (round % 2) {
      defaults.setBytes(kKey, QByteArray::fromStdString(bytes));
    } else {
      defaults.setText(kKey, QString::fromUtf8(bytes));
    }
    const TitleDraftState loaded = loadProjectDraft(kKey, "Plans", defaults);
    // The exact outcome depends on the damage, so only the invariant is checked: a restored value
    // differs from the name and keeps its key, and otherwise the result is fresh and the key is
    // gone.
    if (loaded.restored) {
      EXPECT_NE(loaded.draft.value, "Plans") << bytes;
      EXPECT_TRUE(defaults.value(kKey).has_value());
    } else {
      EXPECT_EQ(loaded, (TitleDraftState{{"Plans", "Plans", {}}, false, false}));
      EXPECT_FALSE(defaults.value(kKey).has_value()) << bytes;
    }
  }
}

}  // namespace
}  // namespace orvanta::review
