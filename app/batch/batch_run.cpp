// The run of a batch conversion: target names planned before any work (two
// sources never share a target, a target is never another source of the
// run), then every file converted on a pool of workers.  A file is loaded,
// turned upright by its Exif orientation, edited by the command list and
// the further steps, and saved through the pipeline's temporary-file save.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/batch/batch_job.h"
#include "app/frame/command_line.h"
#include "app/settings/settings.h"
#include "core/image.h"
#include "core/texts.h"
#include "imaging/negotiate.h"
#include "metadata/exif_format.h"
#include "metadata/exif_orientation.h"
#include "os/paths.h"

namespace lmx {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Fills `id` with the device and inode of the file the path leads to, following symbolic links
// through stat. It answers false and leaves `*id` untouched when stat fails. Two spellings of one
// file give equal ids.
bool IdOf(const std::string& path, FileId* id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Uses lstat, so a dangling symbolic link counts as existing. Such a name is then neither taken as
// a free numbered target nor written over without the overwrite question.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates the folder and every missing parent; 0 or an errno value.
int MakeFolders(const std::string& folder) {
  // An existing path answers 0 only if it is a folder, and ENOTDIR otherwise. Missing parents are
  // created first through the recursion, which stops at "." and "/".
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const std::string parent = FolderOf(folder);
  if (parent != folder && parent != "." && parent != "/") {
    const int e = MakeFolders(parent);
    if (e) return e;
  }
  // EEXIST counts as success, so a folder created meanwhile by another worker or process does not
  // fail the run.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

// The same file whatever the spelling of its folder: the folder resolved.
std::string TargetKey(const std::string& target) {
  // Only the folder goes through realpath, because the target file itself usually does not exist
  // yet. When realpath fails, the folder text is kept as written. So "out/./a.png" and "out/a.png"
  // give one key when "out" exists.
  std::string folder = FolderOf(target);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    folder = real;
    std::free(real);
  }
  return JoinPath(folder, BaseNameOf(target));
}

// "a.png" -> "a-2.png" (n = 2).
std::string NumberedTarget(const std::string& target, int n) {
  const std::string name = BaseNameOf(target);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string folder = FolderPartOf(target);
  const std::string renamed = stem + "-" + std::to_string(n) + ext;
  return folder.empty() ? renamed : JoinPath(folder, renamed);
}

// Prefers the loader's own failure text. An empty or missing text falls back to the text of the
// error code, and a zero code to the unknown error.
std::string LoadFailure(const LoadRequest& request) {
  const char* text = FailureText(&request);
  return text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown);
}

// One conversion shared by all workers. prepare runs once on the calling thread before any worker
// starts; work then runs on every worker at once. Rows, the summary and observer calls are guarded
// by lock_.
class Run {
 public:
  // Without a caller's flag the run uses its own, so a Cancel answer to the overwrite question
  // still stops the other workers.
  Run(BatchJob& job, BatchObserver* observer, std::atomic<bool>* cancel)
      : job_(job), observer_(observer), cancel_(cancel ? cancel : &ownCancel_) {}

  bool prepare(std::string* error);
  void work();
  BatchSummary summary() const { return summary_; }

 private:
  // Handed to the loader and writer as an opaque word. It lives on the converting worker's stack
  // for one row's load and save.
  struct Progress {
    Run* run;
    int row;
  };
  static int progressFn(ProgressRecord* pr);

  void finish(int row, BatchStatus status, const std::string& note = "");
  void convert(int row);
  bool cancelled() const { return cancel_->load(); }

  BatchJob& job_;
  BatchObserver* observer_;
  std::atomic<bool> ownCancel_{false};
  std::atomic<bool>* cancel_;
  std::vector<BatchCommand> commands_;
  int32_t options_[kMaxOptionValues] = {};
  // fetch_add on this counter hands each row index to exactly one worker.
  std::atomic<int> next_{0};
  std::mutex lock_;      // rows, summary and observer calls
  std::mutex question_;  // one overwrite question at a time
  bool yesToAll_ = false;
  BatchSummary summary_;
};

// Copies the option values and the resolved command list once, so workers read no settings while
// converting. It then plans every row's target before any file is written. It fails, touching no
// row, only when the format cannot write or a folder cannot be created.
bool Run::prepare(std::string* error) {
  const CodecEntry* format = job_.format();
  if (!format || !format->write) {
    *error = "no output format chosen";
    return false;
  }
  // Options given with the job win; otherwise the codec's values stored in the settings profile
  // are used.
  if (job_.optionsPresent) std::memcpy(options_, job_.options, sizeof options_);
  else ReadOptionValues(format, options_, SettingsProfile());
  commands_ = job_.commands;
  for (BatchCommand& c : commands_) ResolveColourPreset(c, SettingsProfile());
  yesToAll_ = (job_.startFlags & kBatchOverwrite) != 0;

  std::string folder;
  if (!job_.besideSource) {
    folder = ResolveTargetFolder(job_.targetFolder);
    if (const int e = MakeFolders(folder)) {
      *error = "cannot create the target folder " + folder + ": " + std::strerror(e);
      return false;
    }
  }
  std::vector<BatchRow>& rows = job_.rows();
  // The given output name is used only for a single row. With more rows, each row gets the usual
  // folder and derived name.
  const bool oneName = (job_.startFlags & kBatchOutputName) && !job_.outputName.empty() && rows.size() == 1;
  if (oneName) {
    if (const int e = MakeFolders(FolderOf(job_.outputName))) {
      *error = "cannot create the folder of " + job_.outputName + ": " + std::strerror(e);
      return false;
    }
  }
  // Ids of all sources are gathered first, so a planned target that is another source of the run,
  // under any spelling, can be detected.
  std::set<FileId> sources;
  std::vector<FileId> sourceIds(rows.size());
  std::vector<bool> hasId(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    hasId[i] = IdOf(rows[i].path, &sourceIds[i]);
    if (hasId[i]) sources.insert(sourceIds[i]);
  }
  // Keys are TargetKey values, so two spellings of one folder claim the same target.
  std::map<std::string, size_t> claimed;  // target key -> row
  for (size_t i = 0; i < rows.size(); ++i) {
    BatchRow& r = rows[i];
    // A rerun starts every row from no status and no note.
    r.status = BatchStatus::None;
    r.note.clear();
    if (oneName) {
      r.target = job_.outputName;
    } else {
      const std::string where = job_.besideSource ? FolderOf(r.path) : folder;
      r.target = JoinPath(where, TargetFileName(r.path, format, job_.capitalExtension));
    }
    // Another row's target, or another source of this run (replacing it
    // would change what a later row reads): the next free numbered name.
    auto clash = [&](const std::string& target, std::string* why) {
      const auto c = claimed.find(TargetKey(target));
      if (c != claimed.end()) {
        *why = "also the target of " + rows[c->second].path;
        return true;
      }
      FileId id;
      // A target that is this row's own source is no clash here. Whether it may be replaced is
      // decided later in convert, through inPlace.
      if (IdOf(target, &id) && sources.count(id) && !(hasId[i] && id == sourceIds[i])) {
        *why = "another source file of this conversion";
        return true;
      }
      return false;
    };
    std::string why;
    if (clash(r.target, &why)) {
      const std::string first = r.target;
      std::string ignored;
      // Numbering starts at 2: a clashing "a.png" becomes "a-2.png", then "a-3.png", until a name
      // neither clashes nor exists. The unnumbered first name may exist; the overwrite question
      // then decides.
      for (int n = 2; n < INT_MAX; ++n) {
        r.target = NumberedTarget(first, n);
        if (!clash(r.target, &ignored) && !Exists(r.target)) break;
      }
      // For example "a.png is also the target of x/a.jpg; written as a-2.png".
      r.note = BaseNameOf(first) + " is " + why + "; written as " + BaseNameOf(r.target);
    }
    // Each row claims its final name, so later rows in the loop see it as taken.
    claimed[TargetKey(r.target)] = i;
  }
  return true;
}

// Answering 0 asks the loader or writer to stop once the run is cancelled. Observer calls from
// several workers are serialised under lock_.
int Run::progressFn(ProgressRecord* pr) {
  auto* p = reinterpret_cast<Progress*>(pr->word);
  if (p->run->cancelled()) return 0;
  if (p->run->observer_) {
    std::lock_guard<std::mutex> g(p->run->lock_);
    p->run->observer_->progress(p->row, pr->position, pr->maximum);
  }
  return 1;
}

// Notes add up, joined by "; ", so a renaming note from prepare survives a later skip or failure
// note. Converting and None count in no total.
void Run::finish(int row, BatchStatus status, const std::string& note) {
  std::lock_guard<std::mutex> g(lock_);
  BatchRow& r = job_.rows()[row];
  r.status = status;
  if (!note.empty()) r.note = r.note.empty() ? note : r.note + "; " + note;
  switch (status) {
    case BatchStatus::Success: ++summary_.success; break;
    case BatchStatus::Skipped: ++summary_.skipped; break;
    case BatchStatus::Aborted: ++summary_.aborted; break;
    case BatchStatus::Failure: ++summary_.failed; break;
    default: break;
  }
  if (observer_) observer_->rowChanged(row, r);
}

void Run::convert(int row) {
  const std::string path = job_.rows()[row].path;
  const std::string target = job_.rows()[row].target;
  // Marks the row Converting first, so the watcher sees it before a possibly long overwrite
  // question or load.
  finish(row, BatchStatus::Converting);

  // Never the source replaced by its own re-encoding unless asked.
  FileId sourceId, targetId;
  const bool targetExists = Exists(target);
  // The same file by id is skipped only without inPlace. With inPlace it goes on to the overwrite
  // question like any existing target.
  if (targetExists && IdOf(path, &sourceId) && IdOf(target, &targetId) && sourceId == targetId && !job_.inPlace)
    return finish(row, BatchStatus::Skipped, "the target is the source file itself");
  if (targetExists) {
    // question_ is held across the whole question. A second worker with an existing target waits,
    // then finds yesToAll_ already set by the first answer.
    std::lock_guard<std::mutex> q(question_);
    if (!yesToAll_) {
      if (cancelled()) return finish(row, BatchStatus::Aborted);
      // Without an observer an existing target is skipped, unless kBatchOverwrite set yesToAll_ in
      // prepare.
      const OverwriteAnswer a = observer_ ? observer_->askOverwrite(target) : OverwriteAnswer::No;
      if (a == OverwriteAnswer::Cancel) {
        // Setting the shared flag makes the other workers stop taking rows and makes their loads
        // and saves end through progressFn.
        cancel_->store(true);
        return finish(row, BatchStatus::Aborted);
      }
      if (a == OverwriteAnswer::No) return finish(row, BatchStatus::Skipped, "the target exists");
      if (a == OverwriteAnswer::YesToAll) yesToAll_ = true;
    }
  }

  // Must outlive both the load and the save, because its address is the progress word of both.
  Progress progress{this, row};
  LoadRequest load{};
  load.progress = &Run::progressFn;
  load.progressWord = reinterpret_cast<uintptr_t>(&progress);
  ImageHandle image(static_cast<ImageRecord*>(
      LoadByName(Codecs(), path.c_str(), &load, kLoadExtensionFirst | kLoadMetadata | kLoadProgress)));
  // A load stopped by cancellation counts as Aborted. Any other load failure skips the row rather
  // than failing it.
  if (!image) {
    if (load.error == kErrAborted && cancelled()) return finish(row, BatchStatus::Aborted);
    return finish(row, BatchStatus::Skipped, LoadFailure(load));
  }
  // A load that returned an image but still reports an error keeps that error as the row's note,
  // even on success.
  const std::string partly = load.error != kErrNone ? LoadFailure(load) : "";

  // Upright, whatever the viewer's own setting says.
  const int orientation = GetExifOrientation(image.get());
  int exifTurn = 0;
  // Orientation 1 or less leaves the picture as it is. If the turn fails, the original stays and
  // exifTurn stays 0, so nothing is turned back at save.
  if (orientation > 1) {
    if (ImageRecord* turned = ApplyExifOrientationToImage(image.get(), 0)) {
      image.reset(turned);
      exifTurn = orientation;
    }
  }
  std::string message;
  for (const BatchCommand& c : commands_) {
    if (cancelled()) return finish(row, BatchStatus::Aborted);
    // The command may free or replace the image through the pointer, so ownership leaves the
    // handle and it takes back whatever comes out.
    ImageRecord* edited = image.release();
    const bool ok = RunBatchCommand(c, &edited, &message);
    image.reset(edited);
    if (!ok) return finish(row, BatchStatus::Failure, message);
  }
  {
    ImageRecord* edited = image.release();
    const bool ok = ApplyConvertSteps(job_.steps, &edited, &message);
    image.reset(edited);
    if (!ok) return finish(row, BatchStatus::Failure, message);
  }
  if (cancelled()) return finish(row, BatchStatus::Aborted);

  SaveRequest request{};
  request.formatName = job_.format()->name;
  std::memcpy(request.options, options_, sizeof request.options);
  request.progress = &Run::progressFn;
  request.progressWord = reinterpret_cast<uintptr_t>(&progress);
  PrepareDepthNegotiation(&request, nullptr);  // no question: the writer takes what the format needs
  uint32_t flags = kSaveOptions;
  // A trial save to memory with the same request. Its bits tell whether the format keeps metadata,
  // copies Exif unchanged and takes several frames.
  const uint32_t status = WriterStatus(image.get(), request, flags);
  if (status & kStatusMetadata) flags |= kSaveMetadata;
  // The Exif block goes out as it is: its orientation must describe the
  // stored picture, so the picture is turned back.
  ImageHandle stored;
  ImageRecord* toSave = image.get();
  // The picture is turned back only when four things hold: the writer copies Exif as is, metadata
  // is written, the load turned the picture, and the tag still holds that value. For example, with
  // tag 6 the edited upright picture is turned inverse, so the stored tag 6 describes it again.
  if ((status & kStatusExifAsIs) && (flags & kSaveMetadata) && exifTurn > 1 &&
      GetExifOrientation(image.get()) == exifTurn) {
    stored.reset(ApplyExifOrientationToImage(image.get(), kOrientInverse));
    if (!stored) return finish(row, BatchStatus::Failure, ErrorText(kErrNoMemory));
    toSave = stored.get();
  }
  std::string note = partly;
  const int frames = CountFrames(toSave);
  // A single-frame format gets the first frame, with a note such as "only the first of 3 frames is
  // written".
  if (frames > 1 && !(status & kStatusFrames)) {
    flags |= kSaveFirstFrame;
    note += (note.empty() ? "" : "; ") + std::string("only the first of ") + std::to_string(frames) +
            " frames is written";
  }
  if (SaveToFile(Codecs(), toSave, target.c_str(), &request, flags | kSaveProgress))
    return finish(row, BatchStatus::Success, note);
  if (request.error == kErrAborted && cancelled()) return finish(row, BatchStatus::Aborted);
  const char* text = FailureText(&request);
  finish(row, BatchStatus::Failure,
         text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown));
}

// Each worker takes rows until they run out or the run is cancelled. Rows never taken keep the
// None status set in prepare.
void Run::work() {
  const int count = static_cast<int>(job_.rows().size());
  for (;;) {
    if (cancelled()) return;
    const int row = next_.fetch_add(1);
    if (row >= count) return;
    convert(row);
  }
}

}  // namespace

// On a failed prepare the summary carries only the error and no row is touched.
BatchSummary RunBatch(BatchJob& job, BatchObserver* observer, std::atomic<bool>* cancel, int threads) {
  RegisterBatchTexts();
  Run run(job, observer, cancel);
  std::string error;
  if (!run.prepare(&error)) {
    BatchSummary s;
    s.error = error;
    return s;
  }
  // hardware_concurrency may answer 0, hence the floor of 1.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // No more workers than rows. An empty list still has one worker, which returns at once.
  threads = std::min<int>(threads, std::max<size_t>(1, job.rows().size()));
  std::vector<std::thread> pool;
  // The calling thread is the last worker, so only threads - 1 extra threads are started.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&run] { run.work(); });
  run.work();
  for (std::thread& t : pool) t.join();
  BatchSummary s = run.summary();
  // True only when the caller passed a flag and it is set at the end, including when a Cancel
  // answer set it.
  s.cancelled = cancel && cancel->load();
  return s;
}

}  // namespace lmx
