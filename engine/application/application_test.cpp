#include "application/application.h"

#include <memory>

#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

StoreFactory fakeFactory() {
  return [] {
    return std::make_unique<StoreHandle>(
        store::Store("/nonexistent/tasks.jsonl", "/nonexistent/archive.jsonl",
                     store::Options{}));
  };
}

absl::StatusOr<std::unique_ptr<Application>> withHostContext(
    std::string host_context) {
  return New(fakeFactory(), nullptr, std::move(host_context), nullptr, {}, {},
             {}, {}, {});
}

TEST(ApplicationTest, NeedsAFactory) {
  const auto app = New(nullptr, nullptr, "@x y", nullptr, {}, {}, {}, {}, {});
  EXPECT_EQ(app.status().message(), "store factory is required");
}

TEST(ApplicationTest, HostContext) {
  for (const char* ok : {"", "@home", "@büro", "@a/b"}) {
    const auto app = withHostContext(ok);
    ASSERT_TRUE(app.ok()) << ok << ": " << app.status();
    EXPECT_EQ((*app)->HostContext(), ok);
  }
  for (const char* bad : {"@", "@ x", " @x", "@x ", "home", "@x\ty", "x@y"}) {
    EXPECT_EQ(withHostContext(bad).status().message(),
              "host_context must be an @context or empty")
        << bad;
  }
}

TEST(ApplicationTest, KeepsItsOwnCopiesOfTheSettings) {
  std::map<std::string, std::string> links = {{"gh", "https://github.com/"}};
  std::vector<std::string> agents = {"codex"};
  const auto app = New(fakeFactory(), nullptr, "", nullptr, {}, links,
                       {{"jira", "*.atlassian.net"}}, {"*.pdf"}, agents);
  ASSERT_TRUE(app.ok());
  links.clear();
  agents.push_back("other");
  EXPECT_EQ((*app)->LinkShorthands().at("gh"), "https://github.com/");
  EXPECT_EQ((*app)->LinkSystems().at("jira"), "*.atlassian.net");
  EXPECT_EQ((*app)->DocLinkPatterns(), std::vector<std::string>{"*.pdf"});
  EXPECT_EQ((*app)->DelegationAgents(), std::vector<std::string>{"codex"});
}

}  // namespace
}  // namespace zorvil::application
