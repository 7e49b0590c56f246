/*
 * Checks Resolve through its visible results: the chosen values, the Sources entry that says which
 * layer won, and the Warnings the caller would print. The fixture tests build an environment in
 * memory, may put a configuration file under a temporary home directory, and then resolve
 * everything from scratch. State carries over between runs inside one test, so a later step sees
 * the variables and the file left by the earlier ones. The last test calls the path helpers
 * directly on an Env of its own.
 */
#include "config/config.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "atomic/path.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/delegation.h"

namespace zorvil::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With HOME in the temporary directory and XDG_CONFIG_HOME left unset, the configuration path
    // becomes the one that File() writes.
    env_.Set("HOME", home_);
    // Keeps detection away from the host's own zone.
    env_.Set("TZ", "America/New_York");
    // The capitals and the domain part matter: the host context tests depend on case-insensitive
    // matching and on a first label that differs from the full name.
    env_.Set("ZORVIL_PIN_HOSTNAME", "Build-01.example.com");
  }

  // Replaces the whole configuration file, so File("") takes away settings written earlier in the
  // same test.
  void File(const std::string& text) {
    fs::create_directories(home_ + "/.config/zorvil");
    atomic::testing::WriteFile(home_ + "/.config/zorvil/config", text);
  }
  Paths Run() const { return Resolve(env_); }

  // Members are initialised in declaration order, so tmp_ must stay above home_, which reads its
  // path.
  atomic::testing::TempDir tmp_;
  const std::string home_ = tmp_.path();
  // The default library files are expected under the working directory, not under home_.
  const std::string cwd_ = std::filesystem::current_path();
  determinism::Env env_;
};

TEST_F(ConfigTest, Defaults) {
  Paths p = Run();
  EXPECT_FALSE(p.Configured);
  EXPECT_EQ(p.Org, cwd_ + "/tasks.jsonl");
  EXPECT_EQ(p.Archive, cwd_ + "/archive.jsonl");
  // The memory file follows the directory of the task file, which is why its source reads "beside
  // tasks.jsonl" and not "default".
  EXPECT_EQ(p.Memory, cwd_ + "/agent-memory.md");
  EXPECT_EQ(p.UrgentDays, 3);
  EXPECT_EQ(p.MaxDepth, 4);
  EXPECT_EQ(p.Theme, "default");
  EXPECT_TRUE(p.Mouse);
  EXPECT_EQ(p.Timezone, "America/New_York");
  EXPECT_FALSE(p.TimezoneFallbackWarning);
  EXPECT_EQ(p.TimeFormat, 12);
  EXPECT_EQ(p.DateOrder, "mdy");
  EXPECT_THAT(p.DelegationModes,
              ElementsAre("refine", "research", "implement"));
  EXPECT_THAT(p.DelegationAgents, IsEmpty());
  EXPECT_THAT(p.PromptFacts,
              ElementsAre(Pair("datetime", true), Pair("hostname", true)));
  EXPECT_EQ(p.Hostname, "Build-01.example.com");
  EXPECT_EQ(p.HostContext, "");
  EXPECT_EQ(p.ConfigFile, home_ + "/.config/zorvil/config");
  EXPECT_THAT(p.Warnings, IsEmpty());
  // ElementsAre over a std::map checks the complete set of entries in key order. A new source key
  // must be added here at its alphabetical place.
  EXPECT_THAT(
      p.Sources,
      ElementsAre(Pair("archive", "default"), Pair("date_order", "default"),
                  Pair("delegation_agents", "default"),
                  Pair("delegation_modes", "default"),
                  Pair("max_depth", "default"),
                  Pair("memory", "beside tasks.jsonl"),
                  Pair("mouse", "default"), Pair("org", "default"),
                  Pair("theme", "default"), Pair("time_format", "default"),
                  Pair("timezone", "TZ env"), Pair("urgent_days", "default")));
  EXPECT_THAT(p.Modes().Modes(),
              ElementsAre("refine", "research", "implement"));
}

// Setting only the task file changes Org but leaves Configured false. The archive path then
// completes the pair, even though one comes from the environment and the other from the file.
TEST_F(ConfigTest, ConfiguredNeedsDirectoryOrBothFiles) {
  env_.Set("ZORVIL_FILE", "/lib/t.jsonl");
  Paths p = Run();
  EXPECT_FALSE(p.Configured);
  EXPECT_EQ(p.Org, "/lib/t.jsonl");
  EXPECT_EQ(p.Sources["org"], "ZORVIL_FILE env");
  EXPECT_EQ(p.Memory, "/lib/agent-memory.md");
  File("archive = /lib/a.jsonl\n");
  p = Run();
  EXPECT_TRUE(p.Configured);
  EXPECT_EQ(p.Archive, "/lib/a.jsonl");
  EXPECT_EQ(p.Sources["archive"], "config file");
}

// The directory from the environment beats `dir` in the file. "~/lists" joined with "tasks.jsonl"
// gives "~/lists/tasks.jsonl", and the tilde then becomes home_.
TEST_F(ConfigTest, LibraryDirectoryFromEnvIsJoinedThenExpanded) {
  env_.Set("ZORVIL_DIR", "~/lists");
  File("dir = /elsewhere\n");
  Paths p = Run();
  EXPECT_TRUE(p.Configured);
  EXPECT_EQ(p.Org, home_ + "/lists/tasks.jsonl");
  EXPECT_EQ(p.Archive, home_ + "/lists/archive.jsonl");
  EXPECT_EQ(p.Sources["org"], "ZORVIL_DIR env");
  EXPECT_EQ(p.Sources["archive"], "ZORVIL_DIR env");
  EXPECT_EQ(p.Memory, home_ + "/lists/agent-memory.md");
}

TEST_F(ConfigTest, FileSyntax) {
  File(
      "# a comment\n"
      "  dir = ~/notes   # my notes\n"
      "color.accent = #ff0000 # kept\n"
      "color. = x\n"
      "theme =    #dark\n"
      "no equals sign\n"
      "max_depth = 5\n"
      "max_depth = 0\n"
      "urgent_days = 1_0\n"
      "mouse = yes\n"
      "prompt.hostname = off\n"
      "prompt.datetime = yes\n"
      "link.jira = https://jira.example/browse/{id}\n"
      "link.Bad = x\n"
      "system.git-hub = github.com\n"
      "time_format = 24\n"
      "date_order = DMY\n"
      "memory =\n"
      "Theme = ignored\n"
      "doc_link_patterns =  docs.example/*  wiki.example/*\t x \n"
      "host_context.build-01 = office\n"
      "host_context.-bad = x\n"
      "host_context.other = has space\n");
  Paths p = Run();
  // The trailing "# my notes" and the spaces around the value are dropped before the path is
  // built.
  EXPECT_EQ(p.Org, home_ + "/notes/tasks.jsonl");
  EXPECT_EQ(p.Sources["org"], "config file");
  // Colour values keep their "#" text to the end of the line, unlike `dir` above. The key "color."
  // has no name after the dot and adds no entry.
  EXPECT_THAT(p.Colors, ElementsAre(Pair("accent", "#ff0000 # kept")));
  // A "#" that begins the value is part of it, not a comment. The later "Theme" line changes
  // nothing because keys are case-sensitive.
  EXPECT_EQ(p.Theme, "#dark");
  // The second max_depth line is out of range and leaves the earlier 5 standing; it does not bring
  // back the default 4.
  EXPECT_EQ(p.MaxDepth, 5);
  // An underscore between digits is accepted, so "1_0" reads as 10.
  EXPECT_EQ(p.UrgentDays, 10);
  EXPECT_TRUE(p.Mouse);
  // True is also the default for the mouse, so only the source proves that "yes" was read from the
  // file.
  EXPECT_EQ(p.Sources["mouse"], "config file");
  EXPECT_THAT(p.PromptFacts,
              ElementsAre(Pair("datetime", true), Pair("hostname", false)));
  // The capital in "link.Bad" makes the name unacceptable and the entry is left out, while the
  // hyphen in "git-hub" below is allowed.
  EXPECT_THAT(p.Links,
              ElementsAre(Pair("jira", "https://jira.example/browse/{id}")));
  EXPECT_THAT(p.LinkSystems, ElementsAre(Pair("git-hub", "github.com")));
  EXPECT_EQ(p.TimeFormat, 24);
  EXPECT_EQ(p.DateOrder, "dmy");
  // An empty value counts as not set, so the path is still derived from the task file.
  EXPECT_EQ(p.Sources["memory"], "beside tasks.jsonl");
  // Patterns are separated by runs of spaces or tabs, and blanks at either end produce no empty
  // entries.
  EXPECT_THAT(p.DocLinkPatterns,
              ElementsAre("docs.example/*", "wiki.example/*", "x"));
  // "office" gains its "@" on the way in. The name "-bad" and the value containing a space are
  // both dropped.
  EXPECT_THAT(p.HostContexts, ElementsAre(Pair("build-01", "@office")));
  // The first label of the host name matches, in lower case.
  EXPECT_EQ(p.HostContext, "@office");
  EXPECT_EQ(p.HostContextSource, "host_context.build-01");
  // Matching ignores case, but the reported host name keeps its original spelling.
  EXPECT_EQ(p.Hostname, "Build-01.example.com");
}

TEST_F(ConfigTest, EnvironmentOverridesFileAndBadValuesFallThrough) {
  File(
      "urgent_days = 0\nmax_depth = 6\ntime_format = 24\nmouse = off\n"
      "theme = solar\ndate_order = dmy\n");
  // A refused environment value hands over to the file, not straight to the default. The file's 0
  // is valid for urgent_days, although max_depth refuses 0.
  env_.Set("ZORVIL_URGENT_DAYS", "-1");
  env_.Set("ZORVIL_MAX_DEPTH", "7");
  // The leading space makes this value unacceptable. Both layers say 24, so the source is what
  // shows that the file supplied it.
  env_.Set("ZORVIL_TIME_FORMAT", " 24");
  env_.Set("ZORVIL_MOUSE", "maybe");
  env_.Set("NO_COLOR", "1");
  env_.Set("ZORVIL_DATE_ORDER", "MDY");
  Paths p = Run();
  EXPECT_EQ(p.UrgentDays, 0);
  EXPECT_EQ(p.Sources["urgent_days"], "config file");
  EXPECT_EQ(p.MaxDepth, 7);
  EXPECT_EQ(p.Sources["max_depth"], "ZORVIL_MAX_DEPTH env");
  EXPECT_EQ(p.TimeFormat, 24);
  EXPECT_EQ(p.Sources["time_format"], "config file");
  EXPECT_FALSE(p.Mouse);
  EXPECT_EQ(p.Theme, "solar");  // the file's theme beats NO_COLOR
  EXPECT_EQ(p.DateOrder, "mdy");
  EXPECT_EQ(p.Sources["date_order"], "ZORVIL_DATE_ORDER env");
  // Bad numbers and switches are passed over silently, unlike bad time zones and delegation lists.
  EXPECT_THAT(p.Warnings, IsEmpty());

  // With the file's theme gone, NO_COLOR selects "mono"; ZORVIL_THEME then takes precedence over
  // NO_COLOR.
  File("");
  p = Run();
  EXPECT_EQ(p.Theme, "mono");
  EXPECT_EQ(p.Sources["theme"], "NO_COLOR env");
  env_.Set("ZORVIL_THEME", "dark");
  EXPECT_EQ(Run().Sources["theme"], "ZORVIL_THEME env");
}

// A valid zone in the file is used before TZ is considered, but the bad environment value is still
// reported.
TEST_F(ConfigTest, InvalidZoneFromEnvironmentWarnsAndFileZoneWins) {
  env_.Set("ZORVIL_TIMEZONE", "Mars/Olympus");
  File("timezone=Europe/Paris\n");
  Paths p = Run();
  EXPECT_EQ(p.Timezone, "Europe/Paris");
  EXPECT_EQ(p.Sources["timezone"], "config file");
  EXPECT_THAT(p.Warnings,
              ElementsAre("zorvil: ignoring invalid time zone \"Mars/Olympus\" "
                          "from ZORVIL_TIMEZONE env"));
}

TEST_F(ConfigTest, ZoneDetectionAndFallback) {
  File("timezone = Mars/Olympus\n");  // refused silently in the file
  env_.Set("ZORVIL_TIMEZONE", " Asia/Tokyo ");
  Paths p = Run();
  EXPECT_EQ(p.Timezone, "Asia/Tokyo");
  EXPECT_EQ(p.Sources["timezone"], "ZORVIL_TIMEZONE env");
  EXPECT_THAT(p.Warnings, IsEmpty());

  // A blank variable is no candidate and gives no warning. The file's zone and TZ are both
  // invalid, so resolution ends at Etc/UTC, reported through the flag and not through Warnings.
  env_.Set("ZORVIL_TIMEZONE", "");
  env_.Set("TZ", "Nowhere/Zone");
  p = Run();
  EXPECT_EQ(p.Timezone, "Etc/UTC");
  EXPECT_EQ(p.Sources["timezone"], "UTC fallback");
  EXPECT_TRUE(p.TimezoneFallbackWarning);
  EXPECT_THAT(p.Warnings, IsEmpty());
}

TEST_F(ConfigTest, DelegationListsWarnAndFallBack) {
  env_.Set("ZORVIL_DELEGATION_MODES", "open");
  Paths p = Run();
  EXPECT_THAT(p.DelegationModes,
              ElementsAre("refine", "research", "implement"));
  EXPECT_EQ(p.Sources["delegation_modes"], "default");
  // The reason comes from ParseModeList itself, so rewording it there doesn't break this test. The
  // tail names the modes that take effect instead.
  EXPECT_THAT(p.Warnings, ElementsAre("zorvil: ignoring delegation_modes from "
                                      "ZORVIL_DELEGATION_MODES env (" +
                                      record::ParseModeList("open").Message +
                                      "); using refine/research/implement"));

  File(
      "delegation_modes = draft, ship_it\n"
      "delegation_agents = Claude, helper\n");
  // The capital letter makes this mode list invalid, and the agent list below repeats a name that
  // differs only in case. Both fall back to the file's lists.
  env_.Set("ZORVIL_DELEGATION_MODES", "Ship");
  env_.Set("ZORVIL_DELEGATION_AGENTS", "Claude, claude");
  env_.Set("ZORVIL_TIMEZONE", "utc");
  p = Run();
  EXPECT_THAT(p.DelegationModes, ElementsAre("draft", "ship_it"));
  EXPECT_EQ(p.Sources["delegation_modes"], "config file");
  EXPECT_THAT(p.DelegationAgents, ElementsAre("Claude", "helper"));
  EXPECT_EQ(p.Sources["delegation_agents"], "config file");
  EXPECT_THAT(p.Modes().Modes(), ElementsAre("draft", "ship_it"));
  // The order is checked too: time zone, then modes, then agents. The agents warning has no
  // "using" tail.
  EXPECT_THAT(
      p.Warnings,
      ElementsAre(
          "zorvil: ignoring invalid time zone \"utc\" from ZORVIL_TIMEZONE env",
          "zorvil: ignoring delegation_modes from ZORVIL_DELEGATION_MODES env "
          "(" +
              record::ParseModeList("Ship").Message + "); using draft/ship_it",
          "zorvil: ignoring delegation_agents from ZORVIL_DELEGATION_AGENTS "
          "env "
          "(\"claude\" is listed twice)"));

  // Blank candidates are not candidates.
  env_.Set("ZORVIL_DELEGATION_AGENTS", "  ");
  EXPECT_EQ(Run().Sources["delegation_agents"], "config file");
}

// Both keys fit the pinned host, and the full name wins over its first label. Keys are lowercased,
// as the source shows, and a host with no matching key gets an empty context.
TEST_F(ConfigTest, HostContextPrefersTheFullName) {
  File(
      "host_context.build-01 = @short\n"
      "host_context.Build-01.Example.com = full\n");
  Paths p = Run();
  EXPECT_EQ(p.HostContext, "@full");
  EXPECT_EQ(p.HostContextSource, "host_context.build-01.example.com");
  env_.Set("ZORVIL_PIN_HOSTNAME", "elsewhere");
  EXPECT_EQ(Run().HostContext, "");
}

TEST_F(ConfigTest, UnreadableFileCountsAsEmpty) {
  // A directory at the file's path makes reading it fail, yet Resolve must still return the
  // defaults.
  fs::create_directories(home_ + "/.config/zorvil/config");
  Paths p = Run();
  EXPECT_EQ(p.Sources["org"], "default");
}

// The tilde counts only when it is the whole path or is followed by a slash at the start, so
// "~x/y" and "a/~/b" are ordinary relative names. A set XDG variable replaces the home directory
// and the fallback parts together.
TEST(PathsTest, ExpandPathXDGBaseAndConfigFile) {
  determinism::Env env;
  env.Set("HOME", "/home/u");
  const std::string cwd = fs::current_path();
  EXPECT_EQ(ExpandPath("~", env), "/home/u");
  EXPECT_EQ(ExpandPath("~/a/../b/", env), "/home/u/b");
  EXPECT_EQ(ExpandPath("~x/y", env), cwd + "/~x/y");
  EXPECT_EQ(ExpandPath("a/~/b", env), cwd + "/a/~/b");
  EXPECT_EQ(ExpandPath("//x//y/.", env), "/x/y");
  EXPECT_EQ(ConfigFile(env), "/home/u/.config/zorvil/config");
  env.Set("XDG_CONFIG_HOME", "~/cfg");
  EXPECT_EQ(ConfigFile(env), "/home/u/cfg/zorvil/config");
  EXPECT_EQ(XDGBase(env, "XDG_STATE_HOME", {".local", "state"}),
            "/home/u/.local/state");
}

}  // namespace
}  // namespace zorvil::config
