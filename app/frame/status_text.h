// Texts of the status bar fields and of the messages built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/registry.h"

namespace lmx {

// Texts of the status bar and its fields.
enum StatusTextId : int {
  kTextProgressive = 50014,
  kTextInterlaced = 50015,
  kTextPages = 50021,
  kTextFrames = 50023,
  kTextExif = 50042,
  kTextBytes = 50093,
  kTextKilobytes = 50094,
  kTextMegabytes = 50095,
  kTextGigabytes = 50096,
  kTextMilliseconds = 50102,
  kTextDotsPerInch = 50105,
  kTextIptc = 50180,
  kTextRgba = 50205,
  kTextHtml = 50206,
};

// Built-in texts without a number in the language files.
constexpr int kTextDeleteToTrash = 59010;
constexpr int kTextDeleteNow = 59011;
constexpr int kTextDepthQuestion = 59012;

// Below 1024 "N Byte"; then KB, MB or GB with two truncated decimals.
std::string FormatFileSize(uint64_t bytes);
// A whole number with text 50127 between groups of three digits.
std::string GroupDigits(int64_t value);

// Status bar field kinds.
enum StatusField : int32_t {
  kFieldDimensions = 0,
  kFieldFileType = 1,
  kFieldZoom = 2,
  kFieldFrameIndex = 3,
  kFieldPageIndex = 4,
  kFieldMouseMode = 5,
  kFieldFileName = 6,
  kFieldFolder = 7,
  kFieldFileTime = 8,
  kFieldFileSize = 9,
  kFieldCompression = 10,
  kFieldTransparency = 11,
  kFieldFrameDelay = 12,
  kFieldMetadata = 13,
  kFieldFolderIndex = 14,
  kFieldResolution = 15,
  kFieldTransient = 0x8000,
  kFieldColourInfo = 0x8001,
  kFieldCrop = 0x8002,
  kFieldMessage = 0x8003,
};

// What the fields describe; filled by the document's owner.
struct StatusInfo {
  const ImageRecord* image = nullptr;  // the first page
  const ImageRecord* page = nullptr;
  const ImageRecord* frame = nullptr;
  const CodecEntry* codec = nullptr;
  std::string path;
  int32_t zoomNumerator = 1, zoomDenominator = 1;
  std::string mouseModeName;
  uint32_t loadFlags = 0;  // interlaced 0x80, progressive 0x100
  // A reduced view: the picture's own size and "reduced view, N %".
  int32_t pictureW = 0, pictureH = 0;
  std::string reducedView;
  int folderIndex = -1, folderCount = 0;
  // Colour probe and crop rectangle for the transient kinds.
  int32_t probeX = 0, probeY = 0;
  int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
};

// The text of a field (empty when the field shows nothing).
std::string StatusFieldText(int32_t kind, const StatusInfo& info);

// The probed colour as "#RRGGBB" ("#RRGGBBAA" for pictures with alpha), the
// text a click on the colour field copies; empty outside the picture.
std::string ProbeColourHtml(const StatusInfo& info);

// What a click on a field does.  Buttons: 0 left, 1 right, 2 middle.
struct StatusAction {
  enum Kind : int32_t {
    kNone,
    kCommand,            // run command `value`
    kPreferencesPage,    // the Preferences dialog with page `value` alone
    kDragFile,           // drag the document's file
    kTransparencyDialog, // the Set Transparency dialog
    kCopyColour,         // ProbeColourHtml to the clipboard as plain text
    kStatusMenu,         // the status-bar menu: Hide (40029) and Customize
  };
  Kind kind = kNone;
  int32_t value = 0;
  bool operator==(const StatusAction&) const = default;
};
StatusAction StatusFieldAction(int32_t kind, int button);

// Fields that draw an icon before their text.
bool StatusFieldHasIcon(int32_t kind);
// Width of a field's part: its text width + 12 pixels, plus 20/96 inch for
// an icon.
int32_t StatusPartWidth(int32_t textWidth, bool icon, int32_t dpi);

// The built-in [StatusBar] list: 14, 0, 1, 13, 2, 3, 4, 5.
const int32_t* BuiltinViewerStatusBar(int* count);
// Registers the built-in list with the settings store (before the settings
// are read, so that an absent list reads as the built-in one).
void RegisterViewerStatusBar();
// The fields to show: the [StatusBar] list as the settings record holds it,
// without the kinds that are no fields; an empty list shows none.
std::vector<int32_t> StatusFieldList(const std::vector<int32_t>& configured);

// Items of the status-bar menu.
constexpr int kStatusMenuHideText = 30032;       // "Hide", runs 40029
constexpr int kStatusMenuCustomizeText = 30031;  // "Customize", Preferences page 140
constexpr int kPreferencesStatusBarPage = 140;
constexpr int kPreferencesMousePage = 135;

}  // namespace lmx
