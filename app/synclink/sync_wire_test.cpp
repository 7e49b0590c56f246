/*
 * Checks the wire against a fake transport that is handed reply lines in advance and records the
 * request lines it gets. The tests cover both directions: the exact text of the requests, and how
 * a reply's data, refusal code or damage reaches the caller. runTask drives each coroutine to its
 * end, while discard and outcome reduce the different result types to one form that tables and
 * comparisons can share. The last test mutates well-formed replies at random and lets only the two
 * failure types of the wire pass.
 */
#include "synclink/sync_wire.h"

#include <gtest/gtest.h>

#include <random>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;
using sync::LibraryPair;
using testing::runTask;

constexpr char kPairJson[] = R"({"live":"L","archive":null,"revision":"r"})";
// The line breaks inside this text are plain JSON whitespace, so it can stand in a reply as it is.
constexpr char kReview[] = R"({"counts":{"identical":1,"differs":0,
  "blocked":0,"device_only":0,"library_only":0},"differs":[],"blocked":[],
  "plan":{"ok":true,"problems":[],"combined":1,"will_upload":false,
  "changes_device":false},"token":"t"})";
constexpr char kRecord[] = R"({"id":"0123456789abcdef","created":"c",
  "local_revision":"a","library_revision":"b","target_revision":"t",
  "device_chosen":1,"library_chosen":0,"undo_available":true})";

// Without an argument this equals what kPairJson decodes to, so replies can be compared with it;
// the slash and length tests vary the live text.
LibraryPair pair(std::string live = "L") {
  return {.live = std::move(live), .archive = std::nullopt, .revision = "r"};
}

// Both arguments are spliced in as raw JSON, so they must be complete values; the default gives a
// reply with an empty meta object.
QByteArray success(const char* data, const char* meta = "{}") {
  return QByteArray(R"({"status":200,"body":{"data":)") + data + R"(,"meta":)" +
         meta + "}}";
}

// Not a coroutine lambda: GCC 12 destroys the temporaries of a co_await's
// full expression twice.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task) {
  (void)co_await std::move(task);
}

// None means the task finished. Only LinkFailure is caught, so a DecodingError or BackendError
// goes on to fail the test and is not mistaken for a case.
template <typename T>
std::optional<Case> outcome(QCoro::Task<T> task) {
  try {
    (void)runTask(std::move(task));
  } catch (const sync::LinkFailure& e) {
    return e.failureCase();
  }
  return std::nullopt;
}

class SyncWireTest : public ::testing::Test {
 protected:
  // Needs at least one request to have gone out, since it reads the last entry of the list.
  QByteArray sent() const { return transport_.requests().back().line; }

  // Declared before the wire, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  testing::FakeTransport transport_;
  SyncWire wire_{transport_};
};

// Each row compares the whole line, which pins member order, left-out members and slash escaping
// at once.
TEST_F(SyncWireTest, EachOperationWritesItsFrame) {
  const struct {
    const char* what;
    // The operations return four different result types; discard() hides them so that one table
    // can hold all the calls.
    std::function<QCoro::Task<>(SyncWire&)> call;
    // Must decode for the call of its row, or the run throws before the frame is compared.
    const char* reply;
    const char* frame;
  } cases[] = {
      {"export without a base",
       [](SyncWire& w) { return discard(w.exportLibrary(std::nullopt)); },
       kPairJson, R"({"sync":"export"})"},
      {"export with a base: the writer's defaults",
       [](SyncWire& w) { return discard(w.exportLibrary(pair("a/b"))); },
       kPairJson,
       R"({"sync":"export","body":{"base":{"live":"a\/b","archive":null,"revision":"r"}}})"},
      {"merge on a fresh link",
       [](SyncWire& w) {
         return discard(w.merge(std::nullopt, pair(), "s1.a"));
       },
       kPairJson,
       R"({"sync":"merge","if_match":"s1.a","body":{"base":null,"remote":{"live":"L","archive":null,"revision":"r"}}})"},
      {"merge with a base, slashes as they are",
       [](SyncWire& w) {
         // x/y is expected bare, where the export row above expects a\/b, because only export asks
         // written() for the escape.
         return discard(w.merge(
             LibraryPair{.live = "x/y", .archive = "z", .revision = "q"},
             pair(), "s2"));
       },
       kPairJson,
       R"({"sync":"merge","if_match":"s2","body":{"base":{"live":"x/y","archive":"z","revision":"q"},"remote":{"live":"L","archive":null,"revision":"r"}}})"},
      {"review with nothing but the remote",
       [](SyncWire& w) {
         // Empty choices, like the two absent options, leave no member behind.
         return discard(w.review(pair(), {}, std::nullopt, std::nullopt));
       },
       kReview,
       R"({"sync":"review","body":{"remote":{"live":"L","archive":null,"revision":"r"}}})"},
      {"review with choices, preference and detail",
       [](SyncWire& w) {
         // The choices are listed as t2, t1 and expected as t1, t2, so the text does not follow
         // the order in which they were given.
         return discard(w.review(
             pair(), {{"t2", RejoinSide::library}, {"t1", RejoinSide::device}},
             RejoinSide::library, std::vector<std::string>{"t1"}));
       },
       kReview,
       R"({"sync":"review","body":{"remote":{"live":"L","archive":null,"revision":"r"},"choices":{"t1":"device","t2":"library"},"prefer":"library","detail":["t1"]}})"},
      {"join with given empty choices",
       [](SyncWire& w) {
         // The given empty map must show up as {}; the next row passes nullopt and expects no
         // choices member.
         return discard(
             w.join(pair(), SideChoices{}, RejoinSide::device, "tok", "s3"));
       },
       kPairJson,
       R"({"sync":"join","if_match":"s3","body":{"remote":{"live":"L","archive":null,"revision":"r"},"choices":{},"prefer":"device","token":"tok"}})"},
      {"join without choices",
       [](SyncWire& w) {
         return discard(
             w.join(pair(), std::nullopt, std::nullopt, "tok", "s3"));
       },
       kPairJson,
       R"({"sync":"join","if_match":"s3","body":{"remote":{"live":"L","archive":null,"revision":"r"},"token":"tok"}})"},
      {"restore",
       [](SyncWire& w) {
         // The slash in t/1 shows that if_match is written without the escape as well.
         return discard(w.restore("0123456789abcdef", "t/1"));
       },
       kPairJson,
       R"({"sync":"restore","if_match":"t/1","body":{"rejoin":"0123456789abcdef"}})"},
      {"recovery", [](SyncWire& w) { return discard(w.recovery()); }, kRecord,
       R"({"sync":"recovery"})"},
  };
  for (const auto& c : cases) {
    // Queued before the call, since runTask carries the exchange through to the reply.
    transport_.reply(success(c.reply));
    runTask(c.call(wire_));
    EXPECT_EQ(sent(), c.frame) << c.what;
  }
}

TEST_F(SyncWireTest, RepliesGiveTheirData) {
  // Export has no place in its result for the rejoin in this meta, so the member must do no harm.
  transport_.reply(success(R"({"live":"x/y","archive":"A","revision":"r2"})",
                           R"({"rejoin":"ignored","store_revision":"r2"})"));
  EXPECT_EQ(runTask(wire_.exportLibrary(std::nullopt)),
            (LibraryPair{.live = "x/y", .archive = "A", .revision = "r2"}));

  transport_.reply(success(kPairJson, R"({"rejoin":"0123456789abcdef"})"));
  const Joined joined =
      runTask(wire_.join(pair(), std::nullopt, std::nullopt, "tok", "s"));
  EXPECT_EQ(joined.pair, pair());
  EXPECT_EQ(joined.rejoin, "0123456789abcdef");
  // Here meta is an empty object: the join still succeeds and simply has no record.
  transport_.reply(success(kPairJson));
  EXPECT_EQ(runTask(wire_.join(pair(), std::nullopt, std::nullopt, "tok", "s"))
                .rejoin,
            std::nullopt);

  transport_.reply(success(kReview));
  EXPECT_EQ(runTask(wire_.review(pair(), {}, std::nullopt, std::nullopt)).token,
            "t");
  transport_.reply(success(kRecord));
  const std::optional<RejoinRecovery> record = runTask(wire_.recovery());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, "0123456789abcdef");
  EXPECT_TRUE(record->undoAvailable);
}

// Each row goes through a whole reply and also straight into refusalCase, so a failure shows
// whether the mapping or the reading of the reply is off. The 201 row confirms that no status but
// 200 counts as success.
TEST_F(SyncWireTest, ARefusalIsTheCaseOfItsStatusAndCode) {
  const struct {
    int status;
    const char* code;  // none when null
    Case failure;
  } cases[] = {
      {409, "archive_missing", Case::missingFiles},
      {409, "review_stale", Case::reviewStale},
      {409, "rejoin_blocked", Case::rejoinBlocked},
      {409, "sync_conflict", Case::conflict},
      {409, "sync_detached", Case::conflict},
      {409, nullptr, Case::conflict},
      {404, "rejoin_missing", Case::undoUnavailable},
      {404, "not_found", Case::invalid},
      {404, nullptr, Case::invalid},
      {412, "stale_revision", Case::busy},
      {413, "payload_too_large", Case::limit},
      {400, "malformed_request", Case::invalid},
      {422, "validation_failed", Case::invalid},
      {428, "missing_precondition", Case::invalid},
      {503, "store_invalid", Case::invalid},
      {201, nullptr, Case::invalid},
  };
  for (const auto& c : cases) {
    // Left open for an optional error object: with no code the finished line for 409 is
    // {"status":409,"body":{}}.
    QByteArray line =
        R"({"status":)" + QByteArray::number(c.status) + R"(,"body":{)";
    if (c.code != nullptr) {
      line += R"("error":{"code":")" + QByteArray(c.code) +
              R"(","message":"m","details":{},"request_id":"stdio"})";
    }
    line += "}}";
    transport_.reply(line);
    EXPECT_EQ(outcome(wire_.merge(std::nullopt, pair(), "s")), c.failure)
        << line.constData();
    // A null code has to become nullopt first, because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(refusalCase(c.status, c.code ? std::optional<std::string>(c.code)
                                           : std::nullopt),
              c.failure);
  }
}

TEST_F(SyncWireTest, A200WithoutDataIsInvalidButForTheRecovery) {
  // An absent data member and a null one must behave alike in all three calls.
  for (const char* line : {R"({"status":200,"body":{}})",
                           R"({"status":200,"body":{"data":null}})"}) {
    transport_.reply(line);
    EXPECT_EQ(outcome(wire_.exportLibrary(std::nullopt)), Case::invalid);
    transport_.reply(line);
    EXPECT_EQ(outcome(wire_.review(pair(), {}, std::nullopt, std::nullopt)),
              Case::invalid);
    transport_.reply(line);
    EXPECT_EQ(runTask(wire_.recovery()), std::nullopt);
  }
}

TEST_F(SyncWireTest, AnUnreadableReplyIsADecodingError) {
  // The rows break one stage of the reading after another. The one with a numeric rejoin has no
  // data either, yet must not end as invalid: exchange() reads meta before result() can miss the
  // data. Likewise the 409 with an empty error fails on its code and never becomes a conflict.
  for (const char* line : {
           "not json",
           R"({"body":{"data":{}}})",                         // no status
           R"({"status":"200","body":{}})",                   // status a text
           R"({"status":200})",                               // no body
           R"({"status":200,"body":[]})",                     // body a list
           R"({"status":409,"body":{"error":{}}})",           // no code
           R"({"status":200,"body":{"meta":{"rejoin":1}}})",  // rejoin a number
           R"({"status":200,"body":{"data":{"live":"L"}}})",  // half a pair
           R"([1])",
       }) {
    transport_.reply(line);
    EXPECT_THROW(runTask(wire_.exportLibrary(std::nullopt)),
                 core::DecodingError)
        << line;
  }
  // A damaged record is refused whole.
  transport_.reply(success(R"({"id":"x","created":"c"})"));
  // Only absent data means that no reconnect is kept; half a record must not pass for that.
  EXPECT_THROW(runTask(wire_.recovery()), core::DecodingError);
}

TEST_F(SyncWireTest, AFrameOfThirtyTwoMebibytesIsNotSent) {
  // The merge frame around a live text of n bytes is n + overhead long.
  transport_.reply(success(kPairJson));
  // An empty live text measures everything around it. The later calls change nothing else, so the
  // overhead stays the same.
  runTask(wire_.merge(std::nullopt, pair(""), "s"));
  const qsizetype overhead = sent().size();
  // With an overhead of 100, for example, longest is 33,554,331: that text fills a frame of
  // 33,554,431 bytes, and one more character reaches the limit.
  const std::size_t longest = SyncWire::kFrameLimit - 1 - overhead;

  // The letter x needs no escaping in JSON, so each character adds exactly one byte. No reply is
  // queued, as nothing should be sent.
  EXPECT_EQ(outcome(wire_.merge(std::nullopt,
                                pair(std::string(longest + 1, 'x')), "s")),
            Case::limit);
  // Still only the measuring call, which proves the long frame never got to the transport.
  EXPECT_EQ(transport_.requests().size(), 1u);
  transport_.reply(success(kPairJson));
  EXPECT_EQ(
      outcome(wire_.merge(std::nullopt, pair(std::string(longest, 'x')), "s")),
      std::nullopt);
  EXPECT_EQ(static_cast<std::size_t>(sent().size()), SyncWire::kFrameLimit - 1);
}

TEST_F(SyncWireTest, ConnectionFailuresPassOnUnchanged) {
  // exchange() catches nothing around the transport call, so the error arrives with its own type.
  transport_.fail(engine::BackendError("The engine stopped.", 0));
  EXPECT_THROW(runTask(wire_.recovery()), engine::BackendError);
}

// Engine replies come from outside: damaged ones end in a result, a
// LinkFailure or a DecodingError, never in anything else.
TEST_F(SyncWireTest, DamagedRepliesEndInAResultOrAFailure) {
  using Json = nlohmann::json;
  // Fuller than kReview, with rows, a blocked entry, a problem and detail, so that mutations can
  // reach the nested parts too.
  const Json review = Json::parse(R"({"status":200,"body":{"data":{
    "counts":{"identical":1,"differs":1,"blocked":1,"device_only":0,
              "library_only":2},
    "differs":[{"id":"t1","kind":"task",
      "library":{"title":"A","project":"P","source":"live",
                 "updated":"2026-03-04T22:30:00Z#desk"},
      "device":{"title":"B","project":"","source":"archive",
                "updated":"2026-03-05T09:00:00Z#lap"},
      "fields":["source","title"],"suggested":"device","choice":"library"}],
    "blocked":[{"id":"t2","reason":"cycle","message":"A cycle."}],
    "plan":{"ok":false,"problems":[{"id":"t1","reason":"kind","message":"M"}],
      "combined":3,"will_upload":true,"changes_device":false,
      "target_revision":"r9"},
    "token":"tok",
    "detail":{"t1":{"title":{"library":"A","device":["B",{"title":"C"}]}}}},
    "meta":{"rejoin":"x"}}})");
  const Json record = Json::parse(R"({"status":200,"body":{"data":{
    "id":"0123456789abcdef","created":"c","restored":"r",
    "local_revision":"a","library_revision":"b","target_revision":"t",
    "device_chosen":1,"library_chosen":0,"undo_available":true}}})");

  // The fixed seed repeats the same draws on each run of a build, so a failing round can be found
  // again.
  std::mt19937 random(119);
  // Gives 0 to n - 1; n must not be zero because of the remainder.
  const auto pick = [&random](std::size_t n) { return random() % n; };
  // Mixes wrong kinds with values that may still fit, such as the two side names, so that some
  // mutated replies decode. The integers run from -1000 to 999, and the text is zero to three
  // copies of one character.
  const auto randomValue = [&]() -> Json {
    switch (pick(8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return static_cast<int>(pick(2000)) - 1000;
      case 3:
        return 0.5 * static_cast<double>(pick(9));
      case 4:
        return std::string(pick(4), "ld\"#"[pick(4)]);
      case 5:
        return pick(2) == 0 ? Json("library") : Json("device");
      case 6:
        return Json::array({pick(3), "x"});
      default:
        return Json::object({{"title", "t"}});
    }
  };
  // Lists the path of the value itself and of everything below it, parents first. The root is the
  // empty pointer, so the list is never empty and pick() can draw from it.
  const auto pointers = [](const Json& value) {
    std::vector<Json::json_pointer> out;
    std::function<void(const Json&, const Json::json_pointer&)> walk =
        [&](const Json& v, const Json::json_pointer& at) {
          out.push_back(at);
          if (v.is_object()) {
            for (const auto& member : v.items()) {
              walk(member.value(), at / member.key());
            }
          } else if (v.is_array()) {
            for (std::size_t i = 0; i < v.size(); ++i) walk(v[i], at / i);
          }
        };
    walk(value, Json::json_pointer());
    return out;
  };

  int results = 0;
  for (int round = 0; round < 400; ++round) {
    const bool ofReview = pick(2) == 0;
    Json document = ofReview ? review : record;
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      // Collected anew for each mutation, because the previous one may have removed or replaced
      // what an older path led to.
      const std::vector<Json::json_pointer> all = pointers(document);
      const Json::json_pointer at = all[pick(all.size())];
      // The root has no parent to erase from; drawing it uses up this mutation, so a round can
      // also send its document unchanged.
      if (at.empty()) continue;
      Json& parent = document[at.parent_pointer()];
      // Erasing by key works on objects only, so list elements are always overwritten instead.
      if (pick(3) == 0 && parent.is_object()) {
        parent.erase(at.back());
      } else {
        document[at] = randomValue();
      }
    }
    QByteArray line = QByteArray::fromStdString(document.dump());
    if (pick(4) == 0) {  // damage the bytes as well
      // One byte is replaced; half of these lines are then also cut to a random shorter length,
      // which may be zero.
      line[static_cast<qsizetype>(pick(line.size()))] =
          static_cast<char>(pick(256));
      if (pick(2) == 0)
        line.truncate(static_cast<qsizetype>(pick(line.size())));
    }
    transport_.reply(line);
    try {
      if (ofReview) {
        // A review that decodes is also put through its own methods, which must not throw anything
        // else on odd but accepted content.
        const RejoinReview r =
            runTask(wire_.review(pair(), {}, std::nullopt, std::nullopt));
        (void)r.defaultChoices();
        (void)r.unattachedIssues();
        for (const auto& row : r.differs) (void)row.changeSummary();
      } else {
        (void)runTask(wire_.recovery());
      }
      // Counts rounds that got through completely. The empty handlers take the two permitted
      // failures; any other exception leaves the loop and fails the test.
      ++results;
    } catch (const sync::LinkFailure&) {
    } catch (const core::DecodingError&) {
    }
  }
  // Without one success the rounds would have tested rejection alone.
  EXPECT_GT(results, 0);
}

}  // namespace
}  // namespace orvanta::synclink
