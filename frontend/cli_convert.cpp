// lumorex-cli convert IN OUT [options] [operations]: reads IN through the
// load pipeline, applies the operations in the order given, optionally
// converts to a depth key and writes OUT through the save pipeline with the
// depth-negotiating writer.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/batch/convert_steps.h"
#include "app/settings/ini_file.h"
#include "core/image.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"
#include "imaging/negotiate.h"

namespace lmx::cli {

void StartLibrary();                     // cli.cpp
void PrintUsage(FILE* out);              // cli.cpp
const std::string& ViewerSettingsPath();  // cli.cpp

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& message) { std::fprintf(stderr, "lumorex-cli convert: %s\n", message.c_str()); }

// --- arguments ---

struct ConvertArgs {
  std::string in, out;
  std::string format;
  ConvertSteps steps;
  bool overwrite = false;
  bool allFrames = false;  // a format without frames gets one file per frame
};

// False (after saying why) for bad arguments; `help` is set for --help.
bool ParseArgs(int argc, char** argv, ConvertArgs* args, bool* help) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    }
    if (a == "--overwrite") {
      args->overwrite = true;
      continue;
    }
    if (a == "--all-frames") {
      args->allFrames = true;
      continue;
    }
    if (a == "--format") {
      if (i + 1 >= argc) {
        Complain(a + " needs a value");
        return false;
      }
      args->format = argv[++i];
      continue;
    }
    std::string message;
    switch (ParseConvertStep(argc, argv, &i, &args->steps, &message)) {
      case StepParse::Taken: continue;
      case StepParse::Bad: Complain(message); return false;
      case StepParse::NotAStep: break;
    }
    Complain("unknown option '" + a + "' (lumorex-cli --help shows the usage)");
    return false;
  }
  if (files.size() != 2) {
    Complain(files.size() < 2 ? "needs an input and an output file (lumorex-cli --help shows the usage)"
                              : "too many file names: '" + files[2] + "'");
    return false;
  }
  args->in = files[0];
  args->out = files[1];
  return true;
}

// --- output format and its options ---

const CodecEntry* ChooseOutputCodec(const ConvertArgs& args) {
  const CodecEntry* codec = nullptr;
  if (!args.format.empty()) {
    codec = FindCodecByName(Codecs(), args.format.c_str());
    if (!codec) {
      Complain("unknown format '" + args.format + "' (lumorex-cli formats lists them)");
      return nullptr;
    }
  } else {
    const std::string ext = FileExtension(args.out.c_str());
    if (ext.empty()) {
      Complain("'" + args.out + "' has no extension: choose the format with --format NAME");
      return nullptr;
    }
    codec = FindCodecByExtension(Codecs(), ext.c_str());
    if (!codec) {
      Complain("no format writes files with the extension '" + ext + "': choose one with --format NAME");
      return nullptr;
    }
  }
  if (!codec->write) {
    Complain(std::string("the format '") + codec->name + "' can only be read");
    return nullptr;
  }
  return codec;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool RefuseExisting(const ConvertArgs& args) {
  if (args.overwrite || !Exists(args.out)) return false;
  Complain("'" + args.out + "' exists; give --overwrite to replace it");
  return true;
}

bool SaveOne(ImageRecord* image, SaveRequest request, uint32_t flags, const std::string& out) {
  if (SaveToFile(Codecs(), image, out.c_str(), &request, flags)) return true;
  const char* text = FailureText(&request);
  Complain(out + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown)));
  return false;
}

// "out.png" -> "out-001.png": the name of frame `n` (from 1) of a set.
std::string NumberedName(const std::string& out, int n, int count) {
  const size_t slash = out.rfind('/');
  const size_t dot = out.rfind('.');
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out.size() : dot;
  const int digits = std::max(3, static_cast<int>(std::to_string(count).size()));
  std::string number = std::to_string(n);
  number.insert(0, size_t(std::max(0, digits - static_cast<int>(number.size()))), '0');
  return out.substr(0, at) + "-" + number + out.substr(at);
}

// Writes the whole animation when the format stores frames; otherwise the
// first frame, or with --all-frames one numbered file per frame.
bool Save(ImageRecord* image, const CodecEntry* codec, const int32_t options[kMaxOptionValues],
          const ConvertArgs& args) {
  SaveRequest request{};
  request.formatName = codec->name;
  std::memcpy(request.options, options, sizeof request.options);
  uint32_t flags = kSaveOptions;
  // No confirm function: the writer converts to whatever depth the format
  // takes.
  PrepareDepthNegotiation(&request, nullptr);
  const uint32_t status = WriterStatus(image, request, flags);
  // Formats that store metadata get the image's blocks.
  if (status & kStatusMetadata) flags |= kSaveMetadata;
  const int frames = CountFrames(image);
  if (frames <= 1 || (status & kStatusFrames)) return SaveOne(image, request, flags, args.out);
  if (!args.allFrames) {
    std::fprintf(stderr, "lumorex-cli convert: note: only the first of the %d frames is written (--all-frames writes "
                 "them all)\n", frames);
    return SaveOne(image, request, flags | kSaveFirstFrame, args.out);
  }
  // A format without frames: one file per frame, numbered.
  std::vector<std::string> names;
  for (int n = 1; n <= frames; ++n) {
    names.push_back(NumberedName(args.out, n, frames));
    if (!args.overwrite && Exists(names.back())) {
      Complain("'" + names.back() + "' exists; give --overwrite to replace it");
      return false;
    }
  }
  for (int n = 0; n < frames; ++n) {
    ImageHandle one(DuplicateImage(FrameAt(image, n), kDupFirstFrame | kDupFirstPage));
    if (!one) {
      Complain(names[n] + ": " + ErrorText(kErrNoMemory));
      return false;
    }
    if (!SaveOne(one.get(), request, flags, names[n])) return false;
  }
  return true;
}

// A picture shrunk to half or less by the first step is read reduced (JPEG
// scaling, or blocks averaged as rows arrive), so a picture larger than
// memory converts in bounded memory.  The final resize from what is read
// still uses the filter asked for.  The full size comes from a reduced
// header read: readers that reduce report it back in the request.
bool PlanReducedRead(const std::string& in, ConvertSteps* steps, LoadRequest* request) {
  if (steps->operations.empty() || steps->operations.front().kind != ConvertOpKind::Resize) return false;
  LoadRequest head{};
  head.requestedWidth = head.requestedHeight = 1;
  ImageHandle header(static_cast<ImageRecord*>(
      LoadByName(Codecs(), in.c_str(), &head, kLoadExtensionFirst | kLoadHeaderOnly | kLoadReduced)));
  if (!header || header->nextPage || CountFrames(header.get()) != 1) return false;
  const int32_t fullWidth = std::max(ImageWidth(header.get()), head.requestedWidth);
  const int32_t fullHeight = std::max(ImageHeight(header.get()), head.requestedHeight);
  return PlanReducedLoad(steps, fullWidth, fullHeight, &request->requestedWidth, &request->requestedHeight);
}

}  // namespace

int Convert(int argc, char** argv) {
  StartLibrary();
  ConvertArgs args;
  bool help = false;
  if (!ParseArgs(argc, argv, &args, &help)) return kExitUsage;
  if (help) {
    PrintUsage(stdout);
    return 0;
  }
  const CodecEntry* codec = ChooseOutputCodec(args);
  if (!codec) return kExitUsage;
  int32_t options[kMaxOptionValues];
  std::string message;
  if (!ResolveOptionValues(codec, args.steps.options, IniFile(ViewerSettingsPath()), options, &message)) {
    Complain(message);
    return kExitUsage;
  }
  if (RefuseExisting(args)) return kExitFailed;

  LoadRequest request{};
  uint32_t loadFlags = kLoadExtensionFirst | kLoadMetadata;
  if (PlanReducedRead(args.in, &args.steps, &request)) loadFlags |= kLoadReduced;
  auto* image = static_cast<ImageRecord*>(LoadByName(Codecs(), args.in.c_str(), &request, loadFlags));
  if (!image) {
    const char* text = FailureText(&request);
    Complain(args.in + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown)));
    return kExitFailed;
  }
  // A picture read in part is converted as it is, with a word about it.
  if (request.error != kErrNone) {
    const char* text = FailureText(&request);
    Complain(args.in + ": " + (text && *text ? text : ErrorText(request.error)));
  }
  std::string note;
  bool ok = ApplyConvertSteps(args.steps, &image, &message, &note);
  if (!ok) Complain(message);
  if (ok && !note.empty()) std::fprintf(stderr, "lumorex-cli convert: note: %s\n", note.c_str());
  // Checked again: the file may have appeared while the image was worked on.
  if (ok && RefuseExisting(args)) ok = false;
  if (ok) ok = Save(image, codec, options, args);
  FreeImage(image);
  return ok ? 0 : kExitFailed;
}

}  // namespace lmx::cli
