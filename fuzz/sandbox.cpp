/*
 * Keeps a live and an archive file in a scratch directory and hands out stores over it. An input
 * starts with Reset, which clears what the last one left, before MakeStore's store works on the
 * new files. Read gives both files back as whole texts for comparison, and a setup step that fails
 * here ends in Fail, just like a broken property.
 */
#include "sandbox.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"

namespace zorvil::fuzz {

void Fail(std::string_view property, std::string_view details) {
  std::fprintf(stderr, "\n==== fuzz property broken: %.*s\n%.*s\n",
               static_cast<int>(property.size()), property.data(),
               static_cast<int>(details.size()), details.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

std::string Escaped(const journal::FileText& text) {
  if (!text) return "(no file)";
  std::string shown = *text;
  // The cut counts raw bytes before escaping, so the printed text can be longer than 4000
  // characters.
  if (shown.size() > 4000) shown = shown.substr(0, 4000) + "...";
  return "\"" + absl::CEscape(shown) + "\"";
}

// Keeps a missing file apart from an empty one: the first gives nullopt, the second an empty
// string.
std::optional<std::string> ReadOptional(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) Fail("sandbox write", path);
}

}  // namespace

std::string Describe(const Texts& texts) {
  return "live: " + Escaped(texts.Org) + "\narchive: " + Escaped(texts.Archive);
}

Sandbox::Sandbox() {
  std::string base = "/dev/shm";
  if (!std::filesystem::is_directory(base)) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/zorvil-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards the pattern is the real path.
  if (mkdtemp(pattern.data()) == nullptr) Fail("sandbox mkdtemp", pattern);
  dir_ = pattern;
}

void Sandbox::Reset(const Texts& texts) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
  if (texts.Org) WriteText(LivePath(), *texts.Org);
  if (texts.Archive) WriteText(ArchivePath(), *texts.Archive);
}

Texts Sandbox::Read() const {
  return {ReadOptional(LivePath()), ReadOptional(ArchivePath())};
}

store::Store Sandbox::MakeStore() const {
  store::Options options;
  options.JournalDir = dir_ + "/journal";
  options.Now = [] { return absl::FromUnixSeconds(1741169229); };
  options.Device = "fuzz";
  // The counter is shared, so copies of the callback continue one sequence: 7e000000, then
  // 7e000001. Each new store starts over.
  auto next = std::make_shared<uint32_t>(0x7e000000u);
  options.IDSource = [next] { return absl::StrFormat("%08x", (*next)++); };
  return store::Store(LivePath(), ArchivePath(), std::move(options));
}

Sandbox::~Sandbox() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Sandbox& SharedSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

}  // namespace zorvil::fuzz
