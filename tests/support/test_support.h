// Helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lmx::test {

// A fresh, empty folder for one test (removed at exit of the test object).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command line (test fixtures made by Debian tools); returns its exit status.
int RunCommand(const std::string& command);
// True when a program is on PATH.
bool HaveProgram(const std::string& name);
// Standard base64 (padding optional); stops at the first other character.
std::vector<uint8_t> DecodeBase64(const std::string& text);
// Folder of the shared conformance suites, or "" when absent.
std::string CorpusDir(const std::string& sub);

// Ceiling for waits on other threads and processes: generous, because CI
// machines are often busy.  A wait ends as soon as its condition holds.
constexpr int kWaitCeilingMs = 30000;

// Runs `step` (pump a queue, wait a little) until `done` holds or `ms`
// milliseconds have passed; returns the last answer of `done`.
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step, int ms = kWaitCeilingMs);

}  // namespace lmx::test
