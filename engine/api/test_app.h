// An application over a library that is not there, for tests that need an
// application but never read it.
#ifndef ZORVIL_API_TEST_APP_H_
#define ZORVIL_API_TEST_APP_H_

#include <memory>
#include <utility>

#include "application/application.h"
#include "application/store.h"
#include "application/test_util.h"
#include "gtest/gtest.h"
#include "store/store.h"

namespace zorvil::api::testing {

inline std::shared_ptr<const application::Application> FakeApp() {
  auto app = application::New(
      [] {
        return std::make_unique<application::StoreHandle>(store::Store(
            "/nonexistent/tasks.jsonl", "/nonexistent/archive.jsonl", {}));
      },
      nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return std::move(*app);
}

// An application whose store handle has none of the optional capabilities,
// over a library that is not there: a command that needs one finds it
// missing.
inline std::shared_ptr<const application::Application> BareApp() {
  auto app = application::New(
      [] { return std::make_unique<application::testing::NoLibraryStore>(); },
      nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return std::move(*app);
}

}  // namespace zorvil::api::testing

#endif  // ZORVIL_API_TEST_APP_H_
