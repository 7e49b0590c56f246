#include "sync/link_failure.h"

namespace orvanta::sync {
namespace {

struct CaseTexts {
  const char* code;
  const char* message;
};

CaseTexts texts(LinkFailure::Case failure) {
  switch (failure) {
    case LinkFailure::Case::missingFiles:
      return {"archive_missing",
              "A local list file is missing. Sync has stopped to protect the "
              "other copies."};
  }
  return {"", ""};
}

}  // namespace

LinkFailure::LinkFailure(Case failure)
    : Error(QString::fromUtf8(texts(failure).message)), case_(failure) {}

QString LinkFailure::code() const {
  return QString::fromUtf8(texts(case_).code);
}

}  // namespace orvanta::sync
