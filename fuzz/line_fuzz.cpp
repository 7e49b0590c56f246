// The line parser, validation and the canonical writer. Any bytes parse
// and validate without a crash; a text that validates can be written; its
// written form validates too and is a fixed point of parse-then-write; the
// parallel paths give what the one-thread paths give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "record/record.h"
#include "sandbox.h"

using zorvil::check::CheckText;
namespace record = zorvil::record;

namespace {

bool SameRecords(const std::vector<record::Record>& a,
                 const std::vector<record::Record>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Line != b[i].Line || a[i].Fields.size() != b[i].Fields.size()) {
      return false;
    }
    for (size_t k = 0; k < a[i].Fields.size(); ++k) {
      if (a[i].Fields[k].Key != b[i].Fields[k].Key ||
          a[i].Fields[k].Value != b[i].Fields[k].Value) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const record::Result parsed = record::Parse(text);
  const record::Result alone = record::ParseOnOneThread(text);
  FUZZ_CHECK(parsed.Errors == alone.Errors &&
                 SameRecords(parsed.Records, alone.Records),
             "parallel and one-thread parse disagree");
  for (const record::Record& r : parsed.Records) {
    // Every record the writer takes renders on one line.
    const absl::StatusOr<std::string> line = record::DumpRecord(r);
    if (line.ok()) {
      FUZZ_CHECK(line->find('\n') == std::string::npos, *line);
    }
    (void)record::UnwritableValue(r);
  }

  const zorvil::check::Result checked = CheckText(text);
  if (!checked.OK()) {
    (void)record::Dump(parsed.Records);
    return 0;
  }

  // A library that validates can be written.
  const absl::StatusOr<std::string> written = record::Dump(parsed.Records);
  FUZZ_CHECK(written.ok(), zorvil::fuzz::Cat("a valid text cannot be written: ",
                                             written.status().ToString()));
  const absl::StatusOr<std::string> one =
      record::DumpOnOneThread(parsed.Records);
  FUZZ_CHECK(one.ok() && *one == *written,
             "parallel and one-thread dump disagree");

  // The written text validates and writes to itself.
  const zorvil::check::Result again = CheckText(*written);
  FUZZ_CHECK(
      again.OK(),
      zorvil::fuzz::Cat("the written form of a valid text does not validate: ",
                        again.Errors.front().Line, ": ",
                        again.Errors.front().Message, "\n", *written));
  const record::Result reparsed = record::Parse(*written);
  FUZZ_CHECK(reparsed.OK(), "the written form does not parse\n" + *written);
  FUZZ_CHECK(reparsed.Records.size() == parsed.Records.size(),
             "the written form has another number of records\n" + *written);
  const absl::StatusOr<std::string> rewritten = record::Dump(reparsed.Records);
  FUZZ_CHECK(rewritten.ok() && *rewritten == *written,
             zorvil::fuzz::Cat(
                 "the written form is no fixed point\nfirst:  ", *written,
                 "\nsecond: ",
                 rewritten.ok() ? *rewritten : rewritten.status().ToString()));
  return 0;
}
