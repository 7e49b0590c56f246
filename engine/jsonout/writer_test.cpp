/*
 * Tests the JSON writer by comparing its exact output for nesting, scalars, escapes, raw values,
 * parts written apart and answers spilled in pieces. The expected text is spelled out, built with
 * json::EncodeString, or taken from a second Writer that does not spill. The last test damages
 * JSON at random and decodes what the writer made of it, using Same, ValidUTF8 and FiniteNumbers
 * to decide what must hold. Much of this exercises the comma state, which has to stay right across
 * keys, containers, errors and spills.
 */
#include "jsonout/writer.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::jsonout {
namespace {

TEST(WriterTest, NestedContainersAreSeparatedByCommasOnly) {
  Writer w;
  w.BeginObject();
  w.KeyStr("a", "x");
  w.KeyInt("b", -3);
  w.Key("c");
  // The value after a key takes no comma, and opening the array clears the comma state, so its
  // first element gets none either. Closing it restores the state for the object around it.
  w.BeginArray();
  w.Str("");
  w.Null();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(w.String(), R"({"a":"x","b":-3,"c":["",null]})");
  EXPECT_EQ(w.String().size(), 30u);
  EXPECT_TRUE(w.Err().ok());
}

TEST(WriterTest, ScalarForms) {
  Writer w;
  w.BeginArray();
  w.StrOrNull("");
  w.StrOrNull("y");
  w.Bool(true);
  w.Bool(false);
  w.Int(0);
  // The longest integer: 19 digits and a sign make 20 characters, within the writer's 24-byte
  // digit buffer.
  w.Int(INT64_MIN);
  w.Int(INT64_MAX);
  // An empty list still writes its brackets, and the next value is separated from them by a comma.
  w.Strings({});
  w.Strings({"p", "q"});
  w.BeginObject();
  w.KeyNull("n");
  w.KeyBool("t", true);
  w.KeyStrOrNull("e", "");
  w.KeyStrOrNull("s", "v");
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  EXPECT_EQ(w.String(), R"([null,"y",true,false,0,-9223372036854775808,)"
                        R"(9223372036854775807,[],["p","q"],)"
                        R"({"n":null,"t":true,"e":null,"s":"v"},{}])");
}

// Commas depend on an open container. At depth 0 the comma state stays false, so successive values
// are written with nothing between them.
TEST(WriterTest, TopLevelValuesRunTogether) {
  Writer w;
  w.Int(1);
  w.Str("a");
  w.BeginObject();
  w.EndObject();
  EXPECT_EQ(w.String(), R"(1"a"{})");
}

TEST(WriterTest, StringEscapesOnlyQuotesBackslashesAndControls) {
  Writer w;
  w.Str(std::string("\t\"\\\x1b", 4));
  // The slash, U+2028 and DEL stay as they are, although some JSON encoders escape them.
  w.Str("</script> é \u2028 / & \x7f");
  // The explicit length keeps the final NUL in the string; built from the pointer alone, it would
  // end before that byte.
  w.Str(std::string("\x01\x08\n\x0c\r\x1f\0", 7));
  w.Str("\xff\xfe");  // not UTF-8: passed through
  // The newline makes the short path in member() refuse the name, so Key falls back to the
  // encoder. Null then follows the colon without a comma.
  w.Key(std::string("k\n", 2));
  w.Null();
  EXPECT_EQ(w.String(),
            "\"\\t\\\"\\\\\\u001b\""
            "\"</script> é \u2028 / & \x7f\""
            "\"\\u0001\\b\\n\\f\\r\\u001f\\u0000\""
            "\"\xff\xfe\""
            "\"k\\n\":null");
}

TEST(WriterTest, MembersReadTheSameWhateverTheirLength) {
  // Short plain members are put together in one piece, others token by
  // token; both spell them alike, commas included.
  const std::string long_text(200, 'x');
  // Longer than the 96 bytes member() accepts for name and text together, so even a one-byte value
  // takes the token path.
  const std::string long_name(120, 'n');
  struct nameAndText {
    std::string Name;
    std::string Text;
  };
  // The pair of 48-byte texts totals 96, the most member() takes; 48 and 49 make 97 and go token
  // by token.
  std::vector<nameAndText> cases = {
      {"id", "abc"},
      {"id", ""},
      {"title", long_text},
      {long_name, "v"},
      {"k\"q", "v"},
      {"k", "line\nnext \"q\" \\"},
      {std::string(48, 'a'), std::string(48, 'b')},
      {std::string(48, 'a'), std::string(49, 'b')},
      {"\x7f\x20", "caf\xc3\xa9 \x7f"},
  };
  // Texts of every short length, each byte distinct from its neighbours,
  // so that a byte copied to the wrong place shows.
  const std::string letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Name and text total 2 * length + 1 bytes, so lengths from 48 up pass the limit of 96 and the
  // loop covers both paths.
  for (size_t length = 0; length <= 50; ++length) {
    cases.push_back({letters.substr(0, length + 1), letters.substr(0, length)});
    // Sliding windows of the letters give the copy different bytes at the same lengths. At length
    // 50 they end at letter 60 of 62, so neither is cut short.
    cases.push_back({letters.substr(length, 10), letters.substr(10, length)});
  }
  // A byte that needs escaping on either side of each 16-byte block's
  // edge, in the name or in the text.
  for (const size_t length : {1, 15, 16, 17, 31, 32, 33, 47}) {
    for (const char bad : {'"', '\\', '\x1f', '\x01'}) {
      // Bytes 15 and 16 lie on the two sides of a block edge, and length - 1 is the last byte that
      // the check's mask must still include.
      for (const size_t at : {size_t{0}, size_t{15}, size_t{16}, length - 1}) {
        // Short texts lack some of these positions; writing there would go past the string.
        if (at >= length) continue;
        std::string odd(length, 'm');
        odd[at] = bad;
        cases.push_back({odd, "v"});
        cases.push_back({"k", odd});
      }
    }
  }
  for (const auto& c : cases) {
    // The expected spelling comes from the encoder itself, so the short path is held to the same
    // bytes as the token path.
    std::string name;
    json::EncodeString(name, c.Name);
    std::string text;
    json::EncodeString(text, c.Text);
    Writer w;
    w.BeginObject();
    w.KeyStr(c.Name, c.Text);
    w.KeyStrOrNull(c.Name, c.Text);
    w.KeyNull(c.Name);
    w.KeyBool(c.Name, false);
    w.KeyInt(c.Name, -42);
    w.Key(c.Name);
    w.Str(c.Text);
    w.EndObject();
    // For an empty text KeyStrOrNull writes null, while KeyStr and Str still write a pair of
    // quotes.
    const std::string null_or_text = c.Text.empty() ? "null" : text;
    EXPECT_EQ(w.String(), "{" + name + ":" + text + "," + name + ":" +
                              null_or_text + "," + name + ":null," + name +
                              ":false," + name + ":-42," + name + ":" + text +
                              "}")
        << c.Name;
  }
}

TEST(WriterTest, RawValuesAreReencoded) {
  struct Case {
    std::string Raw;
    std::string Want;
  };
  // A repeated key keeps its first place and takes its last value, so b stays ahead of a with the
  // value 3. Numbers with a fraction or an exponent are respelled, as 1e2 becomes 100.0.
  const std::vector<Case> cases = {
      {"", "null"},
      {" [ 1 , 2 ] ", "[1,2]"},
      {"-0", "0"},
      {"-000", "0"},
      {"-12", "-12"},
      {"007", "007"},  // integers are copied as written
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"("\u00e9\/")", "\"é/\""},
      {" true ", "true"},
      {"null", "null"},
      {"1.50", "1.5"},
      {"2.0", "2.0"},
      {"1e2", "100.0"},
      {"1.2345e-7", "0.00000012345"},
      {R"([{"x":[1.0,"\n"]},false])", R"([{"x":[1.0,"\n"]},false])"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Raw(c.Raw);
    EXPECT_EQ(w.String(), c.Want) << c.Raw;
    EXPECT_TRUE(w.Err().ok()) << c.Raw << ": " << w.Err();
  }
}

TEST(WriterTest, RawKeepsItsFirstErrorAndGoesOn) {
  Writer w;
  w.BeginArray();
  // Leaves "[1," in the buffer: the element that overflows stops the encoder, and neither the 2
  // nor the closing bracket is written.
  w.Raw("[1,1e400,2]");
  // Fails too, but the recorded error stays the first one. It adds nothing after its comma, which
  // is why three commas stand in a row before the 7.
  w.Raw("12a");
  w.Int(7);
  w.EndArray();
  EXPECT_EQ(w.Err().message(), R"(Infinity not allowed in JSON at key "")");
  // The part before the failing element stays, and every later value is
  // still separated from the one before.
  EXPECT_EQ(w.String(), "[[1,,,7]");

  // Blanks alone are not the empty string, so they reach the encoder and fail instead of being
  // written as null.
  for (const char* bad : {"   ", "NaN", "+1", "1.2.3", "\"open", "[1,"}) {
    Writer v;
    v.Raw(bad);
    EXPECT_FALSE(v.Err().ok()) << bad;
  }
}

TEST(WriterTest, ValuesWrittenApartJoinTheOpenArray) {
  Writer part;
  part.BeginArray();
  part.Int(2);
  part.Str("b");
  part.EndArray();
  // Drops the outer brackets, leaving 2,"b". This is a view into part's buffer, so part must stay
  // alive and unwritten while it is used.
  const std::string_view inner =
      part.Bytes().substr(1, part.Bytes().size() - 2);
  Writer w;
  w.BeginArray();
  w.Int(1);
  // Adds one comma ahead of the whole run; the comma between 2 and "b" was written by the other
  // writer.
  w.Values(inner, 2);
  // A count of 0 returns before the comma is written; otherwise the null after it would follow two
  // commas.
  w.Values("", 0);
  w.Null();
  w.EndArray();
  EXPECT_EQ(w.String(), R"([1,2,"b",null])");
  Writer first;
  first.BeginArray();
  first.Values(inner, 2);
  first.EndArray();
  EXPECT_EQ(first.String(), R"([2,"b"])");
}

TEST(WriterTest, MembersWrittenApartJoinTheOpenObject) {
  Writer part;
  part.BeginObject();
  part.KeyInt("b", 2);
  part.KeyStr("c", "x");
  part.EndObject();
  const std::string_view inner =
      part.Bytes().substr(1, part.Bytes().size() - 2);
  Writer w;
  w.BeginArray();
  w.BeginObject();
  w.Members(inner);
  // Empty members leave the comma state alone, so the null member after them still gets exactly
  // one comma.
  w.Members("");
  w.KeyNull("d");
  // The text is copied without looking at names, so b and c appear twice in the same object.
  w.Members(inner);
  w.EndObject();
  w.BeginObject();
  w.KeyBool("a", true);
  w.Members(inner);
  w.EndObject();
  w.BeginObject();
  // Here nothing has been written in the object yet, and an empty run must not make the first real
  // member start with a comma.
  w.Members("");
  w.KeyInt("e", 5);
  w.EndObject();
  w.EndArray();
  EXPECT_EQ(w.String(), R"([{"b":2,"c":"x","d":null,"b":2,"c":"x"},)"
                        R"({"a":true,"b":2,"c":"x"},{"e":5}])");
}

TEST(WriterTest, AValueWrittenApartKeepsItsPlaceAndError) {
  Writer sound;
  sound.BeginObject();
  sound.KeyInt("n", 1);
  sound.EndObject();
  Writer failed;
  // Records an error in this writer, which Written later passes on to a writer that has none of
  // its own.
  failed.Raw("1e400");
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.Written(sound);
  w.Key("b");
  w.Written(sound);
  w.EndObject();
  EXPECT_EQ(w.String(), R"({"a":{"n":1},"b":{"n":1}})");
  EXPECT_TRUE(w.Err().ok());
  // The same writer goes on at depth 0 after a finished object; its output was compared above, and
  // from here the error is what counts.
  w.BeginArray();
  w.Written(failed);
  w.EndArray();
  EXPECT_EQ(w.Err(), failed.Err());
  EXPECT_FALSE(w.Err().ok());
}

TEST(WriterTest, TakeHandsTheBufferOver) {
  Writer w;
  w.BeginObject();
  w.KeyInt("n", 1);
  w.EndObject();
  EXPECT_EQ(w.Bytes(), R"({"n":1})");
  // Moves the string out of the writer, so the result no longer depends on w.
  std::string out = w.Take();
  EXPECT_EQ(out, R"({"n":1})");
}

// Takes the pieces of an answer; the one numbered `fail_at` fails.
class recordingSpill final : public Spill {
 public:
  explicit recordingSpill(int fail_at = -1) : failAt_(fail_at) {}
  absl::Status Take(std::string_view piece) override {
    // The number of pieces kept is the index of this call, so fail_at 2 accepts two pieces and
    // refuses the third. A refusal adds no piece, so a later call would be refused and counted as
    // well. The default -1 matches no size.
    if (static_cast<int>(Pieces.size()) == failAt_) {
      ++Refused;
      return absl::UnavailableError("broken pipe");
    }
    // Keeps a copy, because the writer clears and reuses its buffer once the piece is accepted.
    Pieces.emplace_back(piece);
    return absl::OkStatus();
  }
  std::vector<std::string> Pieces;
  int Refused = 0;

 private:
  int failAt_;
};

// The answer of `count` objects, MaySpill between them, with a value Raw
// refuses as object `bad` (-1: none).
void writeObjects(Writer& w, int count, int bad) {
  w.BeginObject();
  w.Key("tasks");
  w.BeginArray();
  for (int i = 0; i < count; ++i) {
    w.BeginObject();
    w.KeyInt("n", i);
    // The quotes need escaping, so this member takes the token path while the number before it
    // takes the short one.
    w.KeyStr("title", "task " + std::to_string(i) + " with \"quotes\"");
    w.Key("flow");
    w.Raw(i == bad ? "1e400" : "{\"a\":[1,2]}");
    w.EndObject();
    // Called between finished objects. The comma state lives in the writer and not in the buffer,
    // so after a spill the next piece starts with the comma that is due.
    w.MaySpill();
  }
  w.EndArray();
  // Written after the last MaySpill, so this tail stays in the buffer for the caller to take.
  w.KeyStr("after", "the list");
  w.EndObject();
}

TEST(WriterTest, SpilledPiecesAndTheRestAreTheWholeAnswer) {
  Writer whole;
  writeObjects(whole, 40, -1);
  // The same answer written without a spill, against which the joined pieces are compared.
  const std::string want = whole.Take();

  struct Case {
    std::string Name;
    size_t AtLeast;
    int FailAt;  // the Take that fails; -1: none
    int Bad;     // the object Raw refuses; -1: none
    bool Spilled;
  };
  // Spilled is false when the first piece fails, since bytes are counted after a successful Take.
  // With a refused value at object 20, the pieces handed over before it still count.
  for (const Case& c : std::vector<Case>{
           {"pieces of at least 100 bytes", 100, -1, -1, true},
           {"one byte: a piece per object", 1, -1, -1, true},
           {"more than the answer: never", 1 << 20, -1, -1, false},
           {"the third piece fails", 100, 2, -1, true},
           {"the first piece fails", 100, 0, -1, false},
           {"a refused value ends the pieces", 100, -1, 20, true},
       }) {
    SCOPED_TRACE(c.Name);
    recordingSpill spill(c.FailAt);
    Writer w;
    w.SpillTo(&spill, c.AtLeast);
    writeObjects(w, 40, c.Bad);
    EXPECT_EQ(w.Spilled(), c.Spilled);
    EXPECT_EQ(w.Err().ok(), c.FailAt < 0 && c.Bad < 0);
    std::string joined;
    for (const std::string& piece : spill.Pieces) {
      // MaySpill waits for the threshold, so a smaller piece would mean that it spilled too early.
      EXPECT_GE(piece.size(), c.AtLeast);
      joined += piece;
    }
    // Size adds the spilled bytes to those still held, so it must match the two parts counted
    // separately.
    EXPECT_EQ(w.Size(), joined.size() + w.Bytes().size());
    // After an error nothing more is handed over.
    EXPECT_LE(spill.Refused, 1);
    if (c.FailAt >= 0) {
      // The index of the failing call equals the number of pieces accepted before it.
      EXPECT_EQ(spill.Pieces.size(), static_cast<size_t>(c.FailAt));
      EXPECT_EQ(w.Err().message(), "broken pipe");
    }
    if (c.Bad >= 0) {
      // Object 21 follows the refused value in object 20. The recorded error stops further spills,
      // so it may appear in the buffer but not in a piece.
      EXPECT_EQ(joined.find("{\"n\":" + std::to_string(c.Bad + 1) + ","),
                std::string::npos);
    }
    // Nothing written is lost: what was not handed over stays.
    joined += w.Take();
    // A refused value leaves its object incomplete, so such an answer is not compared with the
    // sound one.
    if (c.Bad < 0) {
      EXPECT_EQ(joined, want);
    }
  }

  // Without a spill, MaySpill keeps everything.
  Writer kept;
  writeObjects(kept, 40, -1);
  EXPECT_FALSE(kept.Spilled());
  EXPECT_EQ(kept.Size(), want.size());
}

// Structural equality of two decoded values, numbers by their double.
bool Same(const json::Decoded& a, const json::Decoded& b) {
  using Kind = json::ValueKind;
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.Boolean == b.Boolean;
    case Kind::kNumber:
      // -0 and 0 are equal as doubles, which is needed because Raw writes -0 as 0.
      return a.Number == b.Number;
    case Kind::kString:
      return a.Text == b.Text;
    case Kind::kList:
      if (a.List.size() != b.List.size()) return false;
      for (size_t i = 0; i < a.List.size(); ++i) {
        if (!Same(a.List[i], b.List[i])) return false;
      }
      return true;
    case Kind::kMap:
      if (a.Map.size() != b.Map.size()) return false;
      for (size_t i = 0; i < a.Map.size(); ++i) {
        // Members are compared by position, so a change in their order counts as a difference.
        if (a.Map[i].Key != b.Map[i].Key) return false;
        if (!Same(a.Map[i].Value, b.Map[i].Value)) return false;
      }
      return true;
  }
  return false;
}

// A decoder written apart from the library's own: it takes the length from the lead byte, builds
// the code point and then checks its range. The tests use it to tell which damaged texts can be
// held to a strict round trip.
bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80                ? 1
               : c >= 0xC2 && c < 0xE0 ? 2
               : c >= 0xE0 && c < 0xF0 ? 3
               : c >= 0xF0 && c < 0xF5 ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Strips the length bits from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: ED A0 80 decodes to 0xD800 and
    // fails. Two-byte overlongs are already out, as lead bytes start at C2.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

// Searches nested lists and maps for a number that is infinite or NaN. JSON has no spelling for
// these, so the random test does not blame Raw for refusing them.
bool FiniteNumbers(const json::Decoded& d) {
  using Kind = json::ValueKind;
  if (d.Kind == Kind::kNumber) return std::isfinite(d.Number);
  for (const auto& e : d.List) {
    if (!FiniteNumbers(e)) return false;
  }
  for (const auto& m : d.Map) {
    if (!FiniteNumbers(m.Value)) return false;
  }
  return true;
}

// Damaged JSON from outside: whatever Raw accepts comes out as well-formed
// JSON of the same value, and text that is well-formed with finite numbers
// is always accepted.
TEST(WriterTest, RandomDamagedRawInput) {
  const std::vector<std::string> seeds = {
      R"({"title":"Buy milk","tags":["a","@home"],"n":-0,"x":1.5e3})",
      R"([1,2.25,-3e-5,"\u00e9\ud83d\ude00\n",{"a":{"b":[null,true]}}])",
      R"("plain text with \"quotes\" and \\ slashes")",
      R"({"checklist":[{"text":"one","done":false}],"a":1,"a":2})",
      "123456789012345678901234567890",
      "[[[[[[[[[[]]]]]]]]]]",
      "{\"k\xc3\xa9y\":\"v\xe2\x82\xac\"}",
  };
  // Differs from run to run; the trace prints it, so a failing run can be repeated by putting its
  // seed here.
  const uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto pick = [&](size_t n) {
    // n must be at least 1, as n - 1 would wrap around at 0. Callers therefore add 1 to a size or
    // test for an empty string first.
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string raw = seeds[pick(seeds.size())];
    const int damages = 1 + static_cast<int>(pick(3));
    for (int d = 0; d < damages; ++d) {
      switch (pick(7)) {
        case 0:  // cut
          // The added 1 makes the full length possible as well as 0, so a cut can leave the text
          // whole or empty.
          raw.resize(pick(raw.size() + 1));
          break;
        case 1:  // flip a byte
          if (!raw.empty()) raw[pick(raw.size())] ^= 1 << pick(8);
          break;
        case 2:  // insert any byte, NUL and high bytes included
          raw.insert(raw.begin() + pick(raw.size() + 1),
                     static_cast<char>(pick(256)));
          break;
        case 3:  // deep nesting
          // The two counts are drawn separately, up to 2999 each, so the brackets seldom balance.
          raw =
              std::string(pick(3000), '[') + raw + std::string(pick(3000), ']');
          break;
        case 4:  // huge and odd numbers
          // pick(8) matches the eight entries of the list; adding an entry means changing both.
          raw.insert(pick(raw.size() + 1),
                     std::vector<std::string>{"1e400", "-1e-400", "9e999999",
                                              "-", "0.", ".5", "1e",
                                              "99999999999999999999"}[pick(8)]);
          break;
        case 5:  // repeat a piece
          if (!raw.empty()) {
            const size_t at = pick(raw.size());
            // substr makes a copy first, so the string is not inserted from its own moving
            // storage.
            raw.insert(at, raw.substr(at, pick(raw.size() - at + 1)));
          }
          break;
        default:  // white space around
          raw = std::string(pick(3), ' ') + raw + std::string(pick(3), '\n');
          break;
      }
    }
    // A short member of damaged bytes is spelled as its texts encoded one
    // by one would be.
    const std::string part =
        raw.substr(0, pick(std::min<size_t>(raw.size(), 60) + 1));
    // The part has 0 to 60 bytes and serves as both name and text. Together they reach 120, so
    // both sides of the 96-byte limit come up. The cut may split a character.
    std::string encoded;
    json::EncodeString(encoded, part);
    Writer member;
    member.BeginObject();
    member.KeyStr(part, part);
    member.KeyNull(part);
    member.EndObject();
    EXPECT_EQ(member.String(),
              "{" + encoded + ":" + encoded + "," + encoded + ":null}");

    // Any bytes make a string that reads back as themselves.
    Writer text;
    text.Str(raw);
    // Text that is not UTF-8 is written but not compared after decoding.
    if (ValidUTF8(raw)) {
      const absl::StatusOr<json::Decoded> back = json::Decode(text.String());
      ASSERT_TRUE(back.ok()) << text.String();
      EXPECT_EQ(back->Text, raw);
    }

    Writer w;
    w.Raw(raw);
    // A cut can leave nothing, and Raw then writes null. There is no input value to compare that
    // with, so the round ends here.
    if (raw.empty()) {
      EXPECT_EQ(w.String(), "null");
      continue;
    }
    // Raw trusts its input to be JSON text (literals and integers are
    // copied as written), so only well-formed input is held to its value.
    const absl::StatusOr<json::Decoded> in = json::Decode(raw);
    // Input that Decode refuses is held to nothing further, whatever Raw did with it.
    if (in.ok() && w.Err().ok()) {
      const absl::StatusOr<json::Decoded> out = json::Decode(w.String());
      ASSERT_TRUE(out.ok())
          << "accepted " << raw << " and wrote " << w.String();
      // Strings are re-encoded by the library's string decoder, which mends
      // what is not UTF-8; the generic decoder keeps such bytes.
      if (in.ok() && ValidUTF8(raw)) {
        // Compares values and not text, since Raw may respell numbers, escapes and white space.
        EXPECT_TRUE(Same(*in, *out)) << raw << " -> " << w.String();
      }
    } else if (in.ok() && FiniteNumbers(*in)) {
      // Reached when Decode accepts the input with finite numbers but Raw recorded an error.
      ADD_FAILURE() << "refused well-formed " << raw << ": " << w.Err();
    }
  }
}

}  // namespace
}  // namespace zorvil::jsonout
