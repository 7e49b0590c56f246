// Damaged engine answers about imports: each ends in a value or a failure,
// never a crash, a hang or an error of another kind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imports/import_engine.h"
#include "imports/import_fixtures.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;

// Replaces, removes or inserts a few bytes, or cuts the text short.
std::string damagedBytes(std::string text, std::mt19937& random) {
  // One to four edits; a fixed count would test less varied damage.
  const int edits = 1 + static_cast<int>(random() % 4);
  // The emptiness test matters because a cut at position 0 leaves no text, and the modulo below
  // would then divide by zero.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        text[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        // Up to eight bytes go, fewer near the end, since std::string::erase stops at the end of
        // the text.
        text.erase(at, 1 + random() % 8);
        break;
      case 2:
        // The literal has eleven characters before its terminating null, so the index runs from 0
        // to 10. Changing the literal means changing the 11 as well.
        text.insert(at, 1, "{}[]\",:0tn\\"[random() % 11]);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

// Every object and list inside `value`, depth first.
void collect(json& value, std::vector<json*>& out) {
  // The value itself is listed before its elements, scalars included, so the first pointer is the
  // whole document. The pointers lead into the tree and hold as long as its containers are not
  // changed.
  out.push_back(&value);
  if (value.is_object() || value.is_array()) {
    for (auto& element : value) collect(element, out);
  }
}

// Drops a member or gives a value another kind, somewhere in the document.
json damagedStructure(json document, std::mt19937& random) {
  std::vector<json*> values;
  collect(document, values);
  // One change is made after collecting, so no stale pointer is used. For {"a":[1]} there are
  // three candidates: the object, the list and the 1.
  json& target = *values[random() % values.size()];
  const json replacements[] = {nullptr,        7,
                               -1.5,           "x",
                               true,           json::array(),
                               json::object(), json::array({1, "a"})};
  if (target.is_object() && !target.empty() && random() % 2 == 0) {
    auto it = target.begin();
    std::advance(it, static_cast<long>(random() % target.size()));
    target.erase(it);
  } else {
    // Scalars, lists and empty objects come here, as do about half of the other objects. When the
    // root is picked, the whole document becomes the replacement.
    target = replacements[random() % std::size(replacements)];
  }
  return document;
}

QByteArray bytes(const std::string& s) { return QByteArray::fromStdString(s); }

template <typename Read>
void expectValueOrFailure(const std::string& reply, Read read,
                          bool statusKept) {
  try {
    (void)read(bytes(reply));
  } catch (const ImportFailure& failure) {
    // With the status left at 200, the reply can't be sorted as stale, busy or refused, so an
    // undecodable document has to end as Failed. Where the damage may reach the status, another
    // case is legitimate.
    if (statusKept) {
      EXPECT_TRUE(
          std::holds_alternative<ImportFailure::Failed>(failure.value()))
          << reply;
    }
  } catch (const std::exception& e) {
    // The reply goes into the message, so that the failing input can be copied into a test of its
    // own.
    ADD_FAILURE() << "threw " << e.what() << " for " << reply;
  }
}

TEST(ImportAnswersDamaged, EndInAValueOrAFailure) {
  const json proposal = fixtures::largeProposal(12);
  json result = fixtures::result();
  // One entry in each list gives the structural damage members of created and filled items to hit.
  result["created"] = {{{"ref", "a"},
                        {"id", "t1"},
                        {"kind", "task"},
                        {"parent_id", nullptr},
                        {"parent_ref", nullptr},
                        {"carried", false},
                        {"detached", false}}};
  result["filled"] = {{{"ref", "b"},
                       {"id", "t2"},
                       {"kind", "task"},
                       {"sets", {"tags"}},
                       {"kept", json::array()}}};
  const json meta = {{"capabilities", {{"import", true}}},
                     {"date_order", "mdy"}};
  const auto readPreview = [](const QByteArray& r) {
    return readPreviewReply(r);
  };
  const auto readApply = [](const QByteArray& r) { return readApplyReply(r); };

  // The fixed seed gives the same damage on every run, so a failing reply comes back. Adding or
  // reordering calls that draw from it changes all later replies.
  std::mt19937 random(20261219);
  // Each round reads seven damaged replies, 4200 in all.
  for (int round = 0; round < 600; ++round) {
    const std::string preview = fixtures::reply(200, proposal);
    const std::string apply = fixtures::reply(200, result);
    const std::string facts = fixtures::reply(200, meta);
    expectValueOrFailure(damagedBytes(preview, random), readPreview, false);
    // The facts reads beside these are called bare: they have no failure to report, so an
    // exception from one ends the test as failed.
    expectValueOrFailure(damagedBytes(apply, random), readApply, false);
    (void)readFactsReply(bytes(damagedBytes(facts, random)));

    expectValueOrFailure(
        fixtures::reply(200, damagedStructure(proposal, random)), readPreview,
        true);
    expectValueOrFailure(fixtures::reply(200, damagedStructure(result, random)),
                         readApply, true);
    (void)readFactsReply(
        bytes(fixtures::reply(200, damagedStructure(meta, random))));
    // The envelope itself damaged.
    const json envelope = json::parse(preview);
    // The status is within reach here, so the kind of failure is left open.
    expectValueOrFailure(damagedStructure(envelope, random).dump(), readPreview,
                         false);
  }
}

}  // namespace
}  // namespace orvanta::imports
