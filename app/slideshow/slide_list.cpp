// The slide show list, list files, options and the start of a show.
#include "app/slideshow/slide_list.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/document/natural_order.h"
#include "app/frame/command_line.h"
#include "app/settings/settings.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"
#include "os/atomic_file.h"
#include "os/paths.h"

namespace lmx {
namespace {

// Uses stat, which follows symbolic links, so a link to a folder also counts as a folder; a path
// that cannot be stat'ed counts as not a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks only for the characters that fnmatch treats as pattern syntax; a name with none of them
// is added literally by addName.
bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only "no" and "false" (any case) and exactly "0" switch an option off; any other value turns it
// on, including an empty value such as "--loop:".
bool FalseValue(std::string_view v) { return EqualsNoCase(v, "no") || EqualsNoCase(v, "false") || v == "0"; }

// A whole number in the C locale ("" or other text: false).
bool ReadWhole(std::string_view s, int* out) {
  // At most 9 digits keeps v at or below 999,999,999, under the int limit, so the loop cannot
  // overflow; signs, blanks and decimal points are rejected.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The order is the case number in applyOption's switch (0 fullscreen … 4 effect), and applyOption
// loops over exactly these 5 entries.
const char* const kOptionNames[] = {"fullscreen", "automatic", "loop", "randomize", "effect"};

}  // namespace

// The function-local static runs the lambda once, even with concurrent callers, so repeated calls
// register the texts only once.
void RegisterSlideShowTexts() {
  static const bool once = [] {
    // ids and texts are paired by position: the Nth id gets the Nth text, so an entry added to or
    // moved in one list must be added or moved in the other at the same place.
    static const int ids[] = {kTextSlideAdd, kTextSlideRemove, kTextSlideUp, kTextSlideDown, kTextSlideAddFolder,
                              kTextSlideOpenList, kTextSlideSaveList, kTextSlideBackground, kTextSlideSystemColours,
                              kTextSlideFullScreen, kTextSlideAdvancement, kTextSlideAutomatic, kTextSlideManual,
                              kTextSlideLoop, kTextSlideRandomize, kTextSlideEffect, kTextSlideSaveExe,
                              kTextSlideStart, kTextSlideClose, kTextSlideSeconds, kTextSlideScreensaver,
                              kTextSlideRandom, kTextSlideNothingLoads, kTextSlideListFiles,
                              kTextSlideListWriteFailed};
    static const char* const texts[] = {"Add",
                                        "Remove",
                                        "Up",
                                        "Down",
                                        "Add files from current folder",
                                        "Open",
                                        "Save",
                                        "Background color",
                                        "System color scheme",
                                        "Full screen",
                                        "Advancement",
                                        "Automatically after",
                                        "Mouse/Keyboard input",
                                        "Loop slide show",
                                        "Randomize image order",
                                        "Effect",
                                        "Save as EXE/SCR",
                                        "Start",
                                        "Close",
                                        "seconds",
                                        "Screensaver",
                                        "Random",
                                        "None of the images of the slide show can be loaded.",
                                        "Slide show lists",
                                        "Cannot write \"%s\": %s"};
    // Only the two counts are checked at compile time; a wrong pairing inside the lists is not
    // caught.
    static_assert(sizeof ids / sizeof ids[0] == sizeof texts / sizeof texts[0]);
    AddBuiltinTexts(ids, texts, static_cast<int>(sizeof ids / sizeof ids[0]));
    return true;
  }();
  (void)once;
}

// --- options ---

SlideShowOptions LoadSlideShowOptions() {
  // The stored delay is in milliseconds and negative values are treated as 0, so a delay of 3500
  // loads as 3 seconds (integer division drops the rest).
  const auto& s = Settings().slideShow;
  SlideShowOptions o;
  o.fullScreen = (s.flags & kShowFullScreen) != 0;
  o.loop = (s.flags & kShowLoop) != 0;
  o.automatic = (s.flags & kShowAutomatic) != 0;
  o.randomize = (s.flags & kShowRandom) != 0;
  o.seconds = std::max(0, s.delay) / 1000;
  o.effect = s.effectType;
  o.useSystemColours = s.useSystemColors != 0;
  // Only the low 24 colour bits are kept; any top byte from settings is dropped.
  o.backColour = static_cast<uint32_t>(s.backColor) & 0xFFFFFF;
  return o;
}

void StoreSlideShowOptions(const SlideShowOptions& o, bool writeFile) {
  auto& s = Settings().slideShow;
  // Only the four option bits are written, so any other bit that was in the stored Flags is lost
  // on store.
  s.flags = static_cast<int32_t>((o.fullScreen ? kShowFullScreen : 0) | (o.loop ? kShowLoop : 0) |
                                 (o.automatic ? kShowAutomatic : 0) | (o.randomize ? kShowRandom : 0));
  // The clamp keeps the product in range: 2,000,000 seconds × 1000 = 2,000,000,000 ms, below the
  // int32 limit of 2,147,483,647.
  s.delay = std::clamp(o.seconds, 0, 2000000) * 1000;
  s.useSystemColors = o.useSystemColours ? 1 : 0;
  // With system colours on, the stored colour is left as it was, so the user's own colour comes
  // back when system colours are switched off again.
  if (!o.useSystemColours) s.backColor = static_cast<int32_t>(o.backColour & 0xFFFFFF);
  // The effect name is cut to kShortTextChars - 1 characters before it is stored.
  s.effectType = o.effect.substr(0, kShortTextChars - 1);
  if (writeFile) {
    // Saving and then loading the same group makes the in-memory settings match what the file now
    // holds.
    SaveSettingsGroup(Settings(), SettingsProfile(), kGroupSlideShow);
    LoadSettingsGroup(Settings(), SettingsProfile(), kGroupSlideShow);
  }
}

// --- readable files ---

bool IsReadableImageFile(const std::string& path) {
  // Folders are rejected first; a name without a dot, such as "README", is rejected before any
  // codec lookup.
  if (path.empty() || IsFolder(path)) return false;
  const std::string base = BaseNameOf(path);
  if (base.find('.') == std::string::npos) return false;
  const std::string ext = FileExtension(base.c_str());
  if (ext.empty()) return false;
  const CodecEntry* c = FindCodecByExtension(Codecs(), ext.c_str());
  // A codec must both match the extension and be able to read; a write-only codec does not
  // qualify.
  return c && c->read;
}

// A folder that cannot be opened yields an empty list instead of an error.
std::vector<std::string> ReadableFilesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Each entry is stat'ed through IsReadableImageFile, so subfolders and unreadable types are
      // skipped here.
      if (IsReadableImageFile(JoinPath(folder, name))) names.push_back(name);
    }
    ::closedir(d);
  }
  // The bare names are sorted before the folder is joined on, so the folder prefix plays no part
  // in the order.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
  for (std::string& n : names) n = JoinPath(folder, n);
  return names;
}

// --- list files ---

std::vector<std::string> SplitListText(std::string_view text) {
  // Example: a "b c" "d""e" gives the three tokens a, b c and d"e; a quote in the middle of a
  // token only toggles quoting, so ab"c d"e gives the single token abc de.
  std::vector<std::string> tokens;
  std::string current;
  bool inToken = false, quoted = false;
  auto end = [&] {
    if (inToken) tokens.push_back(std::move(current));
    current.clear();
    inToken = quoted = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A line break or NUL ends the token even inside quotes and resets quoting, so an unclosed
    // quote cannot swallow the following lines.
    if (c == '\r' || c == '\n' || c == '\0') {
      end();
    } else if (c == '"') {
      // A doubled quote is read as a literal quote only while quoted; outside quotes, "" opens and
      // closes an empty quoted part.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      // Marking the token as started here lets "" on its own produce an empty token.
      inToken = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      end();
    } else {
      current += c;
      inToken = true;
    }
  }
  end();
  return tokens;
}

// Example: the path a"b is written as "a""b" followed by CR LF, which SplitListText reads back as
// a"b.
std::string ListFileText(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    out += '"';
    for (char c : p) {
      if (c == '"') out += '"';
      out += c;
    }
    out += "\"\r\n";
  }
  return out;
}

// --- the list ---

void SlideShowList::select(int index) {
  // Any index outside the list, including -1, clears the selection.
  selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
}

void SlideShowList::add(const std::string& path, bool atEnd) {
  if (path.empty()) return;
  // Example: with 3 items and item 0 selected, the new path goes to index 1 and becomes the
  // selection, so repeated adds keep their order.
  const int at = atEnd || selected_ < 0 ? static_cast<int>(items_.size()) : selected_ + 1;
  items_.insert(items_.begin() + at, path);
  selected_ = at;
}

void SlideShowList::removeSelected() {
  if (selected_ < 0) return;
  items_.erase(items_.begin() + selected_);
  // The selection stays on the same index, which now holds the next item; after removing the last
  // item it moves to the new last item, and an emptied list ends with -1.
  if (selected_ >= static_cast<int>(items_.size())) selected_ = static_cast<int>(items_.size()) - 1;
}

void SlideShowList::moveSelected(int delta) {
  const int to = selected_ + delta;
  // A move past either end, or with nothing selected, does nothing.
  if (selected_ < 0 || to < 0 || to >= static_cast<int>(items_.size())) return;
  std::swap(items_[static_cast<size_t>(selected_)], items_[static_cast<size_t>(to)]);
  selected_ = to;
}

int SlideShowList::addFolder(const std::string& folder) {
  const std::vector<std::string> files = ReadableFilesOf(folder);
  // Each add selects the new item, so the folder's files are inserted as one block after the old
  // selection, in their sorted order.
  for (const std::string& f : files) add(f);
  return static_cast<int>(files.size());
}

void SlideShowList::addName(const std::string& name, const std::string& currentFolder) {
  if (name.empty()) return;
  // Only a leading '/' marks an absolute path; any other name is joined to currentFolder when
  // there is one.
  const std::string path = name[0] == '/' || currentFolder.empty() ? name : JoinPath(currentFolder, name);
  const std::string base = BaseNameOf(path);
  // A name without wildcards is added without checking that it exists or can be read.
  if (!HasWildcard(base)) {
    add(path);
    return;
  }
  // Wildcards count only in the last path component; FNM_PERIOD means a leading '.' in a file name
  // must be matched by a literal '.' in the pattern.
  for (const std::string& f : ReadableFilesOf(FolderOf(path)))
    if (::fnmatch(base.c_str(), BaseNameOf(f).c_str(), FNM_PERIOD) == 0) add(f);
}

// Any number of leading dashes is dropped, and the text after the first ':' is the value. An exact
// name match wins at once; otherwise the name must be a prefix of exactly one option, so "--r"
// selects randomize and "--a:5" selects automatic.
bool SlideShowList::applyOption(std::string_view token, SlideShowOptions& o) const {
  while (!token.empty() && token.front() == '-') token.remove_prefix(1);
  const size_t colon = token.find(':');
  const std::string_view name = token.substr(0, colon);
  const bool hasValue = colon != std::string_view::npos;
  const std::string_view value = hasValue ? token.substr(colon + 1) : std::string_view();
  if (name.empty()) return false;
  int match = -1, prefixMatches = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string_view option = kOptionNames[i];
    if (EqualsNoCase(option, name)) {
      match = i;
      prefixMatches = 1;
      break;
    }
    if (name.size() < option.size() && EqualsNoCase(option.substr(0, name.size()), name)) {
      match = i;
      ++prefixMatches;
    }
  }
  if (match < 0 || prefixMatches != 1) return false;
  // An option given without a value is switched on; "--loop:no" switches it off.
  const bool on = !hasValue || !FalseValue(value);
  switch (match) {
    case 0: o.fullScreen = on; break;
    case 1: {
      o.automatic = on;
      int seconds = 0;
      // The value doubles as the delay: "--automatic:5" turns automatic on with 5 seconds, and
      // "--automatic:0" turns it off and sets 0 seconds; a non-numeric value leaves seconds
      // unchanged.
      if (ReadWhole(value, &seconds)) o.seconds = seconds;
      break;
    }
    case 2: o.loop = on; break;
    case 3: o.randomize = on; break;
    case 4: {
      // "random" clears the name, which means a random effect. Any other value must match a name
      // from EffectNames ignoring case, and the table's own spelling is stored; an unknown value
      // returns false and leaves the effect as it was.
      if (EqualsNoCase(value, "random")) {
        o.effect.clear();
        break;
      }
      for (const std::string& e : EffectNames())
        if (EqualsNoCase(e, value)) {
          o.effect = e;
          return true;
        }
      return false;
    }
  }
  return true;
}

void SlideShowList::applyCommandLine(std::string_view line, SlideShowOptions& o, const std::string& currentFolder) {
  // Each Parameter token resets afterSlide, so options count only while the most recent parameter
  // was the slide show switch; options before it, or after another parameter, are ignored.
  bool afterSlide = false;
  for (const std::string& token : TokenizeCommandLine(line, true)) {
    const ParsedToken t = ParseCommandLineToken(token);
    switch (t.kind) {
      case TokenKind::File: addName(token, currentFolder); break;
      case TokenKind::Parameter: afterSlide = t.param && t.param->command == kCmdSlideShow; break;
      case TokenKind::Option:
        if (afterSlide) applyOption(token, o);
        break;
    }
  }
}

void SlideShowList::applyListText(std::string_view text, SlideShowOptions& o, const std::string& currentFolder) {
  for (const std::string& token : SplitListText(text)) {
    // A token must start with "--" and be longer than 2 characters to be read as an option; "--"
    // alone and single-dash tokens are treated as file names.
    if (token.size() > 2 && token[0] == '-' && token[1] == '-') applyOption(token, o);
    else addName(token, currentFolder);
  }
}

int SlideShowList::importList(const std::string& path, SlideShowOptions& o, const std::string& currentFolder) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // If fopen leaves errno at 0, ENOENT is returned so the caller still gets a nonzero error.
  if (!f) return errno ? errno : ENOENT;
  std::string text;
  char buffer[65536];
  size_t n;
  // A list is a text of paths; anything beyond 64 MB is not one.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, n);
    // 64 << 20 is 67,108,864 bytes; the check runs after each 64 KiB chunk, so the text can be up
    // to one chunk over the limit before EFBIG is returned.
    if (text.size() > (size_t(64) << 20)) {
      std::fclose(f);
      return EFBIG;
    }
  }
  // fread returns 0 both at end of file and on a read error; ferror tells the two apart.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return EIO;
  // Nothing is applied until the whole file has been read without error, so a failed import leaves
  // the list and options untouched.
  applyListText(text, o, currentFolder);
  return 0;
}

int SlideShowList::exportList(const std::string& path) const {
  const std::string text = ListFileText(items_);
  return ReplaceFileContents(path, text.data(), text.size());
}

// --- starting ---

ShowBuildInput SlideShowBuildInput(const SlideShowList& list, const SlideShowOptions& o, uint32_t base,
                                   uint32_t systemWindowColour, bool exifTurn) {
  ShowBuildInput in;
  // The show gets a copy of the paths, so later edits to the list do not affect a show already
  // built.
  in.paths = list.items();
  uint32_t flags = base;
  if (o.fullScreen) flags |= kShowFullScreen;
  if (o.loop) flags |= kShowLoop;
  if (o.randomize) flags |= kShowRandom;
  if (o.automatic) {
    flags |= kShowAutomatic;
    // The delay is set only for automatic advance and uses the same clamp as
    // StoreSlideShowOptions, so it stays within 2,000,000,000 ms.
    in.delay = static_cast<uint32_t>(std::clamp(o.seconds, 0, 2000000)) * 1000u;
  }
  // The background flag is set every time, so in.background below is used whether it comes from
  // the system colour or the chosen colour.
  flags |= kShowBackColour;
  if (exifTurn) flags |= kShowExifTurn;
  in.background = (o.useSystemColours ? systemWindowColour : o.backColour) & 0xFFFFFF;
  // An empty effect means "Random": the named-effect flag stays clear and effectName keeps its
  // default.
  if (!o.effect.empty()) {
    flags |= kShowNamedEffect;
    in.effectName = o.effect;
  }
  in.flags = flags;
  return in;
}

}  // namespace lmx
