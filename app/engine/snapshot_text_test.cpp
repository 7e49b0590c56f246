// The snapshot reply read straight from its text must give what parsing it
// whole and decoding that gives: equal snapshots or equal errors, on
// generated and on damaged replies.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "engine/snapshot_reader.h"
#include "testing/json_damage.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;
using Reply = SnapshotDecoder::Result<LibrarySnapshot>;

Json fixture() {
  std::ifstream in(ORVANTA_TESTDATA "/snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

Json replyOf(Json data) {
  return {{"status", 200},
          {"body",
           {{"data", std::move(data)},
            {"meta", {{"store_revision", "r1"}}},
            {"error", nullptr}}}};
}

struct Failure {
  std::string kind;  // "decoding", "error" or "other"
  std::string text;
  std::string path;
  friend bool operator==(const Failure&, const Failure&) = default;
};
using Outcome = std::variant<Reply, Failure>;

template <typename Decode>
Outcome outcomeOf(Decode&& decode) {
  try {
    return decode();
  } catch (const core::DecodingError& e) {
    return Failure{"decoding", e.description().toStdString(), e.path()};
  } catch (const core::Error& e) {
    return Failure{"error", e.description().toStdString(), ""};
  } catch (const std::exception& e) {
    return Failure{"other", e.what(), ""};
  }
}

void expectSameSnapshot(const LibrarySnapshot& a, const LibrarySnapshot& b) {
  EXPECT_EQ(a.today(), b.today());
  EXPECT_EQ(a.timezone(), b.timezone());
  EXPECT_EQ(a.timeFormat(), b.timeFormat());
  EXPECT_TRUE(a.items() == b.items());
  EXPECT_TRUE(a.folders() == b.folders());
  EXPECT_TRUE(a.projects() == b.projects());
  EXPECT_TRUE(a.views() == b.views());
  EXPECT_EQ(a.modes(), b.modes());
  EXPECT_EQ(a.token(), b.token());
  EXPECT_TRUE(a.archive() == b.archive());
  EXPECT_TRUE(a.archiveFolders() == b.archiveFolders());
  EXPECT_EQ(a.archiveLoaded(), b.archiveLoaded());
  EXPECT_EQ(a.agents(), b.agents());
  EXPECT_TRUE(a.targets() == b.targets());
  EXPECT_EQ(a.closedCounts(), b.closedCounts());
  EXPECT_TRUE(a.progress() == b.progress());
  EXPECT_EQ(a.closedLoaded, b.closedLoaded);
}

void expectSameReply(const Reply& a, const Reply& b) {
  EXPECT_EQ(a.status, b.status);
  ASSERT_EQ(a.body.meta.has_value(), b.body.meta.has_value());
  if (a.body.meta) {
    EXPECT_EQ(a.body.meta->storeRevision, b.body.meta->storeRevision);
  }
  ASSERT_EQ(a.body.error.has_value(), b.body.error.has_value());
  if (a.body.error) {
    EXPECT_EQ(a.body.error->message, b.body.error->message);
  }
  ASSERT_EQ(a.body.data.has_value(), b.body.data.has_value());
  if (a.body.data) {
    expectSameSnapshot(*a.body.data, *b.body.data);
  }
}

void expectSame(const Outcome& a, const Outcome& b, const std::string& text) {
  ASSERT_EQ(a.index(), b.index()) << text.substr(0, 2000);
  if (const auto* failure = std::get_if<Failure>(&a)) {
    EXPECT_EQ(*failure, std::get<Failure>(b)) << text.substr(0, 2000);
  } else {
    expectSameReply(std::get<Reply>(a), std::get<Reply>(b));
  }
}

// Writes JSON text the way another writer might: members in any order,
// white space anywhere, escapes for plain characters, integers written as
// decimals, and a member given twice with the later one counting.
class Writer {
 public:
  explicit Writer(std::mt19937& random) : random_(random) {}

  std::string write(const Json& value) {
    out_.clear();
    value_(value);
    return out_;
  }

 private:
  bool chance(int percent) {
    return static_cast<int>(random_() % 100) < percent;
  }

  void space() {
    static const char* kSpaces[] = {" ", "\n", "\t", "\r\n", "  "};
    if (chance(3)) out_ += kSpaces[random_() % std::size(kSpaces)];
  }

  void text(const std::string& s) {
    out_ += '"';
    for (const char c : s) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (byte < 0x20 || (byte < 0x80 && chance(2))) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out_ += escape;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }

  void value_(const Json& v) {
    space();
    if (v.is_object()) {
      std::vector<std::pair<std::string, const Json*>> members;
      for (const auto& [key, member] : v.items())
        members.emplace_back(key, &member);
      if (chance(30)) std::shuffle(members.begin(), members.end(), random_);
      out_ += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        // An earlier member of the same key, overridden.
        if (chance(2)) {
          if (!first) out_ += ',';
          first = false;
          text(key);
          out_ += ':';
          if (member->is_string()) {
            out_ += "\"overridden\"";
          } else {
            value_(*member);
          }
        }
        if (!first) out_ += ',';
        first = false;
        space();
        text(key);
        space();
        out_ += ':';
        value_(*member);
      }
      out_ += '}';
    } else if (v.is_array()) {
      out_ += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out_ += ',';
        value_(v[i]);
      }
      out_ += ']';
    } else if (v.is_string()) {
      text(v.get_ref<const std::string&>());
    } else if (v.is_number_integer() && chance(5)) {
      out_ += v.dump() + (chance(50) ? ".0" : "e0");
    } else {
      out_ += v.dump();
    }
    space();
  }

  std::mt19937& random_;
  std::string out_;
};

// Near misses of the snapshot's own values.
const std::vector<Json>& nearMisses() {
  static const std::vector<Json> kValues = {
      -7, 4.0, "DONE", Json::array({"5e000000", nullptr}),
      Json::object({{"title", "t"}, {"x", -0.0}, {"n", 1e300}})};
  return kValues;
}

void damageText(std::string& text, std::mt19937& random) {
  static const char* kTokens[] = {
      "null",     "0",    "\"\"",  "[",       "{",           "}",       ",",
      "\"x\":1,", "-",    "1e999", "\\u0000", "\xff",        "\\ud800", "01",
      "1.",       "\x01", " {}",   "\0",      "\xef\xbb\xbf"};
  const int damages = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < damages && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 5) {
      case 0:
        text[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        text.erase(at, 1 + random() % 16);
        break;
      case 2: {
        const char* token = kTokens[random() % std::size(kTokens)];
        text.insert(at, token, std::max<std::size_t>(1, std::strlen(token)));
        break;
      }
      case 3:
        text.resize(at);
        break;
      default:
        text += kTokens[random() % std::size(kTokens)];
    }
  }
}

QByteArray bytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Checks one reply text: whatever the text reading takes, the parsed path
// takes alike, and the reader as a whole answers as the parsed path does.
// Answers whether the text reading took it.
bool check(const std::string& text) {
  const QByteArray line = bytes(text);
  const Outcome slow = outcomeOf(
      [&] { return SnapshotDecoder::decodeSnapshotReplySlowly(line); });
  const std::optional<Reply> fast =
      SnapshotDecoder::readSnapshotReplyText(line);
  if (fast.has_value()) expectSame(Outcome(*fast), slow, text);
  expectSame(
      outcomeOf([&] { return SnapshotDecoder::decodeSnapshotReply(line); }),
      slow, text);
  return fast.has_value();
}

TEST(SnapshotText, GeneratedRepliesReadAlikeAndStraightFromTheText) {
  const Json original = fixture();
  std::mt19937 random(55);
  Writer writer(random);
  for (int round = 0; round < 300; ++round) {
    const std::string text = writer.write(replyOf(original));
    EXPECT_TRUE(check(text)) << "left to the parsed path: " << text;
  }
}

// The reader sizes a task list by the last one it read: lists that grow
// past that room, shrink far below it or are empty read as the parsed path
// reads them, and a much smaller list keeps no room for the larger.
TEST(SnapshotText, TaskListsOfChangingSizesReadAlike) {
  const Json original = fixture();
  const Json& tasks = original["tasks"];
  for (const std::size_t size : {2, 40, 1, 0, 300, 20, 300, 301}) {
    Json data = original;
    data["tasks"] = Json::array();
    for (std::size_t i = 0; i < size; ++i) {
      Json task = tasks[i % tasks.size()];
      task["id"] = "t" + std::to_string(i);
      data["tasks"].push_back(std::move(task));
    }
    const std::string text = replyOf(std::move(data)).dump();
    EXPECT_TRUE(check(text)) << size;
    const std::optional<Reply> read =
        SnapshotDecoder::readSnapshotReplyText(bytes(text));
    ASSERT_TRUE(read.has_value() && read->body.data.has_value()) << size;
    const std::vector<Item>& items = read->body.data->items();
    EXPECT_EQ(items.size(), size);
    EXPECT_LE(items.capacity(), 2 * size + 16) << size;
  }
}

// A read writes its tasks over those of the snapshot dropped before it:
// whatever the tasks it reads over held, members their own text lacks
// included, it answers as the parsed path does.
TEST(SnapshotText, RepliesReadOverTheTasksOfAnotherReadAlike) {
  const Json original = fixture();
  std::mt19937 random(2026);
  Writer writer(random);
  int both = 0;
  int over = 0;
  for (int round = 0; round < 400; ++round) {
    Json before = original;
    Json after = original;
    for (Json* data : {&before, &after}) {
      // Lists long enough to be kept, of tasks drawn at random, some of
      // them without optional members, so that a task is read over another
      // that had them; now and then a damage too.
      Json& tasks = (*data)["tasks"];
      tasks = Json::array();
      for (int i = 0; i < 40; ++i) {
        Json task = original["tasks"][random() % original["tasks"].size()];
        task["id"] = "t" + std::to_string(i);
        tasks.push_back(std::move(task));
      }
      for (Json& task : tasks) {
        for (const char* key : {"ranks", "chain", "flow", "flow_origin",
                                "checklist", "delegation", "scheduled_time",
                                "priority", "closed", "proposed_by"}) {
          if (random() % 3 == 0) task.erase(key);
        }
      }
      if (random() % 4 == 0) {
        testing::damageJson(*data, random, nearMisses());
      }
    }
    const std::string first = writer.write(replyOf(std::move(before)));
    const std::string second = writer.write(replyOf(std::move(after)));
    const Item* storage = nullptr;
    {
      const std::optional<Reply> dropped =
          SnapshotDecoder::readSnapshotReplyText(bytes(first));
      if (dropped.has_value() && dropped->body.data.has_value()) {
        storage = dropped->body.data->items().data();
      }
    }
    const QByteArray line = bytes(second);
    const Outcome slow = outcomeOf(
        [&] { return SnapshotDecoder::decodeSnapshotReplySlowly(line); });
    const std::optional<Reply> fast =
        SnapshotDecoder::readSnapshotReplyText(line);
    if (!fast.has_value()) continue;
    expectSame(Outcome(*fast), slow, second);
    if (storage != nullptr && fast->body.data.has_value()) {
      ++both;
      if (fast->body.data->items().data() == storage) ++over;
    }
    if (HasFailure()) break;
  }
  // Most reads that followed a read wrote over its tasks.
  EXPECT_GT(both, 100);
  EXPECT_GT(over, both / 2) << both;
}

TEST(SnapshotText, DamagedMembersNoReaderTakesAreRefusedAlike) {
  const std::string text = fixture().dump();
  // A member of a project that no field reads, an unknown member of the
  // document and of the reply.
  for (const auto& [from, to] :
       {std::pair{R"("stuck":true)", R"("stuck":true,"extra":null\ )"},
        std::pair{R"("today":)", R"("later":[1x],"today":)"},
        std::pair{R"("tasks":)", R"("odd":{"a":tru},"tasks":)"}}) {
    std::string damaged = replyOf(Json::parse(text)).dump();
    const std::size_t at = damaged.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    damaged.replace(at, std::string_view(from).size(), to);
    EXPECT_FALSE(check(damaged)) << to;
  }
  std::string envelope = replyOf(Json::parse(text)).dump();
  envelope.insert(1, R"("note":nul,)");
  EXPECT_FALSE(check(envelope));
}

TEST(SnapshotText, DamagedRepliesReadAlike) {
  const Json original = fixture();
  std::mt19937 random(20261219);
  Writer writer(random);
  int taken = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Json data = original;
    const int damages = static_cast<int>(random() % 3);
    for (int i = 0; i < damages; ++i) {
      testing::damageJson(data, random, nearMisses());
    }
    std::string text = writer.write(replyOf(std::move(data)));
    if (random() % 2 == 0) damageText(text, random);
    if (check(text)) {
      ++taken;
    } else {
      ++refused;
    }
    if (HasFatalFailure() || HasFailure()) break;
  }
  // Both paths are exercised.
  EXPECT_GT(taken, 300);
  EXPECT_GT(refused, 300);
}

TEST(SnapshotText, EdgesOfTheTwoParsersReadAlike) {
  static constexpr char kWithNul[] = "{\"status\":200,\0\"body\":{}}";
  const std::string data = replyOf(fixture()).dump();
  const std::string body = data.substr(0, data.size() - 1);
  const std::vector<std::string> texts = {
      data + " {}",           // a second document
      data + "\n",            // white space after it
      "\xef\xbb\xbf" + data,  // a byte order mark
      data.substr(0, data.size() / 2),
      body + ",\"status\":201}",         // the later member counts
      body + ",\"status\":2147483648}",  // beyond int
      body + ",\"status\":200.0}",       // integral
      body + ",\"status\":-9223372036854775809}",
      body + ",\"body\":null}",
      body + ",\"body\":{\"data\":null,\"meta\":null,\"error\":{}}}",
      "[" + data + "]",
      "",
      "null",
      std::string(kWithNul, sizeof kWithNul - 1),
  };
  for (const std::string& text : texts) check(text);

  // Members of a task that only a parsed document could hold exactly.
  const std::string task = fixture()["tasks"][0].dump();
  for (const std::string& odd : {
           std::string(R"([{"title":"a","x":-0}])"),
           std::string(R"([{"title":"a","x":1e999}])"),
           std::string(R"([{"title":"a","x":18446744073709551616}])"),
           std::string(R"([{"title":"a","x":-9223372036854775809}])"),
           std::string(R"([{"title":"a","extra":{"x":1},"x":2}])"),
           std::string(R"([{"x":2,"title":"a","extra":{"x":1}}])"),
       }) {
    Json document = fixture();
    document["tasks"] = Json::array({Json::parse(task)});
    document["tasks"][0]["checklist"] = "CHECKLIST";
    std::string text = replyOf(document).dump();
    text.replace(text.find("\"CHECKLIST\""), 11, odd);
    check(text);
  }
  Json document = fixture();
  document["tasks"][0]["child_count"] = 1e300;
  check(replyOf(document).dump());
}

}  // namespace
}  // namespace orvanta::engine
