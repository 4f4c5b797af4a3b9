// Loading the pictures of a slide show off the window's thread: one worker
// thread takes the latest request, loads the entry through the pipeline
// (embedded bytes or the file named), turns it by its Exif orientation when
// the show asks for it, makes a 32-bit picture and its copy reduced to fit
// the area, and hands the result to the window's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/slideshow/transitions.h"

namespace lmx {

struct SlideLoadJob {
  uint64_t ticket = 0;
  std::string name;            // the file (or archive path) to read
  std::vector<uint8_t> bytes;  // embedded bytes; empty: read `name`
  bool exifTurn = false;
  Rect area{0, 0, 0, 0};       // the picture is also reduced to fit this area
};

struct SlideLoadResult {
  uint64_t ticket = 0;
  int error = 0;        // 0 when the picture was made
  Surface full;         // the whole picture
  Slide slide;          // reduced to fit the job's area
};

// Does the work of a job on the calling thread.  `abort` (optional) stops
// a load in progress.
SlideLoadResult LoadSlide(const SlideLoadJob& job, const std::atomic<bool>* abort = nullptr);

class SlideLoader {
 public:
  // `post` runs a task on the window's thread (called from the worker);
  // `done` receives each result there.
  using PostFn = std::function<void(std::function<void()>)>;
  SlideLoader(PostFn post, std::function<void(SlideLoadResult&)> done);
  ~SlideLoader();
  SlideLoader(const SlideLoader&) = delete;
  SlideLoader& operator=(const SlideLoader&) = delete;

  // Replaces a request not yet started; the one being loaded finishes.
  void request(SlideLoadJob job);

 private:
  void run();

  PostFn post_;
  std::function<void(SlideLoadResult&)> done_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<SlideLoadJob> next_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread worker_;
};

}  // namespace lmx
