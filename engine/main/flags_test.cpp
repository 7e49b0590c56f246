/*
 * Pins down the command line parser and the paths document by exact results. One table pairs
 * accepted command lines with all the values they must give, a second pairs refused ones with the
 * full error message, and the last test compares pathsDocument byte for byte for unconfigured and
 * configured libraries. The cases call the functions directly, so no process is started and no
 * file is read by the tests themselves.
 */
#include "main/flags.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "gtest/gtest.h"
#include "main/run.h"

namespace zorvil::main {
namespace {

// Every row spells out all fields, defaults included, so a flag that disturbs another one's value
// is noticed as well. A repeated flag is legal and the last one wins.
TEST(FlagsTest, Forms) {
  struct Case {
    std::vector<std::string> Args;
    std::string Bind;
    int64_t Port;
    bool PathsJSON, Stdio, Version;
    std::vector<std::string> Positional;
  };
  const std::vector<Case> cases = {
      {{}, "127.0.0.1", 4747, false, false, false, {}},
      {{"--port", "80"}, "127.0.0.1", 80, false, false, false, {}},
      {{"-port=81"}, "127.0.0.1", 81, false, false, false, {}},
      {{"--port=-1"}, "127.0.0.1", -1, false, false, false, {}},
      {{"--port", "1", "--port", "2"}, "127.0.0.1", 2, false, false, false, {}},
      {{"--bind", "localhost"}, "localhost", 4747, false, false, false, {}},
      {{"--bind="}, "", 4747, false, false, false, {}},
      {{"-stdio", "--version"}, "127.0.0.1", 4747, false, true, true, {}},
      {{"--paths-json=true", "--stdio=0"},
       "127.0.0.1",
       4747,
       true,
       false,
       false,
       {}},
      // A switch takes a value only after "=".
      {{"--stdio", "false"}, "127.0.0.1", 4747, false, true, false, {"false"}},
      {{"--version", "x"}, "127.0.0.1", 4747, false, false, true, {"x"}},
      {{"--", "--version"},
       "127.0.0.1",
       4747,
       false,
       false,
       false,
       {"--version"}},
      {{"-", "--version"},
       "127.0.0.1",
       4747,
       false,
       false,
       false,
       {"-", "--version"}},
      {{"x", "--version"},
       "127.0.0.1",
       4747,
       false,
       false,
       false,
       {"x", "--version"}},
  };
  for (const Case& c : cases) {
    const ParsedFlags p = ParseFlags(c.Args);
    // Stops at the first refused row and shows the parser's message, since comparing values after
    // a refusal would say little.
    ASSERT_EQ(p.Result, ParsedFlags::Outcome::kOK) << p.Error;
    EXPECT_EQ(p.Values.Bind, c.Bind);
    EXPECT_EQ(p.Values.Port, c.Port);
    EXPECT_EQ(p.Values.PathsJSON, c.PathsJSON);
    EXPECT_EQ(p.Values.Stdio, c.Stdio);
    EXPECT_EQ(p.Values.Version, c.Version);
    EXPECT_EQ(p.Values.Positional, c.Positional);
  }
}

TEST(FlagsTest, Refusals) {
  struct Case {
    std::vector<std::string> Args;
    std::string Error;
  };
  // The messages repeat the flag with the dashes it was typed with and without its "=value" part,
  // as in -x=1, which is reported as -x.
  const std::vector<Case> cases = {
      {{"--nope"}, "flag provided but not defined: --nope"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--port"}, "flag needs an argument: --port"},
      {{"--port", "abc"}, "invalid value \"abc\" for flag --port: parse error"},
      {{"--port="}, "invalid value \"\" for flag --port: parse error"},
      {{"--port", "0x10"},
       "invalid value \"0x10\" for flag --port: parse error"},
      // Too big for any integer: a bad value, never a wrapped port.
      {{"--port", "18446744073709555363"},
       "invalid value \"18446744073709555363\" for flag --port: value out of "
       "range"},
      {{"--port=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag --port: value out of "
       "range"},
      {{"--stdio=yes"},
       "invalid boolean value \"yes\" for --stdio: parse error"},
  };
  for (const Case& c : cases) {
    const ParsedFlags p = ParseFlags(c.Args);
    EXPECT_EQ(p.Result, ParsedFlags::Outcome::kError) << c.Args[0];
    EXPECT_EQ(p.Error, c.Error);
  }
  // The one number whose digits exceed INT64_MAX and which still fits, because of its sign.
  EXPECT_EQ(ParseFlags({"--port=-9223372036854775808"}).Values.Port, INT64_MIN);
  // Help is found after a good flag and ends the parse, so the unknown --nope behind it is not
  // reported.
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    EXPECT_EQ(ParseFlags({"--port=1", help, "--nope"}).Result,
              ParsedFlags::Outcome::kHelp)
        << help;
  }
}

// Paths appear in the document when the configuration is complete; here Org is set and still left
// out.
TEST(PathsDocumentTest, MembersByConfiguration) {
  config::Paths unconfigured;
  unconfigured.Org = "/home/u/tasks.jsonl";
  unconfigured.Sources = {{"org", "default"}, {"archive", "default"}};
  EXPECT_EQ(pathsDocument(unconfigured),
            "{\"configured\":false,\"partial\":false}\n");
  // One source that is not "default" is enough to turn partial on while configured stays false.
  unconfigured.Sources["org"] = "ZORVIL_FILE env";
  EXPECT_EQ(pathsDocument(unconfigured),
            "{\"configured\":false,\"partial\":true}\n");

  config::Paths configured;
  configured.Configured = true;
  configured.Org = "/data/<a&b>/tasks.jsonl";
  configured.Archive = "/data/\"q\"\\\xe2\x80\xa8\xff/archive.jsonl";
  EXPECT_EQ(
      pathsDocument(configured),
      "{\"configured\":true,\"partial\":false,"
      "\"file\":\"/data/\\u003ca\\u0026b\\u003e/tasks.jsonl\","
      "\"archive\":\"/data/\\\"q\\\"\\\\\\u2028\\ufffd/archive.jsonl\"}\n");
}

}  // namespace
}  // namespace zorvil::main
