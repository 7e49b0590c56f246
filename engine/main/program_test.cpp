// The zorvil-api program as a user runs it: arguments, environment, exit
// code and what it prints.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/test_client.h"
#include "determinism/env.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "main/test_process.h"

namespace zorvil::main {
namespace {

// An Inbox holding one open task, "Call" (0000000a).
constexpr char kInboxCall[] =
    "{\"type\":\"section\",\"id\":\"000000f1\",\"title\":\"Inbox\"}\n"
    "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"000000f1\","
    "\"state\":\"TODO\",\"title\":\"Call\"}\n";

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// A missing file reads as an empty string, so a comparison with "" does not prove that the file
// exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test an empty home folder and a list of environment variables for the program. Tests
// add to env_ before they start it; run feeds stdin from a file, runFromClosedPipe from a pipe
// that has already lost its writer, and both collect the exit code, stdout and stderr.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests apart when they run at the same time
    // in several processes.
    home_ = fs::temp_directory_path() /
            ("zorvil-api-program-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // ZORVIL_DIR is left out on purpose of the base list: a test begins unconfigured and adds the
    // variable when it wants a library.
    env_ = {"HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "PATH=/usr/bin:/bin", "ZORVIL_PIN_HOSTNAME=test"};
  }
  void TearDown() override { fs::remove_all(home_); }

  // A library folder with a live file holding only its meta record.
  std::string library() {
    const fs::path dir = home_ / "lib";
    fs::create_directories(dir);
    // Starts the live file over with each call and leaves env_ alone, so a caller that wants the
    // library served adds ZORVIL_DIR itself.
    std::ofstream(dir / "tasks.jsonl") << "{\"type\":\"meta\",\"version\":2}\n";
    return dir.string();
  }

  // A library whose live file holds these records after its meta line, and
  // the program pointed at it.
  std::string servedLibrary(std::string_view records) {
    const std::string dir = library();
    // Opened for appending, which keeps the meta record written by library() as the first line.
    std::ofstream(fs::path(dir) / "tasks.jsonl", std::ios::app) << records;
    env_.push_back("ZORVIL_DIR=" + dir);
    return dir;
  }

  // Code stays -1 when the program was not started, as when the pipe could not be opened.
  struct Result {
    int Code = -1;
    std::string Out, Err;
  };

  // Starts the program with stdout on a pipe and stderr in a file; stdin
  // reads `input`, or nothing.
  pid_t start(const std::vector<std::string>& args, int& out_fd,
              const fs::path& err_path, const std::string& input = "") {
    const fs::path in_path = home_ / "stdin";
    // The stream is a temporary that closes at the end of this statement, so the input is complete
    // in the file before the program starts.
    std::ofstream(in_path, std::ios::binary) << input;
    // Returns while the program runs; the caller has to read and close out_fd and wait for the
    // process.
    return testing::SpawnProgram(args, env_, in_path.string(),
                                 err_path.string(), out_fd);
  }

  static std::string readUntilEnd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    // The read gives 0 once the last writing end of the pipe is closed, normally when the program
    // ends. A read error ends the loop as well, and what came before it is kept.
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  static int wait(pid_t pid) { return testing::WaitExit(pid); }

  Result run(const std::vector<std::string>& args,
             const std::string& input = "") {
    int out_fd;
    const fs::path err = home_ / "stderr";
    const pid_t pid = start(args, out_fd, err, input);
    Result r;
    // Stdout is drained before the wait. The other way round, a program with more output than the
    // pipe holds would block on its write and the wait would not return.
    r.Out = readUntilEnd(out_fd);
    ::close(out_fd);
    r.Code = wait(pid);
    r.Err = readFile(err);
    return r;
  }

  // The same with stdin a pipe that holds all of `input` and whose writer
  // is gone: its last line is known to be the last as it is read.
  Result runFromClosedPipe(const std::vector<std::string>& args,
                           const std::string& input) {
    Result r;
    const fs::path fifo = home_ / "fifo";
    // One test may call this several times, and mkfifo fails when the path already exists.
    fs::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Every line is in the pipe before the program starts; the writer goes
    // once it holds the reading end.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // Opening for both reading and writing does not wait for another process, as opening a pipe
    // for writing alone would. O_CLOEXEC keeps the child from inheriting this end; with a copy of
    // it the child would wait for its own end of input forever.
    EXPECT_GE(writer, 0);
    if (writer < 0) return r;
    // Nobody reads yet, so the input has to fit into the pipe's buffer; a longer one would block
    // here.
    EXPECT_EQ(::write(writer, input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    int out_fd = -1;
    const fs::path err = home_ / "stderr";
    const pid_t pid =
        testing::SpawnProgram(args, env_, fifo.string(), err.string(), out_fd);
    ::close(writer);
    // By now the parent has closed its end, so the program meets the end of input right after the
    // last line.
    r.Out = readUntilEnd(out_fd);
    ::close(out_fd);
    r.Code = wait(pid);
    r.Err = readFile(err);
    return r;
  }

  static int freePort() { return testing::FreePort(); }

  // The undo journal the program keeps for the library in `dir`.
  journal::Journal journalOf(const std::string& dir) const {
    // Uses the variables the program was given, so that the journal folder is worked out from the
    // same settings. Call it with env_ as it was for the run.
    std::map<std::string, std::string, std::less<>> vars;
    for (const std::string& e : env_) {
      // Cuts at the first "=", so a value may hold more of them; of two entries with one name the
      // later wins.
      const size_t eq = e.find('=');
      vars[e.substr(0, eq)] = e.substr(eq + 1);
    }
    const std::string live = (fs::path(dir) / "tasks.jsonl").string();
    return journal::Journal(
        journal::DirFor(live, determinism::Env(std::move(vars))),
        journal::Canonical(live), 1000, "");
  }
  journal::History historyOf(const std::string& dir) const {
    return journalOf(dir).Load();
  }

  fs::path home_;
  std::vector<std::string> env_;
};

// Covers what is decided from the arguments alone; no library is configured, and none of these
// runs gets far enough to need one.
TEST_F(ProgramTest, VersionAndArgumentChecks) {
  // The positional argument is refused even though --version was given, so this check comes before
  // the version is printed.
  Result r = run({"--version", "x"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "zorvil-api does not accept positional arguments\n");
  EXPECT_EQ(r.Out, "");

  // Port 0 is refused in the table below but does not matter here: the version is answered before
  // the port is checked.
  r = run({"--port", "0", "--version"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_THAT(r.Out, MatchesRegex("zorvil-api dev \\([0-9a-f]{7,}\\)\n"));
  EXPECT_EQ(r.Err, "");

  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  // The rows also fix the order of the checks. With both modes and port 65535 the choice of modes
  // is refused, with 65536 the port is. The bind address is compared exactly, so a trailing space
  // is enough to refuse it.
  const std::vector<Case> cases = {
      {{"--paths-json", "--port", "0"},
       "zorvil-api port must be between 1 and 65535\n"},
      {{"--paths-json", "--port", "65536"},
       "zorvil-api port must be between 1 and 65535\n"},
      {{"--bind", "localhost"},
       "zorvil-api supports only the 127.0.0.1 loopback bind\n"},
      {{"--bind", "127.0.0.1 "},
       "zorvil-api supports only the 127.0.0.1 loopback bind\n"},
      {{"--stdio", "--paths-json", "--port", "65535"},
       "choose either --stdio or --paths-json\n"},
      {{"--stdio", "--paths-json", "--port", "65536"},
       "zorvil-api port must be between 1 and 65535\n"},
  };
  for (const Case& c : cases) {
    r = run(c.Args);
    EXPECT_EQ(r.Code, 1) << c.Args[0];
    EXPECT_EQ(r.Err, c.Err) << c.Args[0];
  }

  // This number does not fit 64 bits and fails in the parser, which adds the usage text to the
  // error. 65536 parses and is refused later with a single line.
  r = run({"--port", "99999999999999999999"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_THAT(r.Err, ::testing::StartsWith(
                         "invalid value \"99999999999999999999\" for flag "
                         "--port: value out of range\nUsage: zorvil-api "
                         "[--port PORT] [--stdio | --paths-json]\n"));
  // Asking for help prints the same usage to stderr but counts as success.
  r = run({"-h"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_THAT(r.Err, ::testing::StartsWith("Usage: zorvil-api"));
}

TEST_F(ProgramTest, PathsDocument) {
  Result r = run({"--paths-json"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "{\"configured\":false,\"partial\":false}\n");

  // One variable of the per-file pair is set and its partner is not: still unconfigured, but now
  // partial.
  env_.push_back("ZORVIL_FILE=" + (home_ / "t.jsonl").string());
  r = run({"--paths-json"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "{\"configured\":false,\"partial\":true}\n");

  // Takes ZORVIL_FILE off again, so that the folder is the one setting left to resolve the paths
  // from.
  env_.pop_back();
  const std::string dir = library();
  env_.push_back("ZORVIL_DIR=" + dir);
  r = run({"--paths-json"});
  EXPECT_EQ(r.Code, 0);
  // library() creates no archive file, yet its path is listed: the document shows where files
  // belong and not whether they exist.
  EXPECT_EQ(r.Out, "{\"configured\":true,\"partial\":false,\"file\":\"" + dir +
                       "/tasks.jsonl\",\"archive\":\"" + dir +
                       "/archive.jsonl\"}\n");
}

// An empty argument list means the HTTP mode. Both modes must stop with the same advice and print
// nothing on stdout, where a client would look for answers.
TEST_F(ProgramTest, AnUnconfiguredLibraryIsRefusedInBothModes) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--stdio"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err,
              "zorvil is not configured; refusing to choose a task-data "
              "directory\ncreate " +
                  (home_ / "config" / "zorvil" / "config").string() +
                  " containing: dir = /absolute/path/to/task-data\n"
                  "or set ZORVIL_DIR; per-file configuration requires both "
                  "ZORVIL_FILE and ZORVIL_ARCHIVE\n");
  }
}

TEST_F(ProgramTest, ServesUntilASignal) {
  env_.push_back("ZORVIL_DIR=" + library());
  // Both signals must end the program in an orderly way with exit code 0, each in a run and on a
  // port of its own.
  for (int sig : {SIGTERM, SIGINT}) {
    const int port = freePort();
    int out_fd;
    const fs::path err = home_ / "stderr";
    const pid_t pid = start({"--port", std::to_string(port)}, out_fd, err);
    // Nothing is printed before the listener is open, so once the lines
    // are there the port answers.
    std::string out;
    while (std::count(out.begin(), out.end(), '\n') < 2) {
      char buf[512];
      const ssize_t n = ::read(out_fd, buf, sizeof buf);
      // A read of 0 means that the program ended early. Without this stop the loop would spin,
      // since the second newline could no longer come.
      ASSERT_GT(n, 0) << readFile(err);
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(out, "zorvil-api listening on http://127.0.0.1:" +
                       std::to_string(port) +
                       "\ntasks source: ZORVIL_DIR env; archive source: "
                       "ZORVIL_DIR env\n");

    api::testing::Client c(port);
    // Uses the name localhost with the right port, which has to be accepted next to the address
    // that the start-up line shows.
    ASSERT_TRUE(c.Send("GET /api/v1/history HTTP/1.1\r\nHost: localhost:" +
                       std::to_string(port) + "\r\n\r\n"));
    const std::optional<api::testing::Reply> reply = c.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 200);

    ::kill(pid, sig);
    // Waits for the end before stderr is read, so the log line is complete. The pattern covers the
    // whole file, so one line and nothing else is expected.
    EXPECT_EQ(wait(pid), 0);
    ::close(out_fd);
    EXPECT_THAT(
        readFile(err),
        MatchesRegex("\\{\"event\":\"http_request\",\"request_id\":"
                     "\"req_[0-9a-f]{16}\",\"method\":\"GET\",\"route\":"
                     "\"/api/v1/history\",\"status\":200,\"duration_ms\":"
                     "[0-9]+\\.[0-9]+\\}\n"));
  }
}

// Lines read from a pipe whose writer is gone: the last one is answered
// knowing that no line follows, which keeps nothing for later, with the
// bytes it gets from a file.
TEST_F(ProgramTest, TheLastLineOfAClosedPipeIsAnsweredAsFromAFile) {
  const std::string dir = servedLibrary(kInboxCall);
  // A fixed time, ids in sequence and a fixed zone let two separate processes give identical
  // bytes, which the comparison below needs.
  env_.push_back("ZORVIL_PIN_NOW=2026-06-01T12:00:00Z");
  env_.push_back("ZORVIL_PIN_IDS=seq");
  env_.push_back("ZORVIL_TIMEZONE=UTC");
  const std::string create =
      R"({"method":"POST","path":"/api/v1/tasks","body":{"title":"Paint"}})";
  const std::string snapshot = R"({"method":"GET","path":"/api/v1/snapshot"})";
  const std::string open =
      R"({"method":"GET","path":"/api/v1/tasks?scope=open"})";
  const std::string live = readFile(fs::path(dir) / "tasks.jsonl");
  // Puts the live file back and drops the state folder, journal included. Without it the task
  // created by the first run would still be there for the second, and the answers would differ.
  const auto fresh = [&] {
    std::ofstream(fs::path(dir) / "tasks.jsonl", std::ios::trunc) << live;
    fs::remove_all(home_ / "state");
  };
  // Single reads, a single write, and three lines of which just the last is the last, so that a
  // write and a read also happen before the shortened path is taken.
  for (const std::string& input :
       {snapshot + "\n", open + "\n", create + "\n",
        create + "\n" + open + "\n" + snapshot + "\n"}) {
    SCOPED_TRACE(input);
    fresh();
    // The run from a file is the reference; its exit code is asserted so that two equally failed
    // runs cannot pass as equal.
    const Result from_file = run({"--stdio"}, input);
    ASSERT_EQ(from_file.Code, 0);

    fresh();
    const Result from_pipe = runFromClosedPipe({"--stdio"}, input);
    EXPECT_EQ(from_pipe.Code, 0);
    EXPECT_EQ(from_pipe.Out, from_file.Out);
    EXPECT_EQ(from_pipe.Err, "");
  }
}

// A process that ends after its read keeps the archive as its text and
// its delegation traces: every read of the archive answers as in a process
// that goes on.
TEST_F(ProgramTest, TheLastLineOfAClosedPipeReadsTheArchiveAsFromAFile) {
  const std::string dir = servedLibrary(kInboxCall);
  // Two archived records: "Filed" carries a delegation, and "Dropped" is its child and carries a
  // proposer, so each leaves a different trace for the answers to pick up.
  std::ofstream(fs::path(dir) / "archive.jsonl")
      << "{\"type\":\"meta\",\"version\":2}\n"
         "{\"type\":\"task\",\"id\":\"0000000b\",\"state\":\"DONE\","
         "\"title\":\"Filed\",\"closed\":\"2026-05-01\",\"archived\":"
         "\"2026-05-02\",\"archived_parent\":\"000000f1\",\"delegation\":{"
         "\"kind\":\"agent\",\"agent\":\"Codex\",\"mode\":\"refine\","
         "\"status\":\"ready\",\"at\":\"2026-05-01T09:00:00Z\"}}\n"
         "{\"type\":\"task\",\"id\":\"0000000c\",\"parent\":\"0000000b\","
         "\"state\":\"DONE\",\"title\":\"Dropped\",\"closed\":"
         "\"2026-05-01\",\"proposed_by\":{\"name\":\"planner\",\"kind\":"
         "\"agent\"},\"updated\":\"2026-05-01T10:00:00Z#laptop\"}\n";
  env_.push_back("ZORVIL_PIN_NOW=2026-06-01T12:00:00Z");
  env_.push_back("ZORVIL_PIN_IDS=seq");
  env_.push_back("ZORVIL_TIMEZONE=UTC");
  struct Case {
    std::string Path;
    std::string Shows;  // a part of the answer that comes from the archive
  };
  // The first two rows do not ask for the archive, yet must show agent names that occur there
  // alone: "codex" from the delegation of "Filed" and "planner" from the proposer of "Dropped".
  // The restore row counts one descendant, which is "Dropped".
  const Case cases[] = {
      {"/api/v1/snapshot", R"("agent":"codex")"},
      {"/api/v1/snapshot", R"("agent":"planner")"},
      {"/api/v1/snapshot?archive=true", R"("title":"Dropped")"},
      {"/api/v1/tasks?scope=archived", R"("title":"Filed")"},
      {"/api/v1/tasks?scope=all", R"("title":"Dropped")"},
      {"/api/v1/archive/0000000b/restore", R"("descendant_count":1)"},
      {"/api/v1/meta", R"("status":200)"},
  };
  // All rows are reads, so the library is not put back between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const std::string line = R"({"method":"GET","path":")" + c.Path + "\"}\n";
    const Result alone = runFromClosedPipe({"--stdio"}, line);
    EXPECT_EQ(alone.Code, 0);
    EXPECT_EQ(alone.Err, "");
    EXPECT_NE(alone.Out.find(R"({"status":200,)"), std::string::npos)
        << alone.Out;
    // Compared on its own as well, because two runs that both left out the archive would still be
    // equal to each other.
    EXPECT_NE(alone.Out.find(c.Shows), std::string::npos) << alone.Out;
    // Read from a file, the line is not known to be the last.
    const Result from_file = run({"--stdio"}, line);
    EXPECT_EQ(alone.Out, from_file.Out);
  }
}

// A create that is the last line takes the new id past those of the
// archive as a create that is not does, though its read let go of the
// archive's records before the write.
TEST_F(ProgramTest, TheLastLinesCreateTakesNoIdOfTheArchive) {
  const std::string dir = servedLibrary(kInboxCall);
  std::string archive = "{\"type\":\"meta\",\"version\":2}\n";
  // Fills the ids 00000000 to 00000002, so 00000003 is the first one free in the sequence.
  for (const char* id : {"00000000", "00000001", "00000002"}) {
    absl::StrAppend(&archive, "{\"type\":\"task\",\"id\":\"", id,
                    "\",\"state\":\"DONE\",\"title\":\"Filed ", id,
                    "\",\"closed\":\"2026-05-01\",\"archived\":"
                    "\"2026-05-02\"}\n");
  }
  std::ofstream(fs::path(dir) / "archive.jsonl") << archive;
  env_.push_back("ZORVIL_PIN_NOW=2026-06-01T12:00:00Z");
  env_.push_back("ZORVIL_PIN_IDS=seq");
  env_.push_back("ZORVIL_TIMEZONE=UTC");
  const std::string live = readFile(fs::path(dir) / "tasks.jsonl");
  const std::string create =
      R"({"method":"POST","path":"/api/v1/tasks","body":{"title":"Paint"}})"
      "\n";
  std::string answers[2];
  // Round 0 reads the create from a file and round 1 from the closed pipe. Both start from the
  // same live file and an empty state folder, or the second would meet the task of the first.
  for (int last = 0; last < 2; ++last) {
    std::ofstream(fs::path(dir) / "tasks.jsonl", std::ios::trunc) << live;
    fs::remove_all(home_ / "state");
    const Result created = last ? runFromClosedPipe({"--stdio"}, create)
                                : run({"--stdio"}, create);
    EXPECT_EQ(created.Code, 0);
    EXPECT_EQ(created.Err, "");
    EXPECT_NE(created.Out.find(R"({"status":201,)"), std::string::npos)
        << created.Out;
    answers[last] = created.Out;
  }
  EXPECT_EQ(answers[1], answers[0]);
  // Equal answers alone could both be wrong; the id itself shows that the archive was taken into
  // account.
  EXPECT_NE(answers[1].find(R"("id":"00000003")"), std::string::npos)
      << answers[1];
}

// Three inputs in turn: a blank line, two requests of which the second has no newline, and nothing
// at all. Each run must end with exit code 0, as a refused line is an answer and not a failure of
// the program.
TEST_F(ProgramTest, StdioAnswersEachLineUntilTheInputEnds) {
  env_.push_back("ZORVIL_DIR=" + library());
  // A blank line is not skipped; it counts as a request and gets its own 400.
  Result r = run({"--stdio"}, "\n");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out,
            "{\"status\":400,\"body\":{\"error\":{\"code\":\"malformed_"
            "request\",\"details\":{},\"message\":\"Expected one JSON "
            "request object per line.\",\"request_id\":\"stdio\"}}}\n");
  EXPECT_EQ(r.Err, "");

  // No request log in this mode; the last line needs no newline.
  r = run({"--stdio"},
          "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}\n"
          "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}");
  EXPECT_EQ(r.Code, 0);
  EXPECT_THAT(
      r.Out,
      MatchesRegex(
          "(\\{\"status\":200,\"body\":\\{\"data\":\\{\"undo\":null,"
          "\"redo\":null,\"store_revision\":\"s1\\.[^\"]+\"\\},"
          "\"meta\":\\{\"store_revision\":\"s1\\.[^\"]+\"\\}\\}\\}\n){2}"));
  EXPECT_EQ(r.Err, "");

  // No line means no answer, in contrast to the blank line above.
  r = run({"--stdio"}, "");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "");
}

TEST_F(ProgramTest, MetaOverTheBridgeAnswers304ToItsOwnTag) {
  env_.push_back("ZORVIL_DIR=" + library());
  // Kept without a newline, so that the second run can cut off the closing brace and add
  // if_none_match before closing the object again.
  const std::string line = R"({"method":"GET","path":"/api/v1/meta"})";
  Result r = run({"--stdio"}, line + "\n");
  EXPECT_EQ(r.Code, 0);
  // The tag has a third part of 12 hex digits after the 64 of the store revision, while
  // store_revision inside the body ends after the 64.
  EXPECT_THAT(r.Out,
              MatchesRegex(R"(\{"status":200,"etag":"s1\.[0-9a-f]{64}\.)"
                           R"([0-9a-f]{12}","body":\{"data":\{"api_version":)"
                           R"("v1",.*"named_agents":true\}\},"meta":\{)"
                           R"("store_revision":"s1\.[0-9a-f]{64}"\}\}\})"
                           "\n"));
  // 8 is the length of "etag":" with its quotes and colon; the tag then runs to the next quote.
  const size_t at = r.Out.find("\"etag\":\"") + 8;
  const std::string tag = r.Out.substr(at, r.Out.find('"', at) - at);

  // Another process over the same library and settings: the same tag.
  r = run({"--stdio"}, line.substr(0, line.size() - 1) +
                           R"(,"if_none_match":")" + tag + "\"}\n");
  EXPECT_EQ(r.Code, 0);
  // Nothing of the first process is left but the files, so an equal tag shows that it follows from
  // the library and the settings and not from the process.
  EXPECT_EQ(r.Out, R"({"status":304,"etag":")" + tag +
                       R"(","body":null})"
                       "\n");
}

TEST_F(ProgramTest, SyncFramesAreRefusedBeforeTheLibraryIsTouched) {
  env_.push_back("ZORVIL_DIR=" + library());
  // Three frames refused for different reasons. The first mixes a sync with a method, the second
  // spells the operation with a capital letter, and the third has no if_match; its body is
  // malformed too, but the missing revision is what gets reported.
  const Result r = run({"--stdio"},
                       "{\"sync\":\"export\",\"method\":\"GET\"}\n"
                       "{\"sync\":\"Merge\"}\n"
                       "{\"sync\":\"merge\",\"body\":[\"not a body\"]}\n");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(
      r.Out,
      "{\"status\":400,\"body\":{\"error\":{\"code\":\"malformed_request\","
      "\"details\":{},\"message\":\"Sync cannot be combined with an HTTP "
      "request.\",\"request_id\":\"stdio\"}}}\n"
      "{\"status\":400,\"body\":{\"error\":{\"code\":\"malformed_request\","
      "\"details\":{},\"message\":\"Unknown sync operation.\",\"request_id\":"
      "\"stdio\"}}}\n"
      "{\"status\":428,\"body\":{\"error\":{\"code\":\"missing_"
      "precondition\",\"details\":{},\"message\":\"Supply the local revision "
      "in if_match.\",\"request_id\":\"stdio\"}}}\n");
  EXPECT_EQ(r.Err, "");
}

// The live file travels as one JSON string with its newline escaped, and the archive is null
// because library() creates none. An export must report changed as false.
TEST_F(ProgramTest, ExportAnswersTheLibraryAsItStands) {
  env_.push_back("ZORVIL_DIR=" + library());
  // Asks once without a body and once with a null base; the pattern repeats for two lines, so both
  // must have the same shape.
  const Result r = run({"--stdio"},
                       "{\"sync\":\"export\"}\n"
                       "{\"sync\":\"export\",\"body\":{\"base\":null}}\n");
  EXPECT_EQ(r.Code, 0);
  EXPECT_THAT(
      r.Out,
      MatchesRegex(
          "(\\{\"status\":200,\"body\":\\{\"data\":\\{\"live\":"
          "\"\\{\\\\\"type\\\\\":\\\\\"meta\\\\\",\\\\\"version\\\\\":2\\}"
          "\\\\n\",\"archive\":null,\"revision\":\"([^\"]+)\"\\},"
          "\"meta\":\\{\"changed\":false,\"store_revision\":\"[^\"]+\"\\}"
          "\\}\\}\n){2}"));
}

TEST_F(ProgramTest, APortInUseEndsWithTheListenersError) {
  env_.push_back("ZORVIL_DIR=" + library());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port is left at zero, so the system picks a free one, and getsockname then tells which it
  // was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  // The socket stays open for the whole run, so the port is certain to be taken when the program
  // tries it.
  const Result r = run({"--port", port});
  ::close(fd);
  EXPECT_EQ(r.Code, 1);
  // No start-up line may appear, since those promise a port that answers.
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "zorvil-api: listen tcp 127.0.0.1:" + port +
                       ": bind: Address already in use\n");
}

TEST_F(ProgramTest, StdioReadsTasksAndTheSnapshot) {
  const std::string dir = servedLibrary(kInboxCall);
  // The checks below address the answers by position in this list, so a new path belongs at its
  // end or the numbers have to follow.
  const std::vector<std::string> paths = {
      "/api/v1/tasks?scope=delegated&delegated=false",
      "/api/v1/tasks?scope=OPEN",
      "/api/v1/tasks?project=ABCDEF12",
      "/api/v1/tasks?project=0123abcd",
      "/api/v1/tasks?scope=open&state=DONE",
      "/api/v1/snapshot?closed=Today",
      "/api/v1/snapshot",
      "/api/v1/snapshot?archive=true",
      "/api/v1/meta",
  };
  std::string input;
  for (const std::string& p : paths) {
    input += "{\"method\":\"GET\",\"path\":\"" + p + "\"}\n";
  }
  const Result r = run({"--stdio"}, input);
  EXPECT_EQ(r.Code, 0);
  std::vector<std::string> lines;
  std::istringstream out(r.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Guards the indexing below: with fewer answers than paths, reading lines[i] would run past the
  // end.
  ASSERT_EQ(lines.size(), paths.size()) << r.Out;

  const auto has = [&](size_t i, const std::string& part) {
    EXPECT_NE(lines[i].find(part), std::string::npos) << paths[i] << "\n"
                                                      << lines[i];
  };
  // Values are matched by case: OPEN and Today are refused, with a message that lists the accepted
  // words in lower case.
  has(0, "{\"status\":422,");
  has(0,
      "{\"fields\":{\"delegated\":[\"false contradicts "
      "scope=delegated\"]}}");
  has(1,
      "\"scope\":[\"must be open, proposed, done, archived, all, "
      "rejected, delegated, or agent_ready\"]");
  // ABCDEF12 does not have the form of an id and is an invalid field. 0123abcd in the next check
  // has the form but names no section, which makes it a 404.
  has(2, "\"project\":[\"must be a stable section id\"]");
  has(3, "{\"status\":404,");
  has(3,
      "\"message\":\"project does not identify a live section.\","
      "\"details\":{\"project\":\"0123abcd\"}");
  // Open tasks that are also DONE cannot exist, but the query is well formed, so the answer is an
  // empty list and not an error.
  has(4, "{\"status\":200,");
  has(4, "{\"data\":[],\"meta\":{\"store_revision\":\"");
  has(5, "{\"status\":422,");
  has(5, "\"closed\":[\"must be all, none or today\"]");
  has(6, "{\"status\":200,");
  has(6, "\"tasks\":[{\"id\":\"0000000a\",");
  // Without archive=true the two members are missing altogether. With it, and no archive file,
  // they are present and empty.
  EXPECT_EQ(lines[6].find("\"archive\""), std::string::npos);
  EXPECT_EQ(lines[6].find("\"archive_sections\""), std::string::npos);
  has(7, "\"archive\":[],\"archive_sections\":[]}");

  // The snapshot names the meta answer's entity tag.
  const std::string key = "\"etag\":\"";
  const size_t at = lines[8].find(key);
  ASSERT_NE(at, std::string::npos) << lines[8];
  // The value starts at + key.size() and ends before the next quote; the length is the distance
  // between the two.
  const std::string etag = lines[8].substr(
      at + key.size(), lines[8].find('"', at + key.size()) - at - key.size());
  EXPECT_FALSE(etag.empty());
  // Both answers come from one run with no write between them, so the tags have to agree.
  has(6, "\"meta_etag\":\"" + etag + "\"");
}

// The text of the first `"key":"..."` in the line; "" when there is none.
std::string textAfter(const std::string& line, const std::string& key) {
  // The pattern includes the opening quote of the value, so a member that is null counts as
  // absent.
  const std::string quoted = "\"" + key + "\":\"";
  const size_t at = line.find(quoted);
  if (at == std::string::npos) return "";
  const size_t from = at + quoted.size();
  // Ends at the next quote without looking for a backslash, so it suits values that hold no
  // escaped quote, such as tags, revisions and plain labels.
  return line.substr(from, line.find('"', from) - from);
}

// The newline that ends the output does not add an empty last line, so the size equals the number
// of answers.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Uses three processes over one library: the first reads a tag and a revision, the second changes
// the title, and the third sends steps that must all be refused.
TEST_F(ProgramTest, StdioHistoryStepsAreGuardedByTheStoreRevision) {
  const std::string dir = servedLibrary(kInboxCall);
  const auto step = [](const std::string& verb, const std::string& body) {
    return "{\"method\":\"POST\",\"path\":\"/api/v1/history/" + verb +
           "\",\"body\":" + body + "}\n";
  };
  const Result read =
      run({"--stdio"},
          "{\"method\":\"GET\",\"path\":\"/api/v1/tasks/0000000a\"}\n"
          "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}\n");
  std::vector<std::string> lines = linesOf(read.Out);
  ASSERT_EQ(lines.size(), 2u) << read.Out;
  // The revision before the change; it is used later as the stale one.
  const std::string older = textAfter(lines[1], "store_revision");
  ASSERT_FALSE(older.empty()) << lines[1];

  const Result wrote = run(
      {"--stdio"},
      "{\"method\":\"PATCH\",\"path\":\"/api/v1/tasks/0000000a\",\"if_match\":"
      "\"" +
          textAfter(lines[0], "etag") +
          "\",\"body\":{\"title\":\"Ring\"}}\n"
          "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}\n");
  lines = linesOf(wrote.Out);
  ASSERT_EQ(lines.size(), 2u) << wrote.Out;
  ASSERT_THAT(lines[0], MatchesRegex("\\{\"status\":200,.*")) << lines[0];
  const std::string current = textAfter(lines[1], "store_revision");
  // The stale case further down means something only if the change really moved the revision.
  ASSERT_NE(current, older) << lines[1];

  const std::string live = readFile(fs::path(dir) / "tasks.jsonl");
  // Three refusals in one run: an undo without a revision, a redo with the current revision but
  // nothing to redo, and an undo with the outdated revision. The closing read then shows the state
  // they left.
  const Result refused =
      run({"--stdio"},
          step("undo", "{}") +
              step("redo", "{\"store_revision\":\"" + current + "\"}") +
              step("undo", "{\"store_revision\":\"" + older + "\"}") +
              "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}\n");
  EXPECT_EQ(refused.Code, 0);
  lines = linesOf(refused.Out);
  ASSERT_EQ(lines.size(), 4u) << refused.Out;
  EXPECT_THAT(lines[0], MatchesRegex("\\{\"status\":422,.*\"details\":"
                                     "\\{\"fields\":\\{\"store_revision\":"
                                     "\\[\"is required\"\\]\\}\\}.*"));
  EXPECT_THAT(
      lines[1],
      MatchesRegex("\\{\"status\":409,.*\"message\":\"Nothing to "
                   "redo\\.\",\"details\":\\{\"reason\":\"empty\"\\}.*"));
  // The refusal hands back the current revision, so a client learns which one it would have to
  // send.
  EXPECT_THAT(
      lines[2],
      MatchesRegex("\\{\"status\":409,.*\"message\":\"The store changed "
                   "since that revision; refetch and retry\\.\","
                   "\"details\":\\{\"reason\":\"stale_store_revision\","
                   "\"store_revision\":\"" +
                   current + "\"\\}.*"));
  // The refused steps must leave no trace: the file is the same, the revision has not moved, and
  // there is still nothing to redo.
  EXPECT_EQ(readFile(fs::path(dir) / "tasks.jsonl"), live);
  EXPECT_EQ(textAfter(lines[3], "store_revision"), current);
  EXPECT_NE(lines[3].find("\"redo\":null"), std::string::npos) << lines[3];
}

// Each file gets a task whose body is a checklist, so the migration has to rewrite both, and one
// undo has to bring both back.
TEST_F(ProgramTest, StdioUndoesAChecklistMigrationOfBothFiles) {
  const std::string dir = servedLibrary(
      "{\"type\":\"section\",\"id\":\"000000f1\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"000000f1\","
      "\"state\":\"TODO\",\"title\":\"Shop\",\"body\":\"- [ ] milk\"}\n");
  std::ofstream(fs::path(dir) / "archive.jsonl")
      << "{\"type\":\"meta\",\"version\":2}\n"
      << "{\"type\":\"task\",\"id\":\"000000d1\",\"state\":\"DONE\",\"title\":"
         "\"Old\",\"closed\":\"2024-02-20\",\"archived\":\"2024-02-21\","
         "\"archived_parent\":\"root\",\"body\":\"- [x] bread\"}\n";
  // The exact bytes before the migration, which the undo must restore.
  const std::string live = readFile(fs::path(dir) / "tasks.jsonl");
  const std::string archive = readFile(fs::path(dir) / "archive.jsonl");

  const Result migrated =
      run({"--stdio"},
          "{\"method\":\"POST\",\"path\":\"/api/v1/migrations/checklists\"}\n"
          "{\"method\":\"GET\",\"path\":\"/api/v1/history\"}\n");
  std::vector<std::string> lines = linesOf(migrated.Out);
  ASSERT_EQ(lines.size(), 2u) << migrated.Out;
  // The ids come with the live task first and the archived one after it, under a single status for
  // the whole migration.
  EXPECT_THAT(lines[0],
              MatchesRegex("\\{\"status\":200,\"etag\":\"s1\\.[^\"]+\","
                           "\"body\":\\{\"data\":\\{\"migrated_ids\":"
                           "\\[\"0000000a\",\"000000d1\"\\],\"skipped_ids\":"
                           "\\[\\]\\},.*\"changed\":true\\}\\}\\}"));
  EXPECT_NE(readFile(fs::path(dir) / "tasks.jsonl"), live);
  EXPECT_NE(readFile(fs::path(dir) / "archive.jsonl"), archive);
  // The history names the migration as the next step to undo. One label covers both files.
  EXPECT_EQ(textAfter(lines[1], "undo"), "migrate checklists") << lines[1];
  const std::string current = textAfter(lines[1], "store_revision");
  // After this write the entity tag and the store revision are the same text.
  EXPECT_EQ(textAfter(lines[0], "etag"), current);

  // Runs in a new process, so the step comes from the journal on disk and not from memory.
  const Result undone = run({"--stdio"},
                            "{\"method\":\"POST\",\"path\":\"/api/v1/history/"
                            "undo\",\"body\":{\"store_revision\":\"" +
                                current + "\"}}\n");
  EXPECT_THAT(undone.Out,
              MatchesRegex("\\{\"status\":200,\"body\":\\{\"data\":\\{"
                           "\"label\":\"migrate checklists\",.*\n"));
  EXPECT_EQ(readFile(fs::path(dir) / "tasks.jsonl"), live);
  EXPECT_EQ(readFile(fs::path(dir) / "archive.jsonl"), archive);
}

TEST_F(ProgramTest, StdioImportsAPreviewedFileOnce) {
  const std::string dir = library();
  const std::string before = readFile(fs::path(dir) / "tasks.jsonl");
  env_.push_back("ZORVIL_DIR=" + dir);
  // One day for both runs, so that the preview's token holds.
  env_.push_back("ZORVIL_PIN_NOW=2024-03-10T12:00:00Z");
  // In this raw string \n stays a backslash and an n, a JSON escape, so the three rows of the file
  // fit on one request line.
  const std::string source = R"("source":"title,notes\nDig,\nSow,\nReap,\n")";
  // Padded past the 1 MiB that other request lines may hold.
  const Result preview =
      run({"--stdio"},
          R"({"method":"POST","path":"/api/v1/imports/preview","body":{)" +
              std::string(2 << 20, ' ') + source + "}}\n");
  // The filling is 2 << 20, that is 2097152, blanks between JSON tokens. They make the line long
  // without changing what it means.
  EXPECT_EQ(preview.Code, 0);
  EXPECT_THAT(preview.Out, ::testing::StartsWith(R"({"status":200,)"));
  const std::string key = R"("token":")";
  const size_t at = preview.Out.find(key);
  ASSERT_NE(at, std::string::npos) << preview.Out;
  const std::string token = preview.Out.substr(
      at + key.size(),
      preview.Out.find('"', at + key.size()) - at - key.size());
  // A preview may not write: the live file is unchanged, and the journal has no state yet.
  EXPECT_EQ(readFile(fs::path(dir) / "tasks.jsonl"), before);
  EXPECT_TRUE(historyOf(dir).States.empty());

  // Sends exactly the source that was previewed, together with the token from that answer.
  const std::string apply = R"({"method":"POST","path":"/api/v1/imports",)"
                            R"("body":{)" +
                            source + R"(,"token":")" + token + "\"}}\n";
  // The second apply meets the library the first one changed.
  const Result applied = run({"--stdio"}, apply + apply);
  EXPECT_EQ(applied.Code, 0);
  std::vector<std::string> lines;
  std::istringstream out(applied.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << applied.Out;
  EXPECT_THAT(lines[0], MatchesRegex(R"(\{"status":200,"etag":"s1\.[^"]+",)"
                                     R"("body":\{"data":\{"counts":\{)"
                                     R"("carried":0,"created":3,.*)"
                                     R"("created_ids":\["[0-9a-f]{8}",)"
                                     R"("[0-9a-f]{8}","[0-9a-f]{8}"\],.*)"
                                     R"("changed":true\}\}\})"));
  // The first apply changed the library, so the token no longer fits and the repeat is refused
  // instead of creating three more tasks.
  EXPECT_THAT(lines[1], MatchesRegex(R"(\{"status":412,.*"message":"The )"
                                     R"(library, the file or the options )"
                                     R"(changed since the preview\. Preview )"
                                     R"(the import again\.".*)"));
  // Confirms the refusal in the file itself: each title is found once, and a search from behind
  // the first hit finds no other.
  const std::string live = readFile(fs::path(dir) / "tasks.jsonl");
  for (const char* title : {"Dig", "Sow", "Reap"}) {
    const std::string quoted = "\"title\":\"" + std::string(title) + "\"";
    const size_t first = live.find(quoted);
    EXPECT_NE(first, std::string::npos) << live;
    EXPECT_EQ(live.find(quoted, first + 1), std::string::npos) << live;
  }

  // One undo step, which takes the library back to before the import.
  const journal::History h = historyOf(dir);
  // Three created tasks make a single step: two states, before and after, with the cursor on the
  // second.
  EXPECT_EQ(h.Cursor, 1);
  ASSERT_EQ(h.States.size(), 2u);
  EXPECT_EQ(h.States[1].Label, "import: 3 tasks from CSV");
  // Plans one step back. Its target must be the file as it was before the import, and its current
  // side the file as it is now.
  const std::optional<journal::StepPlan> undo = journalOf(dir).Plan(-1);
  ASSERT_TRUE(undo.has_value());
  EXPECT_EQ(undo->Target.Org, before);
  EXPECT_EQ(undo->Current.Org, live);
}

}  // namespace
}  // namespace zorvil::main
