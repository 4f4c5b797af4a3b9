// The viewer's Set Transparency (second phase): the chosen method on every
// frame of the current page, or, for the command line, on the files it
// names (each saved back with the format that read it).  The undo step (a
// page copy) is taken by the dispatcher.
#include <string>
#include <vector>

#include "app/document/transparency_dialog.h"
#include "app/document/viewer.h"
#include "app/frame/command_line.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"

namespace lmx {
namespace {

// The options and file names of the line; the program's name and the
// parameters ("/trans") are left out.
std::vector<std::string> OptionItems(const std::string& line) {
  std::vector<std::string> items;
  for (const std::string& token : TokenizeCommandLine(line, true))
    if (ParseCommandLineToken(token).kind != TokenKind::Parameter) items.push_back(token);
  return items;
}

// Each file that loads gets the method and is written back to its path.
int ApplyToFiles(const TransparencyOptions& options, UserPrompt& prompt) {
  int done = 0;
  for (const std::string& path : options.files) {
    LoadRequest request{};
    ImageRecord* image = static_cast<ImageRecord*>(
        LoadByName(Codecs(), path.c_str(), &request, kLoadExtensionFirst | kLoadMetadata));
    if (!image) continue;
    const CodecEntry* codec = GetSourceCodec(image);
    ApplyTransparencyToImage(&image, options.params, kApplyNoDialog);
    std::string failure;
    const int error = codec && codec->write
                          ? SaveImageFile(image, path, codec->name, prompt, true, nullptr, &failure, 0)
                          : kErrUnsupported;
    FreeImage(image);
    if (error) {
      prompt.error(path + ": " + (failure.empty() ? ErrorText(error) : failure));
      continue;
    }
    ++done;
  }
  return done;
}

}  // namespace

int Viewer::transparencyCommand(int id, CommandArgs& args) {
  if (id != kCmdSetTransparency) return -1;
  const TransparencyArgs a = GetTransparencyArgs(args);
  TransparencyParams params{a.method, a.value, nullptr};
  TransparencyOptions options;
  if (a.flags & kApplyCommandLine) {
    options = ParseTransparencyOptions(OptionItems(dispatcher_->commandLine()));
    if (!options.given) return 0;
    if (!options.files.empty()) return ApplyToFiles(options, prompt_) > 0 ? 1 : 0;
    params = options.params;
  } else if (a.maskId) {
    params.mask = KeptTransparencyMask(a.maskId);
    if (!params.mask) return 0;
  }
  ImageRecord* page = doc_->currentPage();
  if (!page) return 0;
  ImageRecord* copy = DuplicateImage(page, kDupFirstPage);
  if (!copy) return 0;
  ApplyTransparencyToImage(&copy, params, kApplyNoDialog | (a.flags & kApplyFirstFrame));
  doc_->replaceCurrentPage(copy);
  playback_->setPage(doc_->currentPage());
  repaint(true, false);
  return 1;
}

}  // namespace lmx
