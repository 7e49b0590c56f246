// A server over a library in a temporary folder, for tests that read and
// change a real library through the API.
#ifndef ZORVIL_API_TEST_LIBRARY_H_
#define ZORVIL_API_TEST_LIBRARY_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "api/server.h"
#include "application/application.h"
#include "gtest/gtest.h"
#include "store/store.h"

namespace zorvil::api::testing {

// The closing newline lets more lines be joined on directly, as the constructor does with
// kInboxSection.
inline constexpr char kEmptyLibrary[] = "{\"type\":\"meta\",\"version\":2}\n";
// Where new tasks go by default.
inline constexpr char kInboxSection[] =
    "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n";

// Owns its folder from construction to destruction. Copying is deleted because each copy's
// destructor would remove the same folder.
class TestLibrary {
 public:
  TestLibrary() {
    // Process id and test name keep test processes running side by side apart. current_test_info()
    // is null outside a running test, so build this inside one, and only one at a time: a second
    // would empty the same folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("zorvil-api-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("tasks.jsonl", std::string(kEmptyLibrary) + kInboxSection);
  }
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;
  ~TestLibrary() { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // Write returns.
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }
  std::filesystem::path Path(const std::string& name) const {
    return dir_ / name;
  }

  // Each call makes a new store over the same paths, so what carries over between stores is what
  // lies in the folder. The journal is kept there too and goes with it.
  store::Store Store() const {
    store::Options o;
    o.JournalDir = (dir_ / "journal").string();
    return store::Store((dir_ / "tasks.jsonl").string(),
                        (dir_ / "archive.jsonl").string(), o);
  }

  // Settings of the server beyond the library; App, Read, Check and Model
  // are filled in.
  std::unique_ptr<Server> NewServer(
      Options o = {}, std::map<std::string, std::string> link_shorthands = {},
      std::vector<std::string> agents = {}) {
    // Captures this, so the library must outlive the server.
    const StoreFactory factory = [this] { return Store(); };
    // Set before the application and reader are built, so both get the same clock.
    if (!o.TemporalContext) o.TemporalContext = PinnedContext();
    auto app = application::New(
        [factory] {
          return std::make_unique<application::StoreHandle>(factory());
        },
        o.TemporalContext, "", nullptr, o.QueryOptions,
        std::move(link_shorthands), {}, {}, std::move(agents));
    EXPECT_TRUE(app.ok()) << app.status();
    o.App = std::move(*app);
    o.Read = NewStoreReader(factory, o.TemporalContext, o.QueryOptions);
    o.Check = NewStoreChecker(factory);
    o.Ready = NewStoreReadiness(factory);
    o.WriteReady = NewWriteReadiness(factory);
    o.Model = NewReadModel(o.QueryOptions);
    // Moved last, since the steps above still read the options.
    auto s = New(std::move(o));
    EXPECT_TRUE(s.ok()) << s.status();
    return std::move(*s);
  }

  // 2024-03-10 12:00 UTC.
  static application::TemporalContextSource PinnedContext() {
    return [] {
      temporal::Context c;
      // 1710072000 / 86400 is 19792.5 days, and the half day is noon.
      c.Now = absl::FromUnixSeconds(1710072000);
      c.Timezone = absl::UTCTimeZone();
      c.TimezoneID = "Etc/UTC";
      return c;
    };
  }

 private:
  std::filesystem::path dir_;
};

// A GET with the Host the server accepts on its default port.
inline Response Get(Server& server, std::string target,
                    std::vector<Header> extra = {}) {
  Request r;
  r.Method = "GET";
  r.Target = std::move(target);
  r.Headers = {{"Host", "127.0.0.1:4747"}};
  for (Header& h : extra) r.Headers.push_back(std::move(h));
  // Calls the handler directly, so no port or connection is needed.
  return server.Handle(r);
}

}  // namespace zorvil::api::testing

#endif  // ZORVIL_API_TEST_LIBRARY_H_
