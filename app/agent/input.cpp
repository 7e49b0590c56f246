/*
 * Builds the tool inputs, each a JSON Schema beside a closure that enforces it. The factories fill
 * both from the same arguments, and array and object inputs take over the schemas and checks of
 * their parts. Running the outermost check therefore walks down the value, extending the path as
 * it goes, as in "arguments.ids[2]". The first violation throws through refuse and ends the walk.
 */
#include "agent/input.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <map>
#include <memory>

#include "agent/scalars.h"
#include "core/json.h"
#include "core/text.h"
#include "engine/backend_error.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using Schema = nlohmann::ordered_json;

// Being noreturn, it lets a check go on without an else: after a failed type test the code below
// is not reached.
[[noreturn]] void refuse(const std::string& message) {
  throw engine::BackendError(QString::fromStdString(message), 0);
}

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += ", ";
    out += value;
  }
  return out;
}

// Whether the first match of `pattern` in `text` spans all of it. A search,
// not a whole-text match, so "$" may stop before a final line break and
// such a text is refused.
bool matchesWhole(const icu::RegexPattern& pattern, const std::string& text) {
  // The matcher keeps a reference to `value` instead of a copy, so `value` has to be a local that
  // outlives it.
  const icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(
      pattern.matcher(value, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) {
    return false;
  }
  const std::int32_t start = matcher->start(status);
  const std::int32_t end = matcher->end(status);
  // ICU offsets and length() both count UTF-16 units, so they compare directly. Only the first
  // match is tried: the pattern "a|ab" finds "a" in "ab", ends at 1 instead of 2 and refuses the
  // text, so longer alternatives belong first.
  return U_SUCCESS(status) && start == 0 && end == value.length();
}

struct TextRules {
  TextSettings settings;
  std::unique_ptr<icu::RegexPattern> pattern;

  // Tests run from general to specific, and the first that fails decides the message. A permitted
  // null returns before the type test, which would refuse it.
  void check(const Json& value, const std::string& path) const {
    if (settings.nullable && value.is_null()) return;
    const auto lengthMessage = [&] {
      return path +
             (settings.allowsEmpty ? " must be text"
                                   : " must be nonblank text") +
             " of at most " + std::to_string(settings.maxLength) +
             " characters.";
    };
    // Has to come before get_ref, which throws the JSON library's own exception for a value that
    // is not a string.
    if (!value.is_string()) refuse(lengthMessage());
    const std::string& text = value.get_ref<const std::string&>();
    if (exceedsScalars(text, static_cast<std::size_t>(settings.maxLength))) {
      refuse(lengthMessage());
    }
    // Trims for this test only; the tests below see the text as sent, so " a" does not equal an
    // allowed "a". The schema's minLength of 1 admits "  ", which is refused here.
    if (!settings.allowsEmpty && core::trimmedWhitespace(text).empty()) {
      refuse(lengthMessage());
    }
    if (settings.allowed &&
        std::find(settings.allowed->begin(), settings.allowed->end(), text) ==
            settings.allowed->end()) {
      refuse(path + " must be one of " + joined(*settings.allowed) + ".");
    }
    if (pattern != nullptr && !matchesWhole(*pattern, text)) {
      refuse(path + " has an invalid format. " + settings.hint);
    }
  }
};

struct ObjectRules {
  std::map<std::string, InputCheck, std::less<>> properties;
  std::vector<std::string> required;
  std::int64_t minProperties;
  bool nullable;

  void check(const Json& value, const std::string& path) const {
    if (nullable && value.is_null()) return;
    if (!value.is_object()) refuse(path + " must be an object.");
    // Asks for presence only: a required member that is null passes here and is judged by its own
    // check below.
    for (const std::string& name : required) {
      if (!value.contains(name)) refuse(path + "." + name + " is required.");
    }
    if (minProperties > 0 &&
        value.size() < static_cast<std::size_t>(minProperties)) {
      refuse("Supply at least " + std::to_string(minProperties) + " field in " +
             path + ".");
    }
    // Json keeps its members sorted by key, so with several bad members the one whose key sorts
    // first is reported, whatever order the client sent.
    for (auto member = value.begin(); member != value.end(); ++member) {
      const auto property = properties.find(member.key());
      if (property == properties.end()) {
        // The key is the caller's text and can be of any length, so the message quotes at most 64
        // scalars of it.
        refuse("Unknown field in " + path + ": " +
               std::string(leadingScalars(member.key(), 64)) + ".");
      }
      property->second(member.value(), path + "." + member.key());
    }
  }
};

}  // namespace

std::optional<std::int64_t> wholeNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  try {
    return core::decodeJson<std::int64_t>(value);
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
}

AgentInput textInput(TextSettings settings) {
  Schema schema = {
      {"type", settings.nullable ? Schema::array({"string", "null"})
                                 : Schema("string")},
      {"minLength", settings.allowsEmpty ? 0 : 1},
      {"maxLength", settings.maxLength},
  };
  if (!settings.hint.empty()) schema["description"] = settings.hint;
  auto rules = std::make_shared<TextRules>();
  if (settings.pattern) {
    schema["pattern"] = *settings.pattern;
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    rules->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(*settings.pattern), 0, where, status));
    if (U_FAILURE(status)) {
      qFatal("agent input pattern does not compile: %s",
             settings.pattern->c_str());
    }
  }
  if (settings.allowed) {
    Schema values = *settings.allowed;
    // In JSON Schema "enum" also binds null: without this entry the "null" in "type" would have no
    // effect. Allowed "a" and "b" become ["a", "b", null].
    if (settings.nullable) values.push_back(nullptr);
    schema["enum"] = std::move(values);
  }
  // The move comes last because the schema and the pattern above are read from `settings`.
  rules->settings = std::move(settings);
  return {std::move(schema),
          [rules = std::shared_ptr<const TextRules>(std::move(rules))](
              const Json& value, const std::string& path) {
            rules->check(value, path);
          }};
}

AgentInput booleanInput(std::string description) {
  return {{{"type", "boolean"}, {"description", std::move(description)}},
          [](const Json& value, const std::string& path) {
            if (!value.is_boolean()) refuse(path + " must be true or false.");
          }};
}

AgentInput integerInput(std::int64_t minimum, std::int64_t maximum,
                        std::string description) {
  return {{{"type", "integer"},
           {"minimum", minimum},
           {"maximum", maximum},
           {"description", std::move(description)}},
          [minimum, maximum](const Json& value, const std::string& path) {
            const std::optional<std::int64_t> number = wholeNumber(value);
            // Both bounds are inclusive. With 1 and 100, the values 1, 5.0 and 100 pass, while 0,
            // 101 and 2.5 get the same message.
            if (!number || *number < minimum || *number > maximum) {
              refuse(path + " must be an integer between " +
                     std::to_string(minimum) + " and " +
                     std::to_string(maximum) + ".");
            }
          }};
}

AgentInput arrayInput(const AgentInput& items, std::int64_t minItems,
                      std::int64_t maxItems) {
  return {{{"type", "array"},
           {"items", items.schema},
           {"minItems", minItems},
           {"maxItems", maxItems}},
          [element = items.validate, minItems, maxItems](
              const Json& value, const std::string& path) {
            // Both bounds must be zero or more: as std::size_t, a minimum of -1 turns into the
            // largest size, which no array reaches.
            if (!value.is_array() ||
                value.size() < static_cast<std::size_t>(minItems) ||
                value.size() > static_cast<std::size_t>(maxItems)) {
              refuse(path + " must be an array of " + std::to_string(minItems) +
                     " to " + std::to_string(maxItems) + " items.");
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
              element(value[i], path + "[" + std::to_string(i) + "]");
            }
          }};
}

AgentInput objectInput(ObjectSettings settings) {
  auto rules = std::make_shared<ObjectRules>();
  Schema properties = Schema::object();
  for (auto& [name, input] : settings.properties) {
    properties[name] = std::move(input.schema);
    // Assigns like the schema line above, so if a name occurs twice the last input wins in both
    // and they stay in step.
    rules->properties.insert_or_assign(name, std::move(input.validate));
  }
  Schema schema = {
      {"type", settings.nullable ? Schema::array({"object", "null"})
                                 : Schema("object")},
      {"properties", std::move(properties)},
      {"required", settings.required},
      {"additionalProperties", false},
  };
  if (!settings.description.empty()) {
    schema["description"] = std::move(settings.description);
  }
  if (settings.minProperties > 0) {
    schema["minProperties"] = settings.minProperties;
  }
  // Moved only after the schema has copied the list. Its names must also be in `properties`;
  // otherwise no object passes, since the member is either missing or unknown.
  rules->required = std::move(settings.required);
  rules->minProperties = settings.minProperties;
  rules->nullable = settings.nullable;
  return {std::move(schema),
          [rules = std::shared_ptr<const ObjectRules>(std::move(rules))](
              const Json& value, const std::string& path) {
            rules->check(value, path);
          }};
}

}  // namespace orvanta::agent
