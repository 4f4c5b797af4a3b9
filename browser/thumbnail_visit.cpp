/*
 * Makes one item's thumbnail through ThumbnailMaker::make. It first asks the cache via lookUp; on
 * a miss, load reads the file at reduced size, picks a page with ChooseThumbnailPage and fills the
 * item's sizes and metadata flags. make then applies the Exif turn, sizes the picture with
 * FitThumbnail, resamples it and stores it in the form EncodeThumbnail chooses. With an image
 * list, the result is drawn centred into a sunken cell that is added to the list.
 * ThumbnailSettingsFrom reduces the settings record to the values used here, and counts_ tallies
 * the outcomes.
 */
#include "browser/thumbnail_visit.h"

#include <algorithm>

#include "app/settings/settings.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "imaging/negotiate.h"
#include "imaging/resample.h"
#include "metadata/exif_format.h"
#include "metadata/exif_orientation.h"

namespace lmx {

// Numeric setting flags count as true when non-zero; a cache size of 0 or below becomes 0.
ThumbnailSettings ThumbnailSettingsFrom(const SettingsRecord& settings, ThumbnailCell cell) {
  const auto& b = settings.browser;
  ThumbnailSettings s;
  s.cell = cell;
  s.rotateByExif = b.rotateAccordingToExif != 0;
  s.useCache = b.useThumbnailCache != 0;
  s.maxCacheSize = b.maxThumbnailCacheSize > 0 ? static_cast<uint64_t>(b.maxThumbnailCacheSize) : 0;
  s.cacheDirectory = b.thumbnailDirectory;
  s.customCacheDirectory = b.customThumbnailDirectory;
  // Without a platform window colour the system colour is white.
  s.backgroundRgb = b.useSystemColors ? 0xFFFFFF : RgbOfColourRef(static_cast<uint32_t>(b.backColor));
  s.transparency.show = b.showTransparency != 0;
  s.transparency.method = b.transBackMethod;
  s.transparency.rgb = RgbOfColourRef(static_cast<uint32_t>(b.transBackColor));
  s.transparency.pattern = nullptr;  // the browser's pattern is loaded by its owner
  return s;
}

// The usable area is the cell minus 8 pixels on each axis, never below 1. A picture that does not
// fit keeps its aspect by scaling to the limiting side: in a 108x108 cell (100x100 usable), a
// 400x200 picture compares 100*200 < 100*400, so the width becomes 100 and the height 100*200/400
// = 50.
void FitThumbnail(ThumbnailCell cell, int32_t w, int32_t h, int32_t* outW, int32_t* outH) {
  const int64_t cw = std::max<int64_t>(cell.width - 8, 1), ch = std::max<int64_t>(cell.height - 8, 1);
  int64_t rw = w, rh = h;
  // Non-positive sizes give 1x1; pictures that fit keep their own size and are never enlarged.
  if (w <= 0 || h <= 0) {
    rw = rh = 1;
  } else if (w > cw || h > ch) {
    // Cross-multiplying in 64 bits compares aspect ratios without division; the integer division
    // truncates, and the final max keeps a very thin picture at least 1 pixel wide.
    if (cw * h < ch * w) {
      rw = cw;
      rh = cw * h / w;
    } else {
      rh = ch;
      rw = ch * w / h;
    }
  }
  *outW = static_cast<int32_t>(std::max<int64_t>(rw, 1));
  *outH = static_cast<int32_t>(std::max<int64_t>(rh, 1));
}

ImageRecord* ChooseThumbnailPage(ImageRecord* image, int32_t screenBits) {
  // Images without variant pages, or with a single page, are used as they are.
  if (!image || !GetVariantPages(image) || CountPages(image) < 2) return image;
  ImageRecord* best = nullptr;
  int64_t bestArea = -1;
  int32_t bestBits = 0;
  for (ImageRecord* p = image; p; p = NextPage(p)) {
    const int32_t bits = ImageBitsPerPixel(p);
    // Pages deeper than the screen are skipped; if every page is, the first page is returned.
    if (bits > screenBits) continue;
    const int64_t area = int64_t(ImageWidth(p)) * ImageHeight(p);
    if (area > bestArea || (area == bestArea && bits > bestBits)) best = p, bestArea = area, bestBits = bits;
  }
  return best ? best : image;
}

BuiltinCodec ThumbnailCodecFor(const ImageRecord* thumb) {
  const int32_t mode = GetTransparencyMode(thumb);
  const int32_t bits = ImageBitsPerPixel(thumb);
  // The mask test comes first, so it decides at any depth; an 8-bit picture reaches the palette
  // test whatever its other transparency mode.
  if (mode == kTransMask) return BuiltinCodec::Lcd;
  if (bits < 8) return BuiltinCodec::Png;
  if (bits > 8 && mode == kTransNone) return BuiltinCodec::Jpeg;
  if (bits == 8) {
    // An 8-bit picture goes to JPEG only when its palette fills all 256 entries and forms a grey
    // ramp.
    PaletteEntry pal[256] = {};
    if (GetPalette(thumb, pal) == 256 && IsGrayRamp(pal, 256)) return BuiltinCodec::Jpeg;
  }
  return BuiltinCodec::Png;
}

std::vector<uint8_t> EncodeThumbnail(CodecRegistry* codecs, ImageRecord* thumb) {
  std::vector<uint8_t> out;
  const CodecEntry* codec = FindBuiltinCodec(codecs, ThumbnailCodecFor(thumb));
  // Without that built-in codec the result is empty, which make treats as nothing to store.
  if (!codec) return out;
  SaveRequest req{};
  req.formatName = codec->name;
  PrepareDepthNegotiation(&req, nullptr);
  if (SaveToMemory(codecs, thumb, &req, 0) && req.output)
    out.assign(req.output->start, req.output->start + OutputBufferSize(req.output));
  // The output buffer is released after its bytes are copied into the returned vector, whether or
  // not the save succeeded.
  FreeOutputBuffer(req.output);
  return out;
}

ThumbnailMaker::ThumbnailMaker(const ThumbnailSettings& settings, CodecRegistry* codecs)
    : settings_(settings), codecs_(codecs) {}

ThumbnailMaker::~ThumbnailMaker() = default;

ImageHandle ThumbnailMaker::lookUp(FileListItem& item, const std::string& folderKey) {
  if (!cache_) return nullptr;
  // The key is the file name's CRC, the write time, the size truncated to 32 bits and the cell
  // size, so a changed file or a new cell size misses.
  const ThumbnailKey key{FileNameKeyOf(item.fullPath), item.lastWriteTime, static_cast<uint32_t>(item.fileSize),
                         settings_.cell.width, settings_.cell.height};
  std::vector<uint8_t> data;
  ThumbnailEntryInfo info;
  // An empty entry, or one too large for the loader's 32-bit size, counts as a miss.
  if (!cache_->lookup(folderKey, key, &data, &info) || data.empty() || data.size() > UINT32_MAX) return nullptr;
  LoadRequest req{};
  req.source = data.data();
  req.sourceSize = static_cast<uint32_t>(data.size());
  ImageHandle thumb(static_cast<ImageRecord*>(LoadFromBlock(codecs_, &req, kLoadFirstFrame)));
  if (!thumb) return nullptr;  // a miss: made again and stored anew
  // Only the Exif, IPTC and more-frames flags come from the entry; the item's other kind flags
  // stay. The thumbnail size is taken from the decoded picture, not from the entry.
  item.kindFlags = (item.kindFlags & ~(kKindExif | kKindIptc | kKindMoreFrames)) |
                   (info.kindFlags & (kKindExif | kKindIptc | kKindMoreFrames));
  item.imageWidth = info.width;
  item.imageHeight = info.height;
  item.bitsPerPixel = info.bitsPerPixel;
  item.thumbnailWidth = ImageWidth(thumb.get());
  item.thumbnailHeight = ImageHeight(thumb.get());
  ++counts_.fromCache;
  return thumb;
}

ImageHandle ThumbnailMaker::load(FileListItem& item, uint32_t flags) {
  LoadRequest req{};
  // The cell size is passed so that a reader can decode at reduced size; such a reader may
  // overwrite these fields with the full picture size, which is checked below.
  req.requestedWidth = settings_.cell.width;
  req.requestedHeight = settings_.cell.height;
  ImageHandle image(static_cast<ImageRecord*>(LoadByName(codecs_, item.fullPath.c_str(), &req, flags)));
  if (!image) return nullptr;
  ImageRecord* page = ChooseThumbnailPage(image.get(), settings_.screenBits);
  item.sourceCodec = GetSourceCodec(image.get());
  // Metadata is looked for on the chosen page first, with the first page as the fallback.
  const MetadataBlock* exif = FindMetadata(page, kMetaExif);
  if (!exif) exif = FindMetadata(image.get(), kMetaExif);
  const MetadataBlock* iptc = FindMetadata(page, kMetaIptc);
  if (!iptc) iptc = FindMetadata(image.get(), kMetaIptc);
  item.kindFlags &= ~(kKindExif | kKindIptc | kKindMoreFrames);
  if (exif && exif->length) item.kindFlags |= kKindExif;
  // IPTC counts only when the block has at least 5 bytes and starts with 0x1C.
  if (iptc && iptc->length >= 5 && iptc->data()[0] == 0x1C) item.kindFlags |= kKindIptc;
  if (req.resultFlags & kResultFirstFrameOfMany) item.kindFlags |= kKindMoreFrames;
  const int32_t pw = ImageWidth(page), ph = ImageHeight(page);
  item.thumbnailWidth = pw;
  item.thumbnailHeight = ph;
  item.imageWidth = pw;
  item.imageHeight = ph;
  // A reader that decoded a reduced picture reports the full size back.
  if ((flags & kLoadReduced) && (req.requestedWidth != settings_.cell.width || req.requestedHeight != settings_.cell.height) &&
      req.requestedWidth >= pw && req.requestedHeight >= ph) {
    // With a 128x128 cell, a reader reporting 4000x3000 for a decoded 500x375 page gives the item
    // an image size of 4000x3000, while its thumbnail size stays 500x375.
    item.imageWidth = req.requestedWidth;
    item.imageHeight = req.requestedHeight;
  }
  // Bit depth is filled only when the item has none yet.
  if (item.bitsPerPixel == 0) item.bitsPerPixel = ImageBitsPerPixel(page);
  // A chosen later page becomes a record of its own; the rest goes.
  if (page != image.get()) {
    // The chosen page is detached from the chain before the handle takes it over and the old first
    // record is released.
    UnlinkPage(page);
    image.reset(page);
  }
  return image;
}

bool ThumbnailMaker::make(FileListItem& item, const std::string& folderKey, BrowserImageList* list, bool headerOnly) {
  ImageHandle cellPicture;
  // The cell picture is made before the thumbnail exists; without a list, nothing is drawn or
  // added.
  if (list) cellPicture = NewSunkenCell(settings_.cell, settings_.backgroundRgb);
  ImageHandle thumb = lookUp(item, folderKey);
  if (!thumb) {
    uint32_t flags = kLoadFirstFrame | kLoadExtensionFirst | kLoadReduced | kLoadMetadata;
    if (headerOnly) flags |= kLoadHeaderOnly;
    ImageHandle page = load(item, flags);
    if (!page) {
      ++counts_.failed;
      return false;
    }
    // Orientations 2 to 8 are the turned ones. Only a full load turns pixels, but header-only work
    // still swaps the recorded sizes for orientations 5 to 8, which exchange width and height.
    if (settings_.rotateByExif) {
      const int orientation = GetExifOrientation(page.get());
      if (orientation >= 2 && orientation <= 8) {
        if (!headerOnly) {
          if (ImageRecord* turned = ApplyExifOrientation(page.get(), orientation, 0)) page.reset(turned);
        }
        if (orientation >= 5) {
          std::swap(item.thumbnailWidth, item.thumbnailHeight);
          std::swap(item.imageWidth, item.imageHeight);
        }
      }
    }
    // Header-only work ends here with the information filled, and nothing is counted, cached or
    // drawn.
    if (headerOnly) return true;
    int32_t w = 0, h = 0;
    FitThumbnail(settings_.cell, ImageWidth(page.get()), ImageHeight(page.get()), &w, &h);
    int32_t status = 0;
    // A picture already at the fitted size is duplicated (first frame and first page) rather than
    // resampled.
    ImageRecord* scaled = (w == ImageWidth(page.get()) && h == ImageHeight(page.get()))
                              ? DuplicateImage(page.get(), kDupFirstFrame | kDupFirstPage)
                              : ResampleNearest(page.get(), w, h, &status);
    if (!scaled) {
      ++counts_.failed;
      return false;
    }
    thumb.reset(scaled);
    // When the scaled copy carries no mask, the page's mask is resampled to the same size and
    // attached, so the transparency follows the thumbnail.
    if (const ImageRecord* mask = GetMaskImage(page.get()); mask && !GetMaskImage(scaled)) {
      int32_t maskStatus = 0;
      SetMaskImage(scaled, ResampleNearest(mask, w, h, &maskStatus));
    }
    CopyImageProperties(scaled, page.get());
    item.thumbnailWidth = w;
    item.thumbnailHeight = h;
    ++counts_.made;
    // Storing needs an open cache and non-empty encoded bytes; a failed store still leaves the
    // thumbnail made. The key is built exactly as in lookUp, so the next lookup finds the entry.
    if (cache_) {
      const std::vector<uint8_t> bytes = EncodeThumbnail(codecs_, scaled);
      const ThumbnailKey key{FileNameKeyOf(item.fullPath), item.lastWriteTime, static_cast<uint32_t>(item.fileSize),
                             settings_.cell.width, settings_.cell.height};
      const ThumbnailEntryInfo info{item.kindFlags, item.imageWidth, item.imageHeight, item.bitsPerPixel};
      if (!bytes.empty() && cache_->store(folderKey, key, info, bytes.data(), bytes.size())) ++counts_.stored;
    }
  }
  if (cellPicture && thumb) {
    const int32_t w = ImageWidth(thumb.get()), h = ImageHeight(thumb.get());
    // Centring uses integer halves: a 60x40 thumbnail in a 128x96 cell lands at (34, 28).
    DrawThumbnailInCell(cellPicture.get(), thumb.get(), (settings_.cell.width - w) / 2,
                        (settings_.cell.height - h) / 2, settings_.transparency);
    const int32_t index = list->add(std::move(cellPicture));
    // A negative index from the list leaves the item's old image index in place.
    if (index >= 0) item.imageIndex = index;
  }
  return true;
}

}  // namespace lmx
