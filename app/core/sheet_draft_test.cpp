#include "core/sheet_draft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace orvanta::core {
namespace {

using Json = nlohmann::json;
using TitleDraft = SheetDraft<std::string>;

std::optional<TitleDraft> read(const std::string& bytes) {
  return readSheetDraft<std::string>(QByteArray::fromStdString(bytes));
}

TEST(SheetDraft, JsonForm) {
  EXPECT_EQ(writeJson(TitleDraft{"New", "Old", "r/1"}.toJson()),
            R"({"value":"New","base":"Old","revision":"r\/1"})");
  EXPECT_EQ(writeJson(TitleDraft{"New", "Old", std::nullopt}.toJson()),
            R"({"value":"New","base":"Old"})");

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
  ASSERT_TRUE(defaults.bytesValue(key));
  EXPECT_EQ(read(defaults.bytesValue(key)->toStdString()),
            (TitleDraft{"New", "Old", "r1"}));
  // Equal values remove the key, whatever the revision says.
  saveSheetDraft(key, defaults, TitleDraft{"Old", "Old", "r2"});
  EXPECT_EQ(defaults.value(key), std::nullopt);

  // A value that cannot be written removes what was stored before.
  defaults.setText(key, QStringLiteral("older"));
  saveSheetDraft(key, defaults,
                 SheetDraft<Json>{Json(std::nan("")), Json(1), std::nullopt});
  EXPECT_EQ(defaults.value(key), std::nullopt);
}

// Stored drafts are outside input: damaged bytes read as a draft or as none.
TEST(SheetDraft, DamagedStoredBytes) {
  const std::string good =
      writeJson(TitleDraft{"Ship \"it\" \u00E9", "Base", "r1"}.toJson());
  std::mt19937 random(14);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    for (int e = 0, n = 1 + int(random() % 5); e < n && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      if (random() % 2) {
        bytes[at] = char(random() % 256);
      } else {
        bytes.erase(at, 1 + random() % 6);
      }
    }
    if (const auto draft = read(bytes)) {
      EXPECT_EQ(read(writeJson(draft->toJson())), draft) << bytes;
    }
  }
}

}  // namespace
}  // namespace orvanta::core
