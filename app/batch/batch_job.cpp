// The batch job: file list, start data, command-line texts with the batch
// options, command list files and target names.
#include "app/batch/batch_job.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/commands/commands_args.h"
#include "app/frame/command_line.h"
#include "core/globals.h"
#include "core/texts.h"
#include "imaging/colour_adjust.h"
#include "os/atomic_file.h"
#include "os/paths.h"

namespace lmx {
namespace {

// A command list file larger than this is not a command list.
constexpr long kMaxCommandListBytes = 1 << 20;

// A null b never matches.
bool EqualsNoCase(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }
bool BeginsNoCase(const char* whole, const std::string& start) {
  // True when whole starts with start, ignoring case. An empty start matches any non-null whole.
  return whole && std::strlen(whole) >= start.size() && strncasecmp(whole, start.c_str(), start.size()) == 0;
}
bool IsNo(const std::string& v) { return EqualsNoCase(v, "no") || EqualsNoCase(v, "false") || v == "0"; }
bool IsYes(const std::string& v) { return EqualsNoCase(v, "yes") || EqualsNoCase(v, "true") || v == "1"; }

// Leading blanks, tabs and line breaks, an optional sign, then digits up to
// the first other character; no digits give 0.  Held within 32 bits.
int32_t DecimalPrefix(const std::string& text) {
  // Example: "  -42abc" gives -42, "99999999999" gives INT32_MAX, and "-2147483648" gives
  // INT32_MIN. The accumulator is capped at INT32_MAX+1 after each digit, so a long digit run
  // cannot overflow 64 bits and a minus sign can still reach INT32_MIN.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    v = std::min<int64_t>(v * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
  v = negative ? -v : v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// True when some codec that has a reader lists the file's extension. A name without an extension
// is never readable.
bool ReadableExtension(const std::string& name) {
  const std::string ext = FileExtension(name.c_str());
  if (ext.empty()) return false;
  for (const CodecEntry* e = Codecs()->first; e; e = e->next)
    if (e->read && ExtensionListHas(e->extensions, ext.c_str())) return true;
  return false;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The colour correction a "--name:value" after "color" names: the exact
// name, else the only one beginning with it; -1 for none.
int ColourIndex(const std::string& name) {
  // An exact key match returns at once. Otherwise the name must be a prefix of exactly one key:
  // with keys red and green, "r" gives red, while a prefix shared by two keys gives -1. An empty
  // name is rejected even though it prefixes every key.
  int found = -1, prefixed = 0;
  for (int i = 0; i < kColourCorrectionCount; ++i) {
    const char* key = kColourCorrectionValues[i].key;
    if (EqualsNoCase(name, key)) return i;
    if (BeginsNoCase(key, name)) {
      found = i;
      ++prefixed;
    }
  }
  return prefixed == 1 && !name.empty() ? found : -1;
}

// Registers the built-in English texts for the batch ids. As a function-local static in
// RegisterBatchTexts, this runs only once.
struct TextsInit {
  TextsInit() {
    static const int ids[] = {kTextBatchStatus, kTextBatchSuccess, kTextBatchFailure, kTextBatchConverting,
                              kTextBatchTextFiles, kTextBatchSkipped, kTextBatchYesToAll};
    static const char* const texts[] = {"Status", "Success", "Failure", "Converting", "Text files", "Skipped",
                                        "Yes to all"};
    AddBuiltinTexts(ids, texts, static_cast<int>(sizeof ids / sizeof ids[0]));
  }
};

}  // namespace

void RegisterBatchTexts() { static TextsInit once; }

std::string BatchStatusText(BatchStatus status) {
  // Registered before any lookup, so Text finds the built-ins even when nothing else has
  // registered them.
  RegisterBatchTexts();
  switch (status) {
    case BatchStatus::None: return "";
    case BatchStatus::Converting: return Text(kTextBatchConverting);
    case BatchStatus::Success: return Text(kTextBatchSuccess);
    case BatchStatus::Skipped: return Text(kTextBatchSkipped);
    case BatchStatus::Aborted: return ErrorText(kErrAborted);
    case BatchStatus::Failure: return Text(kTextBatchFailure);
  }
  return "";
}

BatchJob::BatchJob() { RegisterBatchTexts(); }

// --- the file list ---

bool BatchJob::addFile(const std::string& path) {
  // Rejects empty paths and exact duplicates, keeps rows in the order they were added, and reports
  // whether the row was added.
  if (path.empty()) return false;
  // Linux file names differ by case: only the same text is the same row.
  for (const BatchRow& r : rows_)
    if (r.path == path) return false;
  BatchRow row;
  row.path = path;
  rows_.push_back(row);
  return true;
}

int BatchJob::addPattern(const std::string& token) {
  const std::string name = BaseNameOf(token);
  if (name.find_first_of("*?") == std::string::npos) return addFile(token) ? 1 : 0;
  const std::string folder = FolderPartOf(token);
  const std::string listed = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(listed.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || ::fnmatch(name.c_str(), entry.c_str(), 0) != 0) continue;
    const std::string full = folder.empty() ? entry : JoinPath(folder, entry);
    if (!IsFolder(full) && ReadableExtension(entry)) names.push_back(full);
  }
  ::closedir(dir);
  // Sorted so the added order does not depend on readdir order.
  std::sort(names.begin(), names.end());
  int added = 0;
  for (const std::string& n : names) added += addFile(n) ? 1 : 0;
  return added;
}

// Adds the readable files directly inside the folder; subfolders are not searched.
int BatchJob::addFolder(const std::string& folder) { return addPattern(JoinPath(folder, "*")); }

// Indexes are sorted and deduplicated, then erased from the highest down, so each erase leaves the
// lower indexes valid. Out-of-range indexes are ignored. For {2, 0, 2}, row 2 is erased, then row
// 0.
void BatchJob::removeRows(std::vector<int> indexes) {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
    if (*it >= 0 && *it < static_cast<int>(rows_.size())) rows_.erase(rows_.begin() + *it);
}

// A null codec is accepted and clears the format; a codec without a writer is refused and the
// format is kept.
bool BatchJob::setFormat(const CodecEntry* codec) {
  if (codec && !codec->write) return false;
  format_ = codec;
  return true;
}

// --- start data and command-line texts ---

void BatchJob::applyStart(const BatchStart& start, const Profile& profile) {
  // The start's format is used only when flagged and when a codec with a writer has that name; its
  // option values are then read from the profile. Otherwise the format flag is cleared and the
  // first codec with a writer is taken, so format_ stays null only when no codec can write. The
  // format is settled before readCommandLine because applyBatchOption reads format_ and
  // kBatchFormat.
  startFlags = start.flags;
  format_ = nullptr;
  if ((start.flags & kBatchFormat) && !start.format.empty())
    for (const CodecEntry* e = Codecs()->first; e && !format_; e = e->next)
      if (e->write && EqualsNoCase(start.format, e->name)) format_ = e;
  if (format_ && (start.flags & kBatchFormat)) {
    ReadOptionValues(format_, options, profile);
    optionsPresent = true;
  } else {
    startFlags &= ~kBatchFormat;
    for (const CodecEntry* e = Codecs()->first; e && !format_; e = e->next)
      if (e->write) format_ = e;
  }
  if (start.flags & kBatchOutputName) outputName = start.outputName;
  if ((start.flags & kBatchCommandLine) && !start.commandLine.empty()) readCommandLine(start.commandLine);
}

// The name is matched against the chosen format's option keys, an exact key first, else a unique
// prefix. A boolean becomes 1 unless its value says no. A choice takes the index of the matching
// choice name, and an unknown name leaves it unchanged. Any other option takes the value's decimal
// prefix. A bare name on a non-boolean option does nothing.
void BatchJob::applyBatchOption(const std::string& name, bool hasValue, const std::string& value) {
  if (name.empty()) return;
  // The named format's options first: the exact key, else the only key
  // beginning with the name.
  const OptionTable* table = (startFlags & kBatchFormat) && format_ && format_->options &&
                                     format_->options->entries ? format_->options : nullptr;
  int index = -1, prefixed = 0, prefixIndex = -1;
  // Capped at kMaxOptionValues so that index always fits the options array.
  const int count = table ? std::min<int>(table->count, kMaxOptionValues) : 0;
  for (int i = 0; i < count && index < 0; ++i) {
    const char* key = table->entries[i].key;
    if (EqualsNoCase(name, key)) index = i;
    else if (BeginsNoCase(key, name)) {
      ++prefixed;
      prefixIndex = i;
    }
  }
  // A prefix counts only when exactly one key began with the name and no key matched exactly.
  if (index < 0 && prefixed == 1) index = prefixIndex;
  if (index >= 0) {
    const OptionEntry& o = table->entries[index];
    if (o.kind == kOptionBool) {
      options[index] = hasValue && IsNo(value) ? 0 : 1;
    } else if (!hasValue) {
      return;
    } else if (o.kind == kOptionChoice) {
      const auto* c = static_cast<const OptionChoices*>(o.extra);
      for (int i = 0; c && c->names && i < c->count; ++i)
        if (EqualsNoCase(value, c->names[i])) options[index] = i;
    } else {
      options[index] = DecimalPrefix(value);
    }
    return;
  }
  // The name may be any prefix of these words: "--show:no" disables progress, and "--over" with no
  // value turns on overwrite.
  if (BeginsNoCase("showprogress", name) && hasValue && IsNo(value)) startFlags |= kBatchNoProgress;
  if (BeginsNoCase("overwrite", name) && (!hasValue || IsYes(value))) startFlags |= kBatchOverwrite;
}

// File tokens are expanded into rows. Parameters are recorded in order. A "--name[:value]" option
// belongs to the last parameter before it: batch-conversion options go to applyBatchOption, and
// colour-correction options set one value each. Options that come before any parameter are
// dropped. Only batch commands are appended to commands, which is not cleared here.
void BatchJob::readCommandLine(const std::string& text) {
  struct Parsed {
    int32_t command;
    CommandArgs block;
    bool customColour;
  };
  std::vector<Parsed> params;
  for (const std::string& token : TokenizeCommandLine(text, true)) {
    ParsedToken t = ParseCommandLineToken(token);
    if (t.kind == TokenKind::File) {
      addPattern(t.text);
    } else if (t.kind == TokenKind::Parameter) {
      params.push_back(Parsed{t.command, t.block, false});
    } else if (!params.empty()) {
      const size_t colon = t.text.find(':');
      // The name lies between the two leading characters and the first colon: "--gamma:1.5" gives
      // "gamma".
      const std::string name = t.text.substr(2, colon == std::string::npos ? std::string::npos : colon - 2);
      Parsed& last = params.back();
      if (last.command == kCmdBatchConversion) {
        applyBatchOption(name, t.hasArgument, t.argument);
      } else if (last.command == kCmdColorCorrections && t.hasArgument) {
        // The first custom value starts from empty ColorArgs, dropping the parameter's own preset
        // or values; later values build on the earlier ones. firstFrameOnly is still taken from
        // the parameter's block.
        ColorArgs a = last.customColour ? GetColorArgs(last.block) : ColorArgs{};
        const int index = ColourIndex(name);
        double v = 0;
        const char* begin = t.argument.data();
        const auto [end, ec] = std::from_chars(begin, begin + t.argument.size(), v);
        // Unknown names, text without a leading number, and infinite or NaN values are skipped.
        // from_chars accepts a leading number, so "1.5x" gives 1.5.
        if (index < 0 || ec != std::errc() || end == begin || !std::isfinite(v)) continue;
        // Held within the value's range, as a preset's values are.
        const ColourCorrectionValue& range = kColourCorrectionValues[index];
        ColourCorrections values{a.brightness, a.contrast, a.gamma, a.red, a.green, a.blue};
        // The table entry's member pointer picks which of the six values is set; the value is
        // clamped to that entry's minimum and maximum.
        values.*range.field = std::clamp(v, range.minimum, range.maximum);
        if (!last.customColour) a.firstFrameOnly = GetColorArgs(last.block).firstFrameOnly;
        a.brightness = values.brightness;
        a.contrast = values.contrast;
        a.gamma = values.gamma;
        a.red = values.red;
        a.green = values.green;
        a.blue = values.blue;
        a.preset.clear();
        a.valuesGiven = true;
        SetColorArgs(last.block, a);
        last.customColour = true;
      }
    }
  }
  for (const Parsed& p : params)
    if (IsBatchCommand(p.command)) commands.push_back(BatchCommand{p.command, p.block});
}

// --- command list files ---

std::string BatchJob::exportCommandList() const {
  std::string out;
  for (const BatchCommand& entry : commands) {
    ParamDescription d;
    std::string name, argument;
    // Each command becomes a line "/name[:argument]" ending in CRLF. The name comes from
    // DescribeCommandParams, else from the first command-line table entry for that command. A
    // command with neither is left out.
    if (DescribeCommandParams(entry.command, entry.block, &d) && d.paramName && *d.paramName) {
      name = d.paramName;
      argument = d.argument;
    } else {
      int count = 0;
      const CommandLineParam* table = CommandLineParams(&count);
      for (int i = 0; i < count && name.empty(); ++i)
        if (table[i].name && table[i].command == entry.command) name = table[i].name;
    }
    if (name.empty()) continue;
    // Colour corrections have no argument text of their own: a preset is
    // written as the argument, custom values as the options that set them.
    std::string values;
    if (entry.command == kCmdColorCorrections) {
      const ColorArgs a = GetColorArgs(entry.block);
      if (!a.preset.empty()) {
        argument = a.preset;
      } else if (a.valuesGiven) {
        static const char* const kNames[] = {"brightness", "contrast", "gamma", "red", "green", "blue"};
        const double v[] = {a.brightness, a.contrast, a.gamma, a.red, a.green, a.blue};
        for (int i = 0; i < 6; ++i) {
          char number[64];
          // to_chars with no format writes the shortest text that reads back as the same double.
          const auto r = std::to_chars(number, number + sizeof number, v[i]);
          values += " --" + std::string(kNames[i]) + ":" + std::string(number, r.ptr);
        }
      }
    }
    std::string line = "/" + name + (argument.empty() ? "" : ":" + argument);
    // Blanks would split the entry when the list is read back.
    if (line.find_first_of(" \t") != std::string::npos && line.find('"') == std::string::npos)
      line = "\"" + line + "\"";
    out += line + values + "\r\n";
  }
  return out;
}

// An empty list returns 0 without touching the file; otherwise the result of ReplaceFileContents
// is returned.
int BatchJob::exportCommandList(const std::string& path) const {
  const std::string text = exportCommandList();
  if (text.empty()) return 0;
  return ReplaceFileContents(path, text.data(), text.size());
}

bool BatchJob::importCommandListText(const std::string& bytes) {
  if (bytes.empty()) return false;
  commands.clear();
  // The quoted program name is put in front so the text reads as a full command line whose first
  // token is the program. File tokens in the list are added as rows, and commands are replaced,
  // not appended. Empty text returns false and leaves commands unchanged.
  readCommandLine("\"" + std::string(ProductName()) + "\" " + bytes);
  return true;
}

// Reads in 64 KiB chunks and gives up, returning false, once the total would pass
// kMaxCommandListBytes or a read error occurs.
bool BatchJob::importCommandList(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  bool tooLarge = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (bytes.size() + n > static_cast<size_t>(kMaxCommandListBytes)) {
      tooLarge = true;
      break;
    }
    bytes.append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || tooLarge) return false;
  return importCommandListText(bytes);
}

// --- names ---

std::string ResolveTargetFolder(const std::string& text) {
  // A path starting with '/' is kept as given. A relative path is joined to the current folder.
  // Empty text, or a failed getcwd, falls back to the current folder, or "/" when getcwd fails.
  // Trailing slashes are trimmed, but "/" stays "/".
  std::string folder;
  if (!text.empty()) {
    if (text[0] == '/') {
      folder = text;
    } else if (char* cwd = ::getcwd(nullptr, 0)) {
      folder = JoinPath(cwd, text);
      std::free(cwd);
    }
  }
  if (folder.empty()) {
    char* cwd = ::getcwd(nullptr, 0);
    folder = cwd ? cwd : "/";
    std::free(cwd);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Takes the base name up to its last dot and adds the codec's first extension in forced case.
// "photo.tar.jpg" becomes "photo.tar." followed by that extension. ".bashrc" has its dot at 0, so
// only the extension remains after the dot. Without a format or an extension, the bare base name
// is returned.
std::string TargetFileName(const std::string& source, const CodecEntry* format, bool capitals) {
  std::string base = BaseNameOf(source);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  char ext[64] = {};
  if (format && CodecExtensionAt(format, ext, sizeof ext, 0) > 0) {
    for (char* c = ext; *c; ++c)
      *c = static_cast<char>(capitals ? std::toupper(static_cast<unsigned char>(*c))
                                      : std::tolower(static_cast<unsigned char>(*c)));
    return base + "." + ext;
  }
  return base;
}

}  // namespace lmx
