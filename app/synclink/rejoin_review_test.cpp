/*
 * Checks the JSON form of a library rejoin (the review, the user's choices and the reconnect
 * record) and the texts shown from it. The review tests decode one shared engine document, then
 * change the decoded copy or the JSON before decoding to reach a single case. Reading is tested as
 * strict, with an error that names the bad member, and writing as fixed in key order, compared as
 * exact text. The text functions run over tables of input and expected string, so those strings
 * change together with the wording, and the edit times also depend on the process's locale.
 */
#include "synclink/rejoin_review.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json.h"

namespace orvanta::synclink {
namespace {

using Json = nlohmann::json;
using Review = RejoinReview;

// Two rows, one blocked id, problems for a row, for no row and for an
// unknown id, and the detail of t1.
constexpr char kReview[] = R"({
  "counts":{"identical":4,"differs":2,"blocked":1,"device_only":2,
            "library_only":1},
  "differs":[
    {"id":"t1","kind":"task",
     "library":{"title":"Call","project":"Home","source":"archive",
                "updated":"2026-03-04T22:30:00Z#desk"},
     "device":{"title":"Call Bo","project":"","source":"live",
               "updated":"2026-03-05T09:00:00.250Z#lap"},
     "fields":["source","body","notes","title"],"suggested":"device",
     "choice":"library"},
    {"id":"s1","kind":"section",
     "library":{"title":"A","project":"","source":"live","updated":"#"},
     "device":{"title":"B","project":"","source":"live","updated":""},
     "fields":["title"],"suggested":"library","choice":null}],
  "blocked":[{"id":"t1","reason":"cycle","message":"A cycle."}],
  "plan":{"ok":false,"problems":[
      {"id":"t1","reason":"parent_missing","message":"No parent."},
      {"id":"","reason":"unreadable","message":"Unreadable."},
      {"id":"t9","reason":"kind","message":"Other kind."}],
    "combined":7,"will_upload":true,"changes_device":true},
  "token":"tok",
  "detail":{"t1":{"title":{"library":"Call","device":"Call Bo"},
                  "notes":{"library":null}}},
  "unknown":"ignored"
})";

// Decodes the document anew on each call, so a test may change its copy without affecting another.
Review review() { return Review::fromJson(Json::parse(kReview)); }

TEST(RejoinReview, DecodesTheEngineDocument) {
  const Review r = review();
  EXPECT_EQ(r.counts.identical, 4);
  EXPECT_EQ(r.counts.deviceOnly, 2);
  EXPECT_EQ(r.counts.libraryOnly, 1);
  ASSERT_EQ(r.differs.size(), 2u);
  EXPECT_EQ(r.differs[0].library.source, "archive");
  EXPECT_EQ(r.differs[0].suggested, RejoinSide::device);
  EXPECT_EQ(r.differs[0].choice, RejoinSide::library);
  EXPECT_EQ(r.differs[1].choice, std::nullopt);
  EXPECT_EQ(r.plan.targetRevision, std::nullopt);
  EXPECT_EQ(r.plan.combined, 7);
  ASSERT_TRUE(r.detail.has_value());
  // Here library is null and device is missing; both must read as none.
  const Review::Values& notes = r.detail->at("t1").at("notes");
  EXPECT_EQ(notes.library, std::nullopt);
  EXPECT_EQ(notes.device, std::nullopt);
  EXPECT_EQ(displayText(r.detail->at("t1").at("title").device), "Call Bo");

  // Written back in the engine's orders, the absent members left out.
  const std::string written = core::writeJson(r.toJson());
  // The written order puts blocked before device_only and library_only, unlike the order of the
  // members in Counts.
  EXPECT_NE(written.find(R"("counts":{"identical":4,"differs":2,"blocked":1,)"
                         R"("device_only":2,"library_only":1})"),
            std::string::npos);
  // Row s1 arrives with a null choice, which is dropped on writing, not written back as null.
  EXPECT_EQ(written.find("\"choice\":null"), std::string::npos);
  // A field with no value on either side keeps its entry as an empty object. Without it the field
  // name would be lost and the round trip below would not compare equal.
  EXPECT_NE(written.find(R"("notes":{})"), std::string::npos);
  EXPECT_EQ(Review::fromJson(Json::parse(written)), r);

  Json bare = Json::parse(kReview);
  bare.erase("detail");
  EXPECT_EQ(Review::fromJson(bare).detail, std::nullopt);
  bare["detail"] = nullptr;
  EXPECT_EQ(Review::fromJson(bare).detail, std::nullopt);
}

// Each case damages one member of a fresh document and expects the error to carry its path in
// dotted form, so /differs/0/suggested is reported as differs[0].suggested. The sides are
// case-sensitive ("Library" is refused), and a number does not pass for a bool, nor a numeric
// string for a number.
TEST(RejoinReview, ADamagedDocumentIsRefusedNamingTheMember) {
  const struct {
    const char* pointer;
    Json value;  // a discarded value erases the member
    const char* path;
  } cases[] = {
      {"/differs/0/suggested", "Library", "differs[0].suggested"},
      {"/differs/1/choice", "both", "differs[1].choice"},
      {"/counts/identical", "4", "counts.identical"},
      {"/counts/blocked", 2.5, "counts.blocked"},
      {"/plan/ok", 1, "plan.ok"},
      {"/token", nullptr, "token"},
      {"/plan/problems", Json(Json::value_t::discarded), "plan.problems"},
      {"/differs/0/library/updated", Json(Json::value_t::discarded),
       "differs[0].library.updated"},
  };
  for (const auto& c : cases) {
    Json document = Json::parse(kReview);
    const Json::json_pointer at(c.pointer);
    // A missing member can't be expressed by assigning a value, so it is erased from its parent
    // object. The discarded kind marks this because null is itself a value under test, as for
    // token.
    if (c.value.is_discarded()) {
      document[at.parent_pointer()].erase(at.back());
    } else {
      document[at] = c.value;
    }
    try {
      (void)Review::fromJson(document);
      // Reached only when decoding succeeded; without it a reader that accepts the damage would
      // pass unnoticed.
      ADD_FAILURE() << c.pointer << ": decoded";
    } catch (const core::DecodingError& e) {
      EXPECT_EQ(e.path(), c.path) << c.pointer;
    }
  }
  // A whole number written as a decimal is still one.
  Json document = Json::parse(kReview);
  // Only a fraction makes a number unfit as a count: 4.0 reads as 4, while 2.5 is refused in the
  // table above.
  document["counts"]["identical"] = 4.0;
  EXPECT_EQ(Review::fromJson(document).counts.identical, 4);
}

TEST(RejoinReview, ChoicesAndIssuesComeFromTheRows) {
  const Review r = review();
  const RejoinChoices defaults = r.defaultChoices();
  EXPECT_EQ(defaults.prefer, std::nullopt);
  // The choice of t1 is library and wins over its suggested device. Row s1 has no choice, so its
  // suggested library is taken.
  EXPECT_EQ(defaults.choices, (SideChoices{{"t1", RejoinSide::library},
                                           {"s1", RejoinSide::library}}));

  const std::vector<Review::Issue> ofRow = r.issues("t1");
  ASSERT_EQ(ofRow.size(), 1u);  // the blocked t1 is not a plan problem
  EXPECT_EQ(ofRow[0].reason, "parent_missing");
  EXPECT_TRUE(r.issues("s1").empty());
  // A problem is unattached when its id matches no row, which covers the empty id and the unknown
  // t9 alike. The plan's order is kept.
  const std::vector<Review::Issue> unattached = r.unattachedIssues();
  ASSERT_EQ(unattached.size(), 2u);
  EXPECT_EQ(unattached[0].reason, "unreadable");
  EXPECT_EQ(unattached[1].reason, "kind");
}

TEST(RejoinReview, Headlines) {
  Review r = review();
  EXPECT_EQ(r.differsHeadline(),
            "2 tasks are different here and in the library. Choose which "
            "version to keep.");
  EXPECT_EQ(r.addedSummary(),
            "2 tasks only on this device will be added to the library. 1 task "
            "only in the library will be added here.");
  // Even when shrinking, resize needs Differ to be default constructible. RejoinSide has no
  // default constructor, so this relies on the initializer of suggested.
  r.differs.resize(1);
  EXPECT_EQ(r.differsHeadline(),
            "1 task is different here and in the library. Choose which "
            "version to keep.");
  r.differs.clear();  // the rows count, not counts.differs
  EXPECT_EQ(r.differsHeadline(),
            "0 tasks are different here and in the library. Choose which "
            "version to keep.");
  r.counts.deviceOnly = 1;
  r.counts.libraryOnly = 0;
  EXPECT_EQ(r.addedSummary(),
            "1 task only on this device will be added to the library.");
  // A negative count adds no sentence, just like zero; with neither side adding anything, the
  // fallback text appears.
  r.counts.deviceOnly = -1;
  EXPECT_EQ(r.addedSummary(), "Every other task is the same in both places.");
  r.counts.libraryOnly = 3;
  EXPECT_EQ(r.addedSummary(),
            "3 tasks only in the library will be added here.");
}

// Listing source yields the archive part and no label. Body with notes shows "notes" once,
// contexts with tags shows "tags" once, and flow with chain shows "sequence" once. The labels
// follow the order of the fields.
TEST(RejoinReview, ChangeSummaries) {
  Review::Differ row = review().differs[0];
  EXPECT_EQ(row.changeSummary(),
            "Changed: notes, title \u00B7 Archived in the library");
  const struct {
    std::vector<std::string> fields;
    const char* librarySource;
    const char* summary;
  } cases[] = {
      {{"source"}, "live", "Archived on this device"},
      {{}, "live", ""},
      {{"due_soon", "contexts", "tags"}, "live", "Changed: due soon, tags"},
      {{"flow", "chain", "closed", "lead"},
       "live",
       "Changed: sequence, completion date, reminder lead"},
  };
  for (const auto& c : cases) {
    row.fields = c.fields;
    // Only the library's source varies; the device's stays "live". The archive part therefore
    // follows the library's side: "archive" there gives "Archived in the library", and "live" with
    // source listed gives "Archived on this device".
    row.library.source = c.librarySource;
    EXPECT_EQ(row.changeSummary(), c.summary);
  }
  // Adding or removing a label must change this number too.
  EXPECT_EQ(fieldLabels().size(), 21u);
  EXPECT_EQ(fieldLabels().at("scheduled"), "start date");
  EXPECT_EQ(fieldLabels().at("type"), "kind");
}

// The largest unsigned 64-bit number must keep every digit, which a double can't, while 1e300 is
// whole but fits no integer and stays in exponent form. An empty string is "None" alone but stays
// empty inside a list, hence "b, , 3", and a nested list joins with the same separator. A title
// that isn't a string doesn't stand for its object, so {"title":5,"a":"x"} is listed key by key.
// An empty object gives "", unlike an empty list.
TEST(RejoinReview, DisplayTexts) {
  const struct {
    const char* json;  // nullptr for no value
    const char* text;
  } cases[] = {
      {nullptr, "None"},
      {"null", "None"},
      {"true", "Yes"},
      {"false", "No"},
      {"2.5", "2.5"},
      {"3.0", "3"},
      {"-0.0", "0"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e300", "1e+300"},
      {"0.1", "0.1"},
      {R"("")", "None"},
      {R"("text")", "text"},
      {"[]", "None"},
      {R"([{"title":"A"},"b","",3,[1,2],{"x":1}])", "A, b, , 3, 1, 2, x: 1"},
      {R"({"b":1,"a":true})", "a: Yes; b: 1"},
      {R"({"title":"T","other":1})", "T"},
      {R"({"title":5,"a":"x"})", "a: x; title: 5"},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    // Left empty for the first case, which differs from the second, where a value is present and
    // holds JSON null. Both must show "None".
    std::optional<engine::JSONValue> value;
    if (c.json != nullptr)
      value = engine::JSONValue::fromJson(Json::parse(c.json));
    EXPECT_EQ(displayText(value), c.text) << (c.json ? c.json : "none");
  }
}

// Berlin is one hour ahead of UTC on these March dates, so now is 11:00 on March 5. Days are
// compared in that zone: 23:30 UTC on March 4 is 00:30 on March 5 there, hence "Today". The year
// replaces the time of day once it differs from the current one. A stamp may lack the slug or
// begin with "#", but a space instead of the T is refused. The expected texts hold U+202F, a
// narrow no-break space, before AM and PM; an ordinary space would not match.
TEST(RejoinReview, EditTimes) {
  // The test main runs in en_US.
  const absl::TimeZone berlin = *[] {
    absl::TimeZone zone;
    EXPECT_TRUE(absl::LoadTimeZone("Europe/Berlin", &zone));
    return std::optional(zone);
  }();
  absl::Time now;
  ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, "2026-03-05T10:00:00Z", &now,
                              nullptr));
  const struct {
    const char* stamp;
    const char* text;
  } cases[] = {
      // 23:30 in Berlin, less than 24 hours ago.
      {"2026-03-04T22:30:00Z#desk", "Yesterday 11:30\u202FPM"},
      {"2026-03-05T08:05:30.125Z#lap", "Today 9:05\u202FAM"},
      {"2026-03-05T08:05:30Z", "Today 9:05\u202FAM"},
      {"2026-03-03T22:59:00Z#desk", "Mar 3, 11:59\u202FPM"},
      {"2025-12-31T22:59:00Z#desk", "Dec 31, 2025"},
      {"2026-03-04T23:30:00Z", "Today 12:30\u202FAM"},
      {"#2026-03-05T08:05:30Z", "Today 9:05\u202FAM"},
      {"", "Edit time unknown"},
      {"#", "Edit time unknown"},
      {"#desk", "Edit time unknown"},
      {"yesterday#desk", "Edit time unknown"},
      {"2026-03-05 08:05:30#desk", "Edit time unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editTimeText(c.stamp, now, berlin), c.text) << c.stamp;
  }
}

// Only zero drops the second sentence. One also makes "choice" singular, and a negative number is
// printed as it is with the plural, whereas addedSummary ignores negative counts.
TEST(RejoinReview, ConnectedMessages) {
  EXPECT_EQ(connectedMessage(0), "Connected.");
  EXPECT_EQ(connectedMessage(1), "Connected. 1 task used your choice.");
  EXPECT_EQ(connectedMessage(2), "Connected. 2 tasks used your choices.");
  EXPECT_EQ(connectedMessage(-3), "Connected. -3 tasks used your choices.");
}

TEST(RejoinChoices, ReadAndWrittenAsTheChoicesFile) {
  const RejoinChoices choices = RejoinChoices::fromJson(
      Json::parse(R"({"choices":{"b":"device","a":"library"},"x":1})"));
  EXPECT_EQ(choices.prefer, std::nullopt);
  // The ids come out sorted because SideChoices is an ordered map, and an unset prefer is left
  // out.
  EXPECT_EQ(core::writeJson(choices.toJson()),
            R"({"choices":{"a":"library","b":"device"}})");
  const RejoinChoices preferred = RejoinChoices::fromJson(
      Json::parse(R"({"prefer":"device","choices":{}})"));
  // The empty choices object must still be written, since the reader requires that member even
  // when prefer is set, as the first bad document below shows.
  EXPECT_EQ(core::writeJson(preferred.toJson()),
            R"({"prefer":"device","choices":{}})");
  for (const char* bad :
       {R"({"prefer":"device"})", R"({"choices":[]})",
        R"({"choices":{"a":"DEVICE"}})", R"({"prefer":1,"choices":{}})"}) {
    EXPECT_THROW((void)RejoinChoices::fromJson(Json::parse(bad)),
                 core::DecodingError)
        << bad;
  }
}

// The input lists its members in another order than the record's, so the expected text proves that
// the writer sets the order and doesn't echo what it read.
TEST(RejoinRecovery, ReadAndWrittenInTheRecordsOrder) {
  Json document = Json::parse(R"({"undo_available":false,"library_chosen":2,
    "device_chosen":1,"target_revision":"t","library_revision":"l",
    "local_revision":"d","created":"2026-03-05T10:00:00Z",
    "id":"0123456789abcdef","restored":null,"other":[]})");
  const RejoinRecovery record = RejoinRecovery::fromJson(document);
  EXPECT_EQ(record.restored, std::nullopt);
  EXPECT_FALSE(record.undoAvailable);
  EXPECT_EQ(core::writeJson(record.toJson()),
            R"({"id":"0123456789abcdef","created":"2026-03-05T10:00:00Z",)"
            R"("local_revision":"d","library_revision":"l",)"
            R"("target_revision":"t","device_chosen":1,"library_chosen":2,)"
            R"("undo_available":false})");
  RejoinRecovery restored = record;
  restored.restored = "2026-03-06T10:00:00Z";
  EXPECT_NE(restored, record);
  // When set, restored is written directly after created, not at its place in the struct.
  EXPECT_NE(core::writeJson(restored.toJson())
                .find(R"("created":"2026-03-05T10:00:00Z","restored":)"),
            std::string::npos);

  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"device_chosen", "1"}, {"undo_available", 0}, {"id", nullptr}}) {
    // A fresh copy for each case, so that one damaged member alone must cause the error.
    Json damaged = document;
    damaged[key] = value;
    EXPECT_THROW((void)RejoinRecovery::fromJson(damaged), core::DecodingError)
        << key;
  }
}

}  // namespace
}  // namespace orvanta::synclink
