// The `delegation` object of a task: who a task was handed to, how and when,
// with its field rules and messages, the configured mode vocabulary, agent
// names and the timestamp form.
#ifndef ZORVIL_RECORD_DELEGATION_H_
#define ZORVIL_RECORD_DELEGATION_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "json/json.h"

namespace zorvil::record {

// A set of delegation mode names.
class ModeVocabulary {
 public:
  virtual ~ModeVocabulary() = default;
  // The names, as a fresh copy.
  virtual std::vector<std::string> Modes() const = 0;
  // The names joined with "/", as shown in messages.
  virtual std::string Quoted() const = 0;
  virtual bool Valid(std::string_view name) const = 0;
};

// A list of mode names; membership is exact and case-sensitive.
class ModeSet final : public ModeVocabulary {
 public:
  ModeSet() = default;
  explicit ModeSet(std::vector<std::string> modes) : modes_(std::move(modes)) {}
  std::vector<std::string> Modes() const override { return modes_; }
  std::string Quoted() const override;
  bool Valid(std::string_view name) const override;

 private:
  std::vector<std::string> modes_;
};

// refine, research, implement: used wherever no vocabulary is given.
const ModeSet& DefaultModeSet();

// Every rule broken by a delegation about to be written; empty when valid.
// A null vocabulary means the default one.
std::vector<std::string> DelegationErrorsWith(const json::Decoded& value,
                                              const ModeVocabulary* vocabulary);

struct DelegationFindings {
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
};

// The rules for a stored delegation: modes that were configured once stay
// readable (any well-shaped name passes, with a warning).
DelegationFindings DelegationStoredErrors(const json::Decoded& value,
                                          const ModeVocabulary* vocabulary);

// Single-value rules; each gives its message, or "" when the value passes.
std::string DelegationWorkRefErrors(const json::Decoded& value);
std::string DelegationNoteErrors(const json::Decoded& value);

// A worker id: non-empty UTF-8 of at most 200 characters, no white space, no
// control character.
bool DelegationIdentifier(const json::Decoded& value);
// A worker id of the form local@domain.tld.
bool DelegationEmail(const json::Decoded& value);
// Exactly YYYY-MM-DDTHH:MM:SSZ naming a real instant.
bool DelegationTimestamp(const json::Decoded& value);
std::string DelegationStamp(absl::Time instant);

// "" for a valid agent name, else the message.
std::string AgentNameError(std::string_view name);
// any, none, off or pool, ignoring case and surrounding white space.
bool AgentClearWord(std::string_view word);

// A parsed setting list; on failure Message is set and Names is empty.
struct NameList {
  std::vector<std::string> Names;
  std::string Message;
};
NameList ParseAgentList(std::string_view text);
NameList ParseModeList(std::string_view text);

// An agent name made from free text, or "".
std::string AgentSlug(std::string_view text);
// The agent a worker identity (such as "client/1.2") speaks for, or "".
std::string AgentFromIdentity(std::string_view identity);

}  // namespace zorvil::record

#endif  // ZORVIL_RECORD_DELEGATION_H_
