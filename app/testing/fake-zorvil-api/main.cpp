// fake-zorvil-api: a stand-in for the engine program in tests. The JSON file
// named by FAKE_ZORVIL_SCRIPT tells it what to do:
//   {"paths_json": {"exit": 0, "output": "<text>"},
//    "steps": [{"reply": "<line>", "pieces": 3, "exit": "mid_reply",
//               "exit_status": 0}, ...]}
// `--paths-json` prints `output` and exits with `exit` (1 with no output
// when the script has no "paths_json"). `--stdio` reads request lines; the
// n-th line read by any start of the program (counted over all of them) is
// answered by the n-th step: "reply" (default: an echo of the request) in
// "pieces" writes, then "exit" cues an exit: "before_answer" (the line read,
// nothing written), "mid_reply" (half of the reply written, no newline) or
// "after_answer". Steps run out: echo. It records each start (pid, argv,
// environment) as one JSON line in <script>.starts and each request line in
// <script>.lines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Json = nlohmann::json;

void append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) std::exit(3);
  if (write(fd, bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size())) {
    std::exit(3);
  }
  close(fd);
}

void writeOut(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(4);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t count = 0;
  for (char c; in.get(c);) count += c == '\n';
  return count;
}

// Reads one line without its newline; false at the end of input.
bool readLine(std::string& line) {
  line.clear();
  char c;
  while (true) {
    const ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

int servePaths(const Json& script) {
  const auto it = script.find("paths_json");
  if (it == script.end()) return 1;
  writeOut(it->value("output", ""));
  return it->value("exit", 0);
}

int serveStdio(const Json& script, const std::string& linesPath) {
  const Json steps = script.value("steps", Json::array());
  std::string line;
  while (readLine(line)) {
    append(linesPath, line + "\n");
    const std::size_t index = countLines(linesPath) - 1;
    const Json step = index < steps.size() ? steps[index] : Json::object();
    std::string reply;
    if (step.contains("reply")) {
      reply = step["reply"].get<std::string>();
    } else {
      reply = Json{{"status", 200},
                   {"body", {{"data", {{"line", index}, {"request", line}}}}}}
                  .dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    reply += '\n';
    const std::string exit = step.value("exit", "");
    const int status = step.value("exit_status", 0);
    if (exit == "before_answer") return status;
    if (exit == "mid_reply") {
      writeOut(reply.substr(0, reply.size() / 2));
      return status;
    }
    const std::size_t pieces =
        std::max<std::size_t>(1, step.value("pieces", std::size_t{1}));
    const std::size_t size = (reply.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < reply.size(); at += size) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writeOut(reply.substr(at, size));
    }
    if (exit == "after_answer") return status;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* scriptPath = std::getenv("FAKE_ZORVIL_SCRIPT");
  if (scriptPath == nullptr) {
    std::fprintf(stderr, "fake-zorvil-api: FAKE_ZORVIL_SCRIPT is not set\n");
    return 2;
  }
  std::ifstream in(scriptPath, std::ios::binary);
  const Json script = Json::parse(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>(), nullptr,
                                  /*allow_exceptions=*/false);
  if (!script.is_object()) {
    std::fprintf(stderr, "fake-zorvil-api: unreadable script\n");
    return 2;
  }

  Json start = {
      {"pid", getpid()}, {"argv", Json::array()}, {"env", Json::object()}};
  for (int i = 1; i < argc; ++i) start["argv"].push_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    start["env"][entry.substr(0, eq)] =
        eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  const std::string base = scriptPath;
  append(base + ".starts",
         start.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");

  if (argc == 2 && std::string(argv[1]) == "--paths-json") {
    return servePaths(script);
  }
  if (argc == 2 && std::string(argv[1]) == "--stdio") {
    return serveStdio(script, base + ".lines");
  }
  std::fprintf(stderr, "fake-zorvil-api: unknown arguments\n");
  return 2;
}
