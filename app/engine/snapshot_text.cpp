// The snapshot reply decoded straight from its text with simdjson On-Demand.
//
// The fast path accepts only what the nlohmann decoder accepts and gives the
// same values; whatever it cannot read as the strict decoder would (a
// malformed document, a missing or wrong member, a number simdjson will not
// take) sends the text to the nlohmann decoder, which gives the exact error
// or, where only simdjson balked, the result.
#include <simdjson.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/boxed.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "engine/fields.h"
#include "engine/packet.h"
#include "engine/snapshot.h"
#include "engine/snapshot_reader.h"
#include "engine/task_storage.h"

namespace orvanta::engine {
namespace {

namespace od = simdjson::ondemand;
using Text = std::string;
using Texts = std::vector<std::string>;

// What a result holds, used where it holds it: copying a value or a field
// out of its result is a wide load over the narrow stores just made, which
// stalls once per member. Null for an error.
template <typename T>
T* held(simdjson::simdjson_result<T>& result) {
  if (result.error() != simdjson::SUCCESS) return nullptr;
  T&& value = std::move(result).value_unsafe();
  return &value;
}

// Every reader answers false where the strict decoder would not take the
// value the same way; nothing is thrown.
bool read(od::value& value, std::string& out);
bool read(od::value& value, bool& out);
bool read(od::value& value, std::int64_t& out);
bool read(od::value& value, ChecklistItem& out);
template <typename T>
bool read(od::value& value, std::optional<T>& out);
template <typename T>
bool read(od::value& value, core::Boxed<T>& out);
template <typename T>
bool read(od::value& value, std::vector<T>& out);
template <typename T>
bool read(od::value& value, std::map<std::string, T>& out);
template <core::HasJsonFields T>
bool read(od::value& value, T& out);

// Whether `text`, which lies in a padded reply, holds a backslash. Most
// texts are short: they are read as two words, past their end if need be,
// where a call to search them would cost more than the search.
bool holdsBackslash(std::string_view text) {
  if (text.size() > 16) return text.find('\\') != std::string_view::npos;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::uint64_t words[2] = {};
  std::memcpy(words, text.data(), sizeof words);
  std::uint64_t found = 0;
  for (std::size_t at = 0; at < 2; ++at) {
    // A byte of the word equal to a backslash becomes zero, and its high
    // bit is set; a borrow only marks bytes above a zero one.
    const std::uint64_t x = words[at] ^ (kOnes * '\\');
    std::uint64_t zero = (x - kOnes) & ~x & kHigh;
    const std::size_t bytes =
        text.size() > 8 * at ? std::min<std::size_t>(text.size() - 8 * at, 8)
                             : 0;
    if (bytes < 8) zero &= (std::uint64_t{1} << (8 * bytes)) - 1;
    found |= zero;
  }
  return found != 0;
}

bool read(od::value& value, std::string& out) {
  // Most texts hold no escape: they are taken as written, without a copy
  // through simdjson's own buffer first. The token runs to the next one,
  // so its closing quote is its last byte unless blanks follow.
  const std::string_view token = value.raw_json_token();
  if (const std::size_t close =
          token.ends_with('"') ? token.size() - 1 : token.rfind('"');
      token.starts_with('"') && close > 0 && close != std::string_view::npos) {
    const std::string_view text = token.substr(1, close - 1);
    if (!holdsBackslash(text)) {
      od::raw_json_string raw;
      if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) {
        return false;
      }
      out.assign(text);
      return true;
    }
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  out.assign(text);
  return true;
}

bool read(od::value& value, bool& out) {
  return value.get_bool().get(out) == simdjson::SUCCESS;
}

// As JsonDecoder<std::int64_t>: an integer in range, or a number with an
// integral value in range.
bool read(od::value& value, std::int64_t& out) {
  od::number number;
  if (value.get_number().get(number) != simdjson::SUCCESS) return false;
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      out = number.get_int64();
      return true;
    case od::number_type::unsigned_integer:
      return false;  // above the int64 range
    case od::number_type::floating_point_number: {
      const double d = number.get_double();
      if (std::trunc(d) == d && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        out = static_cast<std::int64_t>(d);
        return true;
      }
      return false;
    }
  }
  return false;
}

// A value that may be null, into an optional or a box.
template <typename Holder>
bool readNullable(od::value& value, Holder& out) {
  bool isNull = false;
  if (value.is_null().get(isNull) != simdjson::SUCCESS) return false;
  if (isNull) {
    out.reset();
    return true;
  }
  // Read in place: a failed read fails the whole reply. A value that a
  // task of a dropped snapshot held is read over, keeping its storage.
  if (out.has_value()) return read(value, *out);
  return read(value, out.emplace());
}

template <typename T>
bool read(od::value& value, std::optional<T>& out) {
  return readNullable(value, out);
}

template <typename T>
bool read(od::value& value, core::Boxed<T>& out) {
  return readNullable(value, out);
}

// From this size on, glibc maps every allocation afresh and unmaps it when
// freed, so each read of a list this large faults in every page of it
// again; large pages take most of those faults away.
constexpr std::size_t kLargePagesFrom = std::size_t{32} << 20;

void adviseLargePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kLargePage - 1);
  if (end <= begin) return;
  // Only advice: without it the pages are small, as before.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The element at `at` to read over: one the list holds, which keeps its
// storage, or a new one.
template <typename T>
T& elementAt(std::vector<T>& out, std::size_t at) {
  return at < out.size() ? out[at] : out.emplace_back();
}

// Every element of `array` into `out`, each read where its result holds
// it, over the elements `out` holds; those left over are dropped.
template <typename T>
bool readElements(od::array& array, std::vector<T>& out) {
  std::size_t at = 0;
  for (auto element : array) {
    od::value* const v = held(element);
    if (v == nullptr || !read(*v, elementAt(out, at++))) return false;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  return true;
}

// A list of tasks is read faster than memory brings it: the text of the
// tasks after this one and the room the next one is written into are asked
// for while this one is read.
constexpr std::size_t kTaskTextAhead = 1024;
constexpr std::size_t kTaskTextSpan = 1024;

template <>
bool readElements(od::array& array, std::vector<Item>& out) {
  std::size_t at = 0;
  for (auto element : array) {
    od::value* const v = held(element);
    if (v == nullptr) return false;
    const char* const text = v->raw_json_token().data();
    for (std::size_t at = 0; at < kTaskTextSpan; at += 64) {
      __builtin_prefetch(text + kTaskTextAhead + at);
    }
    if (at + 1 < out.capacity()) {
      const char* const next =
          reinterpret_cast<const char*>(out.data() + at + 1);
      for (std::size_t line = 0; line < sizeof(Item); line += 64) {
        __builtin_prefetch(next + line, 1);
      }
    }
    if (!read(*v, elementAt(out, at++))) return false;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  return true;
}

template <typename T>
bool read(od::value& value, std::vector<T>& out) {
  auto arrayResult = value.get_array();
  od::array* const arrayAt = held(arrayResult);
  if (arrayAt == nullptr) return false;
  od::array& array = *arrayAt;
  // Counting first spares moving the elements, and texts their
  // allocations, as the list grows.
  std::size_t count = 0;
  if (array.count_elements().get(count) != simdjson::SUCCESS) return false;
  out.reserve(count);
  if (count * sizeof(T) >= kLargePagesFrom) {
    adviseLargePages(out.data(), count * sizeof(T));
  }
  return readElements(array, out);
}

// A list of tasks, sized by the last read of the same list: the app reads the
// library again after every change, and counting first walks every token of the
// list twice. Without a last read it is counted.
bool readTasks(od::value& value, std::vector<Item>& out,
               std::size_t& lastCount) {
  // A list that outgrows its room moves its tasks, never copies them.
  static_assert(std::is_nothrow_move_constructible_v<Item>);
  if (lastCount == 0) {
    if (!read(value, out)) return false;
    lastCount = out.size();
    return true;
  }
  auto arrayResult = value.get_array();
  od::array* const arrayAt = held(arrayResult);
  if (arrayAt == nullptr) return false;
  od::array& array = *arrayAt;
  const std::size_t room = lastCount + lastCount / 16 + 16;
  out = takeTaskStorage(room);
  if (room * sizeof(Item) >= kLargePagesFrom) {
    adviseLargePages(out.data(), room * sizeof(Item));
  }
  if (!readElements(array, out)) return false;
  // A library much smaller than the last one keeps no room for the last.
  if (out.size() < room / 2) out.shrink_to_fit();
  lastCount = out.size();
  return true;
}

// A member's key. Keys hold no escapes but in damaged or odd replies, so
// they are compared as written and only unescaped when they must be; the
// text was checked whole before, so the closing quote is there.
bool keyOf(od::field& field, std::string_view& key) {
  const char* begin = field.key().raw();
  const char* end = begin;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    key = std::string_view(begin, static_cast<std::size_t>(end - begin));
    return true;
  }
  return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

// The next member's field where its result holds it, and its key; null
// when either cannot be read.
od::field* fieldOf(simdjson::simdjson_result<od::field>& member,
                   std::string_view& key) {
  od::field* field = held(member);
  return field != nullptr && keyOf(*field, key) ? field : nullptr;
}

// Keys as they are; of two equal keys the later wins, as in a parsed
// document.
template <typename T>
bool read(od::value& value, std::map<std::string, T>& out) {
  auto objectResult = value.get_object();
  od::object* const objectAt = held(objectResult);
  if (objectAt == nullptr) return false;
  od::object& object = *objectAt;
  out.clear();
  for (auto member : object) {
    std::string_view key;
    od::field* const fieldAt = fieldOf(member, key);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    T decoded{};
    if (!read(field.value(), decoded)) return false;
    out.insert_or_assign(std::string(key), std::move(decoded));
  }
  return true;
}

// The fields of T whose members are required, as bits by table index.
template <typename T>
constexpr std::uint64_t requiredMask() {
  static_assert(core::kJsonFieldCount<T> <= 64);
  std::uint64_t mask = 0;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        ((mask |=
          core::kIsOptional<typename std::decay_t<decltype(field)>::Type>
              ? 0
              : std::uint64_t{1} << index,
          ++index),
         ...);
      },
      core::kJsonFields<T>);
  return mask;
}

// The fields of T whose members are optional, as bits by table index.
template <typename T>
constexpr std::uint64_t optionalMask() {
  constexpr std::size_t kCount = core::kJsonFieldCount<T>;
  const std::uint64_t all =
      kCount == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kCount) - 1;
  return all & ~requiredMask<T>();
}

template <typename T, std::size_t I>
void emptyField(T& out) {
  using Member =
      std::decay_t<decltype(out.*std::get<I>(core::kJsonFields<T>).member)>;
  if constexpr (core::kIsOptional<Member>) {
    (out.*std::get<I>(core::kJsonFields<T>).member).reset();
  }
}

// The emptier of each field of T, by table index; required fields are
// never left unseen by a read that succeeds.
template <typename T>
inline constexpr auto kFieldEmptiers = [
]<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<void (*)(T&), sizeof...(I)>{&emptyField<T, I>...};
}
(std::make_index_sequence<core::kJsonFieldCount<T>>());

template <typename T, std::size_t I>
bool readField(od::value& value, T& out) {
  return read(value, out.*std::get<I>(core::kJsonFields<T>).member);
}

// The reader of each field of T, by table index.
template <typename T>
inline constexpr auto kFieldReaders = [
]<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool (*)(od::value&, T&), sizeof...(I)>{
      &readField<T, I>...};
}
(std::make_index_sequence<core::kJsonFieldCount<T>>());

// Walks a value that no reader takes, checking every atom on the way:
// On-Demand passes over a skipped value without looking at it, and the
// parsed path refuses a damaged one (a stray backslash after null, "1x").
bool skipChecked(od::value& value) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto element : array) {
        od::value v;
        if (std::move(element).get(v) != simdjson::SUCCESS || !skipChecked(v)) {
          return false;
        }
      }
      return true;
    }
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto member : object) {
        std::string_view key;
        od::field* const field = fieldOf(member, key);
        if (field == nullptr || !skipChecked(field->value())) return false;
      }
      return true;
    }
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool isNull = false;
      return value.is_null().get(isNull) == simdjson::SUCCESS && isNull;
    }
  }
  return false;
}

// A table key and its closing quote, padded with zeros to whole words, so
// that a key of the text is compared with it a word at a time; the masks
// hold the bytes that count.
struct QuotedKey {
  std::array<std::uint64_t, 4> words{};
  std::array<std::uint64_t, 4> masks{};
  std::size_t size = 0;  // with the quote
};

template <typename T>
constexpr auto quotedKeys() {
  std::array<QuotedKey, core::kJsonFieldCount<T>> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view key = core::kJsonKeys<T>[i];
    keys[i].size = key.size() + 1;
    for (std::size_t at = 0; at < keys[i].size && at < 32; ++at) {
      const auto byte = static_cast<std::uint64_t>(
          at < key.size() ? static_cast<unsigned char>(key[at]) : '"');
      keys[i].words[at / 8] |= byte << (8 * (at % 8));
      keys[i].masks[at / 8] |= std::uint64_t{0xff} << (8 * (at % 8));
    }
  }
  return keys;
}

template <typename T>
constexpr bool keysFitWords() {
  for (const QuotedKey& key : quotedKeys<T>()) {
    if (key.size > 8 * key.words.size()) return false;
  }
  return true;
}

template <typename T>
inline constexpr auto kQuotedKeys = quotedKeys<T>();

// Whether the key whose text starts at `raw` is `key`. The text is padded
// past the words of the longest key, so they can all be read; a quote right
// after the key's bytes ends it, as an escaped one would follow a backslash,
// which no table key holds.
[[gnu::always_inline]] inline bool rawKeyIs(const char* raw,
                                            const QuotedKey& key) {
  static_assert(std::endian::native == std::endian::little);
  // Every word is read and masked: keys of many lengths follow each other,
  // and a loop by the key's length would branch differently for each.
  std::uint64_t differ = 0;
  for (std::size_t at = 0; at < key.words.size(); ++at) {
    std::uint64_t word = 0;
    std::memcpy(&word, raw + 8 * at, 8);
    differ |= (word ^ key.words[at]) & key.masks[at];
  }
  return differ == 0;
}

// Per record type and thread, the field that followed each field in the
// last record read: a writer gives every record of a type its members in
// one order, so most keys are confirmed by one comparison in place, and a
// member that only some records have costs a lookup where it is, not at
// every member after it. Slots are by the previous member: 0 before the
// first, index + 1 after a field, count + 1 after a member no field reads;
// values are index + 1, 0 for none.
template <typename T>
thread_local std::array<std::uint8_t, core::kJsonFieldCount<T> + 2> nextField{};

// A record by its key table: members it does not name are skipped, as the
// strict decoder ignores them.

template <core::HasJsonFields T>
bool read(od::value& value, T& out) {
  constexpr std::size_t kCount = core::kJsonFieldCount<T>;
  static_assert(kCount < 254 && keysFitWords<T>());
  static_assert(sizeof(QuotedKey::words) <= simdjson::SIMDJSON_PADDING);
  auto objectResult = value.get_object();
  od::object* const objectAt = held(objectResult);
  if (objectAt == nullptr) return false;
  od::object& object = *objectAt;
  auto& next = nextField<T>;
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  std::size_t previous = 0;
  for (auto member : object) {
    od::field* const fieldAt = held(member);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    const std::uint8_t expected = next[previous];
    std::size_t index = kCount;
    if (expected != 0 &&
        rawKeyIs(field.key().raw(), kQuotedKeys<T>[expected - 1])) {
      index = expected - 1;
    } else {
      std::string_view key;
      if (!keyOf(field, key)) return false;
      index = core::jsonFieldIndex<T>(key, hint);
      next[previous] =
          index == kCount ? 0 : static_cast<std::uint8_t>(index + 1);
    }
    previous = index + 1;
    if (index == kCount) {
      if (!skipChecked(field.value())) return false;
      continue;
    }
    hint = index + 1;
    seen |= std::uint64_t{1} << index;
    if (!kFieldReaders<T>[index](field.value(), out)) return false;
  }
  constexpr std::uint64_t kRequired = requiredMask<T>();
  if ((seen & kRequired) != kRequired) return false;
  // A record read over one a dropped snapshot held keeps none of its
  // members: every member the text lacks is optional, and emptied.
  for (std::uint64_t unseen = ~seen & optionalMask<T>(); unseen != 0;
       unseen &= unseen - 1) {
    kFieldEmptiers<T>[static_cast<std::size_t>(std::countr_zero(unseen))](out);
  }
  return true;
}

bool toDocument(od::value& value, nlohmann::json& out);

// An object's members as a parsed document holds them: of two equal keys,
// the later.
bool toDocument(od::object& object, nlohmann::json& out) {
  out = nlohmann::json::object();
  for (auto member : object) {
    std::string_view key;
    od::field* const fieldAt = fieldOf(member, key);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    nlohmann::json decoded;
    if (!toDocument(field.value(), decoded)) return false;
    out[std::string(key)] = std::move(decoded);
  }
  return true;
}

// Any value as a parsed document holds it: positive integers unsigned,
// negative ones signed, the rest as doubles.
bool toDocument(od::value& value, nlohmann::json& out) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      out = nlohmann::json::array();
      for (auto element : array) {
        od::value v;
        if (std::move(element).get(v) != simdjson::SUCCESS) return false;
        nlohmann::json decoded;
        if (!toDocument(v, decoded)) return false;
        out.push_back(std::move(decoded));
      }
      return true;
    }
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      return toDocument(object, out);
    }
    case od::json_type::number: {
      const std::string_view token = value.raw_json_token();
      od::number number;
      if (value.get_number().get(number) != simdjson::SUCCESS) return false;
      switch (number.get_number_type()) {
        case od::number_type::signed_integer:
          if (!token.starts_with('-')) {
            out = static_cast<std::uint64_t>(number.get_int64());
          } else {
            out = number.get_int64();
          }
          return true;
        case od::number_type::unsigned_integer:
          out = number.get_uint64();
          return true;
        case od::number_type::floating_point_number:
          out = number.get_double();
          return true;
      }
      return false;
    }
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS) return false;
      out = std::string(text);
      return true;
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag) != simdjson::SUCCESS) return false;
      out = flag;
      return true;
    }
    case od::json_type::null: {
      bool isNull = false;
      if (value.is_null().get(isNull) != simdjson::SUCCESS || !isNull) {
        return false;
      }
      out = nullptr;
      return true;
    }
  }
  return false;
}

// Checklist items keep every member they do not model, in the order of a
// parsed document's keys: an item with such a member is read again as a
// document and decoded by its own rules. Items of modelled members alone
// are read in place; of two equal keys the later wins, as there.
bool read(od::value& value, ChecklistItem& out) {
  auto objectResult = value.get_object();
  od::object* const objectAt = held(objectResult);
  if (objectAt == nullptr) return false;
  od::object& object = *objectAt;
  ChecklistItem item;
  for (auto member : object) {
    std::string_view key;
    od::field* const fieldAt = fieldOf(member, key);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    const std::size_t index = core::jsonFieldIndex<ChecklistItem>(key, 0);
    if (index == core::kJsonFieldCount<ChecklistItem>) {
      nlohmann::json document;
      if (object.reset().error() != simdjson::SUCCESS ||
          !toDocument(object, document)) {
        return false;
      }
      try {
        out = ChecklistItem::fromJson(document);
      } catch (const core::DecodingError&) {
        return false;
      }
      return true;
    }
    // Present, so never null.
    bool ok = false;
    core::visitJsonField<ChecklistItem>(index, [&](const auto& f) {
      ok = read(field.value(), (item.*f.member).emplace());
    });
    if (!ok) return false;
  }
  out = std::move(item);
  return true;
}

using Reply = SnapshotDecoder::Result<LibrarySnapshot>;

// The tasks of the last snapshot read. Not per thread: reads run on the
// pool, whose idle threads end after half a minute, so a change made after
// a pause would be read on a thread that never read the library.
std::atomic<std::size_t> lastTaskCount = 0;

// The snapshot document as LibrarySnapshot::fromJson reads it.
bool readSnapshotData(od::value& value, LibrarySnapshot& out) {
  using Key = LibrarySnapshot::Key;
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  LibrarySnapshot::Members m;
  std::uint32_t seen = 0;
  std::optional<Texts> agents;
  std::optional<std::vector<DelegationTarget>> targets;
  std::optional<std::vector<Item>> archive;
  std::optional<std::vector<ArchivedSection>> archiveFolders;
  for (auto member : object) {
    std::string_view name;
    od::field* const fieldAt = fieldOf(member, name);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    const std::optional<Key> key = LibrarySnapshot::key(name);
    if (!key.has_value()) {
      if (!skipChecked(field.value())) return false;
      continue;
    }
    seen |= std::uint32_t{1} << static_cast<int>(*key);
    od::value v = field.value();
    bool ok = false;
    switch (*key) {
      case Key::kToday:
        ok = read(v, m.today);
        break;
      case Key::kTimezone:
        ok = read(v, m.timezone);
        break;
      case Key::kTimeFormat:
        ok = read(v, m.timeFormat);
        break;
      case Key::kTasks: {
        std::size_t count = lastTaskCount.load(std::memory_order_relaxed);
        ok = readTasks(v, m.items, count);
        lastTaskCount.store(count, std::memory_order_relaxed);
        break;
      }
      case Key::kSections:
        ok = read(v, m.folders);
        break;
      case Key::kProjects:
        ok = read(v, m.projects);
        break;
      case Key::kViews:
        ok = read(v, m.views);
        break;
      case Key::kDelegationModes:
        ok = read(v, m.modes);
        break;
      case Key::kDelegationAgents:
        ok = read(v, agents);
        break;
      case Key::kDelegationTargets:
        ok = read(v, targets);
        break;
      case Key::kMetaEtag:
        ok = read(v, m.token);
        break;
      case Key::kArchive:
        ok = read(v, archive);
        break;
      case Key::kArchiveSections:
        ok = read(v, archiveFolders);
        break;
      case Key::kClosedCounts:
        ok = read(v, m.closedCounts);
        break;
    }
    if (!ok) return false;
  }
  // Required, or present though perhaps null (the entity tag).
  constexpr std::uint32_t kRequired =
      1u << static_cast<int>(Key::kToday) |
      1u << static_cast<int>(Key::kTimezone) |
      1u << static_cast<int>(Key::kTimeFormat) |
      1u << static_cast<int>(Key::kTasks) |
      1u << static_cast<int>(Key::kSections) |
      1u << static_cast<int>(Key::kProjects) |
      1u << static_cast<int>(Key::kViews) |
      1u << static_cast<int>(Key::kDelegationModes) |
      1u << static_cast<int>(Key::kMetaEtag);
  if ((seen & kRequired) != kRequired) return false;
  m.agents = std::move(agents).value_or(Texts{});
  m.targets = std::move(targets).value_or(std::vector<DelegationTarget>{});
  m.archiveLoaded = (seen & 1u << static_cast<int>(Key::kArchive)) != 0;
  m.archive = std::move(archive).value_or(std::vector<Item>{});
  m.archiveFolders =
      std::move(archiveFolders).value_or(std::vector<ArchivedSection>{});
  out = LibrarySnapshot::fromMembers(std::move(m));
  return true;
}

// An object of which only the optional text `name` counts.
bool readTextOf(od::value& value, std::string_view name,
                std::optional<Text>& out) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  for (auto member : object) {
    std::string_view key;
    od::field* const fieldAt = fieldOf(member, key);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    if (key == name ? !read(field.value(), out) : !skipChecked(field.value())) {
      return false;
    }
  }
  return true;
}

// The reply line: status, and a body of data, meta and error, as
// Result<LibrarySnapshot>::fromJson reads it.
bool readReply(od::document& document, Reply& out) {
  od::object top;
  if (document.get_object().get(top) != simdjson::SUCCESS) return false;
  bool status = false;
  bool body = false;
  for (auto member : top) {
    std::string_view key;
    od::field* const fieldAt = fieldOf(member, key);
    if (fieldAt == nullptr) return false;
    od::field& field = *fieldAt;
    if (key == "status") {
      std::int64_t value = 0;
      if (!read(field.value(), value) ||
          value < std::numeric_limits<int>::min() ||
          value > std::numeric_limits<int>::max()) {
        return false;
      }
      out.status = static_cast<int>(value);
      status = true;
    } else if (key == "body") {
      out.body = {};
      od::object envelope;
      if (field.value().get_object().get(envelope) != simdjson::SUCCESS) {
        return false;
      }
      for (auto part : envelope) {
        std::string_view name;
        od::field* const fAt = fieldOf(part, name);
        if (fAt == nullptr) return false;
        od::field& f = *fAt;
        od::value v = f.value();
        bool ok = true;
        bool isNull = false;
        if (name != "data" && name != "meta" && name != "error") {
          if (!skipChecked(v)) return false;
          continue;
        }
        if (v.is_null().get(isNull) != simdjson::SUCCESS) return false;
        if (name == "data") {
          out.body.data.reset();
          if (!isNull) {
            LibrarySnapshot snapshot;
            ok = readSnapshotData(v, snapshot);
            if (ok) out.body.data = std::move(snapshot);
          }
        } else if (name == "meta") {
          out.body.meta.reset();
          std::optional<Text> revision;
          ok = isNull || readTextOf(v, "store_revision", revision);
          if (ok && !isNull) out.body.meta = Reply::Metadata{revision};
        } else {
          out.body.error.reset();
          std::optional<Text> message;
          ok = isNull || readTextOf(v, "message", message);
          if (ok && !isNull) out.body.error = Reply::Failure{message};
        }
        if (!ok) return false;
      }
      body = true;
    } else if (!skipChecked(field.value())) {
      return false;
    }
  }
  // Nothing but white space may follow the document.
  return status && body &&
         document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

namespace {

// The storage of the last large list of tasks dropped, for the next read.
// Never destroyed: a snapshot may be dropped while statics are.
struct Kept {
  std::mutex mutex;
  std::vector<Item> tasks;
};

Kept& kept() {
  static Kept* const kept = new Kept;
  return *kept;
}

}  // namespace

void keepTaskStorage(std::vector<Item>& items) {
  if (items.empty()) {
    items = std::vector<Item>();
    return;
  }
  // The tasks are kept whole: the next read writes its tasks over them, and
  // the texts and lists they hold take the new values in place, where the
  // allocator would otherwise free every one of them here and allocate it
  // again there.
  std::vector<Item> older;
  {
    std::lock_guard lock(kept().mutex);
    older = std::exchange(kept().tasks, std::move(items));
  }
  items = std::vector<Item>();
}

std::vector<Item> takeTaskStorage(std::size_t count) {
  std::vector<Item> taken;
  {
    std::lock_guard lock(kept().mutex);
    taken = std::exchange(kept().tasks, std::vector<Item>());
  }
  // Too small, or far larger than a library that shrank needs: freed, and
  // a list of the room asked for is made.
  if (taken.capacity() < count || taken.capacity() > 2 * count + 16) {
    taken = std::vector<Item>();
    taken.reserve(count);
  }
  return taken;
}

namespace {

// One parser kept for the next read, so that its buffers, as large as the
// last reply, are not allocated and faulted in again after every change.
std::mutex spareMutex;
std::unique_ptr<od::parser> spare;

std::unique_ptr<od::parser> takeParser() {
  std::lock_guard lock(spareMutex);
  if (spare) return std::move(spare);
  return std::make_unique<od::parser>();
}

void keepParser(std::unique_ptr<od::parser> parser) {
  std::lock_guard lock(spareMutex);
  spare = std::move(parser);
}

// `reply` has room for simdjson's padding after its text.
std::optional<Reply> readPadded(const QByteArray& reply) {
  const simdjson::padded_string_view text(
      reply.constData(), static_cast<std::size_t>(reply.size()),
      static_cast<std::size_t>(reply.capacity()));
  std::unique_ptr<od::parser> parser = takeParser();
  std::optional<Reply> result;
  {
    od::document document;
    Reply read;
    if (parser->iterate(text).get(document) == simdjson::SUCCESS &&
        readReply(document, read)) {
      result = std::move(read);
    }
  }
  keepParser(std::move(parser));
  return result;
}

// simdjson reads a little past the end of the text.
void pad(QByteArray& reply) {
  reply.reserve(reply.size() +
                static_cast<qsizetype>(simdjson::SIMDJSON_PADDING));
}

}  // namespace

std::optional<SnapshotDecoder::Result<LibrarySnapshot>>
SnapshotDecoder::readSnapshotReplyText(QByteArray reply) {
  pad(reply);
  return readPadded(reply);
}

SnapshotDecoder::Result<LibrarySnapshot> SnapshotDecoder::decodeSnapshotReply(
    QByteArray reply) {
  pad(reply);
  if (auto result = readPadded(reply)) return std::move(*result);
  return decodeSnapshotReplySlowly(reply);
}

SnapshotDecoder::Result<LibrarySnapshot>
SnapshotDecoder::decodeSnapshotReplySlowly(const QByteArray& reply) {
  return core::decodeJson<Reply>(parseJsonText(reply));
}

}  // namespace orvanta::engine
