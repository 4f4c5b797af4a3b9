// Batch conversion: the job a batch dialog edits (files, output format and
// options, target folder, command list, start data), the reading of a
// command-line text into it with the batch options, the command list files,
// the target names and the run that converts every file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/batch/batch_commands.h"
#include "app/batch/convert_steps.h"
#include "core/pipeline.h"
#include "core/profile.h"
#include "core/registry.h"

namespace lmx {

// Texts of the batch dialog and its run.
enum BatchTextId : int {
  kTextBatchTitle = 40104,       // "Batch Conversion"
  kTextBatchFileName = 50025,    // "File name"
  kTextBatchAllFiles = 50054,    // "All files"
  kTextBatchStatus = 50107,      // "Status"
  kTextBatchSuccess = 50108,     // "Success"
  kTextBatchFailure = 50109,     // "Failure"
  kTextBatchConverting = 50110,  // "Converting"
  kTextBatchTextFiles = 50138,   // "Text files"
  kTextBatchSkipped = 50147,     // "Skipped"
  kTextBatchYesToAll = 1309,     // "Yes to all"
  kTextBatchSave = 40067,        // "Save"
};
void RegisterBatchTexts();

// Start flags beyond those the command line sets (kBatchStartAtOnce,
// kBatchCommandLine, kBatchFormat, kBatchOutputName in
// app/frame/command_line.h).
constexpr uint32_t kBatchNoProgress = 0x10;  // no progress window
constexpr uint32_t kBatchOverwrite = 0x20;   // replace existing targets without asking

struct BatchStart {
  uint32_t flags = 0;
  std::string commandLine;  // with kBatchCommandLine; its first token is the program
  std::string format;       // with kBatchFormat: the codec's name
  std::string outputName;   // with kBatchOutputName
};

enum class BatchStatus { None, Converting, Success, Skipped, Aborted, Failure };
// The status column's text ("" for None).
std::string BatchStatusText(BatchStatus status);

struct BatchRow {
  std::string path;
  BatchStatus status = BatchStatus::None;
  std::string target;  // the file written or meant (empty before a run)
  std::string note;    // why a row was skipped or failed, or a renamed target
};

class BatchJob {
 public:
  BatchJob();

  // --- the file list ---
  const std::vector<BatchRow>& rows() const { return rows_; }
  std::vector<BatchRow>& rows() { return rows_; }
  // False when the path is listed already (the same text).
  bool addFile(const std::string& path);
  // A name whose last element holds "*" or "?": every file of its folder
  // that matches and has an extension some codec reads; otherwise the name
  // as it is.  Returns the number of rows added.
  int addPattern(const std::string& token);
  // Every readable file of a folder (the pattern "*" in it).
  int addFolder(const std::string& folder);
  void removeRows(std::vector<int> indexes);

  // --- output ---
  // Only codecs that write; null clears the choice.
  bool setFormat(const CodecEntry* codec);
  const CodecEntry* format() const { return format_; }
  int32_t options[kMaxOptionValues] = {};
  bool optionsPresent = false;  // else the run reads the codec's stored options
  std::string targetFolder;     // as typed; see ResolveTargetFolder
  bool besideSource = false;    // each target in its source's folder (the folder text unused)
  bool capitalExtension = false;
  bool inPlace = false;         // a target that is its own source may be replaced
  uint32_t startFlags = 0;
  std::string outputName;       // with kBatchOutputName and exactly one row

  // --- the command list ---
  std::vector<BatchCommand> commands;
  // Further steps after the commands (the tool's convert operations).
  ConvertSteps steps;

  // --- start data and command-line texts ---
  // Fills the job from start data: the format (first writable codec when
  // it names none), its stored options from `profile`, the command line.
  void applyStart(const BatchStart& start, const Profile& profile);
  // Reads a command-line text (first token: the program): file names and
  // patterns into the list, the batch options after "save", the colour
  // values after "color", the image commands into the command list.
  void readCommandLine(const std::string& text);
  // One batch option ("--name" or "--name:value" without the hyphens).
  void applyBatchOption(const std::string& name, bool hasValue, const std::string& value);

  // --- command list files ---
  // The lines of an exported command list ("" for an empty list).
  std::string exportCommandList() const;
  // Writes the list through a temporary file; 0, or an errno value; an
  // empty list writes nothing and answers 0.
  int exportCommandList(const std::string& path) const;
  // Replaces the command list by the file's (its file names are added to
  // the file list); false, changing nothing, for an unreadable or empty file.
  bool importCommandList(const std::string& path);
  bool importCommandListText(const std::string& bytes);

 private:
  std::vector<BatchRow> rows_;
  const CodecEntry* format_ = nullptr;
};

// The target folder: the text made absolute; the current folder when it is
// empty or cannot be resolved; a trailing "/" removed (not from "/").
std::string ResolveTargetFolder(const std::string& text);
// "base.ext": the source name without its folder and without the text from
// its last "."; the format's first extension in the chosen case.
std::string TargetFileName(const std::string& source, const CodecEntry* format, bool capitals);

// --- the run ---

enum class OverwriteAnswer { Yes, YesToAll, No, Cancel };

// What the run tells its watcher.  Calls come from the worker threads, one
// at a time.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void rowChanged(int /*row*/, const BatchRow& /*state*/) {}
  // The writer's progress on a row: `done` of `total` (frames included).
  virtual void progress(int /*row*/, uint32_t /*done*/, uint32_t /*total*/) {}
  // An existing target; the run asks one question at a time.
  virtual OverwriteAnswer askOverwrite(const std::string& /*target*/) { return OverwriteAnswer::No; }
};

struct BatchSummary {
  int success = 0, skipped = 0, failed = 0, aborted = 0;
  bool cancelled = false;
  std::string error;  // the run could not start (no format, no target folder)
};

// Converts every row on `threads` workers (0: one per processor).  Setting
// `*cancel` stops the run: conversions under way end "Aborted" without
// leaving a file, rows not reached keep no status; finished targets stay.
BatchSummary RunBatch(BatchJob& job, BatchObserver* observer, std::atomic<bool>* cancel, int threads = 0);

}  // namespace lmx
