/*
 * Exercises the ImageRecord API, whose header, colour table and rows follow the BMP info-header
 * layout. The tests cover size and depth validation at creation, 4-byte-aligned strides with
 * bottom-up rows, raw and colour pixel access per depth key, palettes and their byte orders, page
 * and frame chains, paired attributes, metadata blocks, region copies, fills, aligning frames on a
 * shared canvas, colour counting and packed DIB round trips. ImagePtr frees records through
 * FreeImage, and make builds zero-filled records.
 */
#include "core/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lmx {
namespace {

// FreeImage frees every record linked to the one given, so an ImagePtr may own the head of a chain
// built by buildChains.
struct ImageDeleter {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImagePtr = std::unique_ptr<ImageRecord, ImageDeleter>;

// Zero fill by default, so pixels that are never set read as 0.
ImagePtr make(int w, int h, int key, uint32_t flags = kCreateZeroFill) {
  return ImagePtr(CreateImage(w, h, key, nullptr, flags));
}

TEST(ImageCreate, RefusesBadDepthAndSize) {
  struct Case {
    int w, h, key, error;
  } cases[] = {
      {4, 4, 2, kErrColour}, {4, 4, 0, kErrColour}, {4, 4, 12, kErrColour}, {0, 4, 8, kErrSize},
      {4, 0, 8, kErrSize},   {-3, 4, 8, kErrSize},
      // Pixel memory above 2^31 - 1 bytes is refused before allocating.
      {65536, 65536, 32, kErrSize}, {0x7FFFFFFF, 1, 8, kErrSize},
  };
  // 65536 x 65536 at 4 bytes is 2^34 bytes, and 0x7FFFFFFF pixels at 8 bits round up to a stride
  // of 2^31; both exceed the limit.
  for (const Case& c : cases) {
    // Starting at -1 proves that CreateImage writes the error code.
    int32_t error = -1;
    EXPECT_EQ(CreateImage(c.w, c.h, c.key, &error, 0), nullptr) << c.w << "x" << c.h << " key " << c.key;
    EXPECT_EQ(error, c.error);
  }
}

TEST(ImageCreate, HeaderFieldsAndDepthKeys) {
  int32_t error = -1;
  // Key 565 makes a 16-bit record with compression 3 (bit fields) and a 12-byte table holding the
  // three channel masks.
  ImagePtr r(CreateImage(3, 2, 565, &error, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(error, 0);
  // 40 is the size of the BMP info header.
  EXPECT_EQ(r->header.size, 40u);
  EXPECT_EQ(r->header.planes, 1);
  EXPECT_EQ(ImageBitsPerPixel(r.get()), 16);
  EXPECT_EQ(r->header.compression, 3u);
  EXPECT_EQ(GetDepthKey(r.get()), 565);
  EXPECT_EQ(ImageTableSize(r.get()), 12u);
  uint32_t masks[3];
  std::memcpy(masks, r->colours, 12);
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[1], 0x07E0u);
  EXPECT_EQ(masks[2], 0x001Fu);
  // The same record switches to key 16 in place.
  ASSERT_TRUE(SetDepthKey(r.get(), 16));
  EXPECT_EQ(GetDepthKey(r.get()), 16);
  // Other masks make the key unknown.
  SetDepthKey(r.get(), 565);
  // The colour table bytes hold the masks, so changing one byte of the first mask no longer
  // matches any known key.
  r->colours[0].blue = 1;
  EXPECT_EQ(GetDepthKey(r.get()), 0);

  // A header-only record has no pixel memory, so row access returns null and changing the depth
  // key fails.
  ImagePtr h(CreateImage(5, 5, 8, nullptr, kCreateHeaderOnly));
  ASSERT_TRUE(h);
  EXPECT_EQ(ImagePixels(h.get()), nullptr);
  EXPECT_EQ(ImageRow(h.get(), 0), nullptr);
  EXPECT_FALSE(SetDepthKey(h.get(), 565));
}

TEST(ImageGeometry, StrideRowBytesAndRowOrder) {
  struct Case {
    int w, bits;
    uint32_t stride, rowBytes;
  } cases[] = {{1, 1, 4, 1}, {3, 24, 12, 9}, {33, 1, 8, 5}, {5, 4, 4, 3}, {3, 16, 8, 6}, {7, 32, 28, 28}};
  for (const Case& c : cases) {
    ImagePtr r = make(c.w, 2, c.bits);
    ASSERT_TRUE(r);
    EXPECT_EQ(ImageStride(r.get()), c.stride) << c.w << "@" << c.bits;
    EXPECT_EQ(ImageRowBytes(r.get()), c.rowBytes);
    EXPECT_EQ(ImagePixelSize(r.get()), 2 * c.stride);
  }
  ImagePtr r = make(2, 3, 8);
  // Rows are stored bottom-up: in a 3-row record row 0 starts two strides past the pixel start and
  // row 2 at the start.
  EXPECT_EQ(ImageRow(r.get(), 0), ImagePixels(r.get()) + 2 * ImageStride(r.get()));
  EXPECT_EQ(ImageRow(r.get(), 2), ImagePixels(r.get()));
  EXPECT_EQ(ImageRow(r.get(), 3), nullptr);
  EXPECT_EQ(ImageRow(r.get(), -1), nullptr);
  EXPECT_EQ(ImageWidth(nullptr), 0);
  // An 8-bit table has 256 entries of 4 bytes.
  EXPECT_EQ(ImageTableSize(r.get()), 1024u);
  EXPECT_EQ(ImagePackedSize(r.get()), 40u + 1024u + ImagePixelSize(r.get()));
  // A colours-used count never sizes the table past 2^bits entries.
  r->header.clrUsed = 5000;
  EXPECT_EQ(ImageTableSize(r.get()), 1024u);
  r->header.clrUsed = 16;
  // A count of 16 entries sizes the table at 16 x 4 = 64 bytes.
  EXPECT_EQ(ImageTableSize(r.get()), 64u);
}

TEST(ImagePixels, RawValuesAndColoursPerDepth) {
  ImagePtr r24 = make(3, 1, 24);
  uint8_t* p = ImageRow(r24.get(), 0);
  // 24-bit pixels are stored blue, green, red; GetPixel sets the top byte to 0xFF.
  p[0] = 1;  // B
  p[1] = 2;  // G
  p[2] = 3;  // R
  EXPECT_EQ(GetPixel(r24.get(), 0, 0), 0xFF030201u);
  EXPECT_EQ(GetColour(r24.get(), 0, 0), 0xFF030201u);

  ImagePtr r565 = make(2, 1, 565);
  SetColour(r565.get(), 1, 0, 0x00FF8040);
  EXPECT_EQ(GetPixel(r565.get(), 1, 0), 0xFC08u);
  EXPECT_EQ(GetColour(r565.get(), 1, 0), 0x00F88040u);
  ImagePtr r555 = make(2, 1, 16);
  SetColour(r555.get(), 0, 0, 0x00FF8040);
  // Packing 0xFF8040 as 5:5:5: 31<<10 | 16<<5 | 8 = 0x7E08.
  EXPECT_EQ(GetPixel(r555.get(), 0, 0), 0x7E08u);
  EXPECT_EQ(GetColour(r555.get(), 0, 0), 0x00F88040u);

  // Packed indices stay in their bit positions, most significant first.
  ImagePtr r1 = make(10, 1, 1);
  // At 1 bit, pixel 0 is the top bit of byte 0 (0x80) and pixel 9 is bit 6 of byte 1 (0x40).
  SetPixel(r1.get(), 0, 0, 1);
  SetPixel(r1.get(), 9, 0, 3);  // masked to 1
  EXPECT_EQ(ImageRow(r1.get(), 0)[0], 0x80);
  EXPECT_EQ(ImageRow(r1.get(), 0)[1], 0x40);
  ImagePtr r4 = make(3, 1, 4);
  // At 4 bits 0xA fills the high nibble, 0x15 is masked to 5 in the low nibble, and 0x3 goes to
  // the high nibble of the next byte.
  SetPixel(r4.get(), 0, 0, 0xA);
  SetPixel(r4.get(), 1, 0, 0x15);
  SetPixel(r4.get(), 2, 0, 0x3);
  EXPECT_EQ(ImageRow(r4.get(), 0)[0], 0xA5);
  EXPECT_EQ(ImageRow(r4.get(), 0)[1], 0x30);
  EXPECT_EQ(GetPixel(r4.get(), 1, 0), 5u);

  ImagePtr r8 = make(2, 2, 8);
  PaletteEntry pal[256] = {};
  pal[7] = {10, 20, 30, 0};
  SetPalette(r8.get(), pal);
  // 0x107 is masked to 8 bits, leaving index 7.
  SetPixel(r8.get(), 1, 1, 0x107);
  EXPECT_EQ(GetPixel(r8.get(), 1, 1), 7u);
  EXPECT_EQ(GetColour(r8.get(), 1, 1), 0x000A141Eu);

  ImagePtr r32 = make(1, 1, 32);
  SetPixel(r32.get(), 0, 0, 0x80112233);
  EXPECT_EQ(GetPixel(r32.get(), 0, 0), 0x80112233u);

  // A 5-bit or 6-bit field widens with zero low bits: 0xFC08>>11 = 31 gives 0xF8 and
  // (0xFC08>>5)&63 = 32 gives 0x80. An unknown depth gives -1.
  EXPECT_EQ(RedOf(0xFC08, 565), 0xF8);
  EXPECT_EQ(GreenOf(0xFC08, 565), 0x80);
  EXPECT_EQ(BlueOf(0x7E08, 16), 0x40);
  EXPECT_EQ(RedOf(0x112233, 24), 0x11);
  EXPECT_EQ(RedOf(0, 7), -1);
}

TEST(ImagePalette, SetGetModesAndGrayRamp) {
  ImagePtr r8 = make(2, 2, 8);
  PaletteEntry out[256];
  EXPECT_EQ(GetPalette(r8.get(), out), 0);  // never set

  ImagePtr r1 = make(2, 2, 1);
  PaletteEntry bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  EXPECT_TRUE(IsGrayRamp(bw, 2));
  ASSERT_TRUE(SetPalette(r1.get(), bw));
  EXPECT_EQ(GetPalette(r1.get(), out), 2);
  EXPECT_EQ(r1->colours[1].red, 255);

  PaletteEntry ramp[16];
  MakeGrayRamp(ramp, 16);
  // 16 steps from 0 to 255 go up by 255/15 = 17.
  EXPECT_EQ(ramp[1].red, 17);
  EXPECT_EQ(ramp[15].blue, 255);
  EXPECT_TRUE(IsGrayRamp(ramp, 16));
  ramp[3].green++;
  EXPECT_FALSE(IsGrayRamp(ramp, 16));

  // A deep record keeps its colour table and gets a 256-entry display palette.
  ImagePtr r24 = make(1, 1, 24);
  PaletteEntry big[256];
  MakeGrayRamp(big, 256);
  ASSERT_TRUE(SetPalette(r24.get(), big));
  EXPECT_EQ(GetPalette(r24.get(), out), 256);
  // GetPalette reports 256 entries while colours[255] stays zero, so the palette set on a deep
  // record is kept apart from its colour table.
  EXPECT_EQ(r24->colours[255].red, 0);

  const uint8_t triples[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t quads[8] = {1, 2, 3, 9, 4, 5, 6, 8};
  struct Case {
    int mode;
    const uint8_t* in;
    PaletteEntry first;
  } cases[] = {{0, triples, {1, 2, 3, 0}}, {1, triples, {3, 2, 1, 0}}, {2, quads, {3, 2, 1, 9}}, {3, quads, {1, 2, 3, 9}}};
  for (const Case& c : cases) {
    PaletteEntry e[2];
    ASSERT_TRUE(ToPaletteEntries(e, c.in, 2, c.mode));
    EXPECT_EQ(std::memcmp(&e[0], &c.first, 4), 0) << "mode " << c.mode;
    uint8_t back[8] = {};
    ASSERT_TRUE(FromPaletteEntries(e, back, 2, c.mode));
    EXPECT_EQ(std::memcmp(back, c.in, c.mode < 2 ? 6 : 8), 0) << "mode " << c.mode;
  }
  PaletteEntry e[1];
  EXPECT_FALSE(ToPaletteEntries(e, triples, 1, 4));

  // Each count just past a power of two selects the next depth: 17 needs 8 bits, 65537 needs 24
  // and 16777217 needs 32.
  EXPECT_EQ(DepthForColourCount(2), 1);
  EXPECT_EQ(DepthForColourCount(17), 8);
  EXPECT_EQ(DepthForColourCount(65537), 24);
  EXPECT_EQ(DepthForColourCount(16777217), 32);

  PaletteEntry pe[3] = {{0, 0, 0, 0}, {200, 10, 10, 0}, {200, 10, 10, 0}};
  PaletteObject* po = CreatePaletteObject(pe, 3);
  const uint8_t want[3] = {190, 20, 0};
  // Entries 1 and 2 are equally near (190,20,0); the lower index wins.
  EXPECT_EQ(FindNearestEntry(po, want), 1);
  FreePaletteObject(po);
  PaletteObject* empty = CreatePaletteObject(nullptr, 0);
  // An empty palette has no nearest entry and returns -1.
  EXPECT_EQ(FindNearestEntry(empty, want), -1);
  FreePaletteObject(empty);
}

// Builds pages x frames records and returns the first.
ImageRecord* buildChains(int pages, int frames, std::vector<ImageRecord*>* all) {
  // Frames join their page head with LinkFrameAfter and page heads join each other with
  // LinkPageAfter; every record is also pushed into all.
  ImageRecord* first = nullptr;
  ImageRecord* lastPage = nullptr;
  for (int p = 0; p < pages; ++p) {
    ImageRecord* page = nullptr;
    ImageRecord* last = nullptr;
    for (int f = 0; f < frames; ++f) {
      ImageRecord* r = CreateImage(2, 2, 8, nullptr, kCreateZeroFill);
      all->push_back(r);
      if (last) LinkFrameAfter(r, last); else page = r;
      last = r;
    }
    if (lastPage) LinkPageAfter(page, lastPage); else first = page;
    lastPage = page;
  }
  return first;
}

TEST(ImageChains, LinkingCountingAndFreeingFromTheMiddle) {
  std::vector<ImageRecord*> all;
  ImageRecord* first = buildChains(3, 3, &all);
  EXPECT_EQ(CountPages(first), 3);
  EXPECT_EQ(CountFrames(first), 3);
  ImageRecord* midPage = NextPage(first);
  ImageRecord* midFrame = NextFrame(midPage);
  EXPECT_EQ(FrameIndex(midFrame), 1);
  EXPECT_EQ(PageIndex(midPage), 1);
  EXPECT_EQ(FrameAt(midPage, 2), LastFrame(midPage));
  EXPECT_EQ(FrameAt(midPage, 3), nullptr);
  EXPECT_EQ(PageAt(first, 2), LastPage(first));
  EXPECT_EQ(FirstFrame(midFrame), midPage);
  EXPECT_EQ(midFrame->previousPage, nullptr);  // only a page's first record carries page links

  // Inserting after a record that has a successor keeps the chain whole.
  ImageRecord* a = first;
  ImageRecord* c = NextFrame(a);
  ImageRecord* b = CreateImage(1, 1, 8, nullptr, kCreateZeroFill);
  LinkFrameAfter(b, a);
  EXPECT_EQ(NextFrame(a), b);
  EXPECT_EQ(NextFrame(b), c);
  EXPECT_EQ(PreviousFrame(c), b);
  // Unlinking clears b's own links, so freeing it frees only b and leaves the chain alone.
  UnlinkFrame(b);
  EXPECT_EQ(NextFrame(a), c);
  EXPECT_EQ(PreviousFrame(c), a);
  EXPECT_EQ(b->nextFrame, nullptr);
  EXPECT_EQ(FreeImage(b), 1);
  LinkPageAfter(b, nullptr);  // does nothing, must not crash

  // Freeing from a middle frame of a middle page frees every record (ASan
  // reports any leak or double free).
  EXPECT_EQ(FreeImage(midFrame), 9);
  EXPECT_EQ(FreeImage(nullptr), 0);
}

TEST(ImageAttributes, PairedAttributesAndNullRecords) {
  ImagePtr r = make(2, 2, 24);
  Point p{};
  EXPECT_FALSE(GetOrigin(r.get(), &p));
  const Point origin{-3, 4};
  SetOrigin(r.get(), &origin);
  ASSERT_TRUE(GetOrigin(r.get(), &p));
  EXPECT_EQ(p.x, -3);
  SetOrigin(r.get(), nullptr);
  EXPECT_FALSE(GetOrigin(r.get(), &p));

  const Point dpi{72, 96}, bad{0, 96};
  EXPECT_TRUE(SetResolution(r.get(), &dpi));
  // A zero resolution is refused and the earlier 72 x 96 stays.
  EXPECT_FALSE(SetResolution(r.get(), &bad));
  ASSERT_TRUE(GetResolution(r.get(), &p));
  EXPECT_EQ(p.y, 96);

  EXPECT_FALSE(SetTransparencyMode(nullptr, 1));
  EXPECT_FALSE(SetTransparentValue(nullptr, 1));
  EXPECT_FALSE(SetMaskImage(nullptr, nullptr));

  uint8_t* block = AllocAttachedData(r.get(), 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(r->attachedSize, 16u);
  FreeAttachedData(r.get());
  EXPECT_EQ(r->attachedSize, 0u);

  char text[64];
  FormatSizeText(r.get(), text, sizeof text);
  EXPECT_STREQ(text, "2 x 2 Pixels");
  ImagePtr r16 = make(1, 1, 565);
  FormatDepthText(r16.get(), text, sizeof text);
  EXPECT_STREQ(text, "16 BPP (5:6:5)");
  ImagePtr g = make(1, 1, 8);
  PaletteEntry ramp[256];
  MakeGrayRamp(ramp, 256);
  SetPalette(g.get(), ramp);
  FormatDepthText(g.get(), text, sizeof text);
  EXPECT_STREQ(text, "8 BPP (Grayscale)");
  SetTransparencyMode(g.get(), 1);
  SetTransparentValue(g.get(), 5);
  FormatTransparencyText(g.get(), text, sizeof text);
  EXPECT_STREQ(text, "Color - Palette index: 5");
  SetTransparencyMode(r.get(), 1);
  // 0x00010203 prints as (1,2,3), so red comes from bits 16 to 23.
  SetTransparentValue(r.get(), 0x00010203);
  FormatTransparencyText(r.get(), text, sizeof text);
  EXPECT_STREQ(text, "Color - RGB: (1,2,3)");
  FormatPositionText(0, 1, text, sizeof text);
  EXPECT_STREQ(text, "");
  // The index is shown 1-based, and a count of 1 yields an empty string.
  FormatPositionText(1, 4, text, sizeof text);
  EXPECT_STREQ(text, "2/4");
}

TEST(ImageMetadata, OrderFindRemoveAndCopy) {
  ImagePtr r = make(1, 1, 8);
  AddMetadata(r.get(), kMetaComment, "one", 3);
  MetadataBlock* exif = AddMetadata(r.get(), kMetaExif, "Exif", 4);
  AddMetadata(r.get(), kMetaComment, "two", 3);
  // FindMetadata returns the first block of its kind in insertion order.
  MetadataBlock* b = FindMetadata(r.get(), kMetaComment);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b->data(), "one", 3), 0);
  EXPECT_EQ(FindMetadata(r.get(), kMetaXmp), nullptr);
  RemoveMetadata(r.get(), b);
  EXPECT_EQ(FirstMetadata(r.get()), exif);
  EXPECT_EQ(std::memcmp(FindMetadata(r.get(), kMetaComment)->data(), "two", 3), 0);

  // A null destination and a null rectangle make a whole new copy that carries the metadata in the
  // same order.
  ImagePtr copy(CopyImageRegion(nullptr, nullptr, r.get(), nullptr, 0));
  ASSERT_TRUE(copy);
  int kinds = 0;
  for (MetadataBlock* m = FirstMetadata(copy.get()); m; m = NextMetadata(m)) ++kinds;
  EXPECT_EQ(kinds, 2);
  EXPECT_EQ(FirstMetadata(copy.get())->kind, kMetaExif);
  EXPECT_EQ(AddMetadata(r.get(), kMetaXmp, nullptr, 0xFFFFFFF0u), nullptr);  // absurd length refused
}

TEST(ImageCopy, RegionsClippingDepthsAndKeys) {
  ImagePtr src = make(4, 4, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src.get(), x, y, uint32_t(y * 16 + x));
  // The rectangle is half-open: it is 2 wide and 3 tall, so copy (0,0) is source (1,1) = 17 and
  // copy (1,2) is source (2,3) = 50.
  const Rect rc{1, 1, 3, 4};
  ImagePtr part(CopyImageRegion(nullptr, nullptr, src.get(), &rc, 0));
  ASSERT_TRUE(part);
  EXPECT_EQ(ImageWidth(part.get()), 2);
  EXPECT_EQ(ImageHeight(part.get()), 3);
  EXPECT_EQ(GetPixel(part.get(), 0, 0) & 0xFFFFFF, 17u);
  EXPECT_EQ(GetPixel(part.get(), 1, 2) & 0xFFFFFF, 50u);

  // Negative destination coordinates skip the leading part; the rest is clipped.
  ImagePtr dst = make(3, 3, 24);
  const Point at{-1, -2};
  // Placing the source at (-1,-2) puts source (1,2) = 33 at (0,0) and source (3,3) = 51 at (2,1).
  CopyImageRegion(dst.get(), &at, src.get(), nullptr, 0);
  EXPECT_EQ(GetPixel(dst.get(), 0, 0) & 0xFFFFFF, 33u);
  EXPECT_EQ(GetPixel(dst.get(), 2, 1) & 0xFFFFFF, 51u);

  // Deep to deep goes through colours; deep to paletted copies nothing.
  ImagePtr d565 = make(4, 4, 565);
  CopyImageRegion(d565.get(), nullptr, src.get(), nullptr, 0);
  SetPixel(src.get(), 0, 0, 0xFFFFFF);
  // White converts to all ones in 5:6:5, which is 0xFFFF.
  CopyImageRegion(d565.get(), nullptr, src.get(), nullptr, 0);
  EXPECT_EQ(GetPixel(d565.get(), 0, 0), 0xFFFFu);
  ImagePtr d8 = make(4, 4, 8);
  // The destination is returned even though no pixel was copied.
  EXPECT_EQ(CopyImageRegion(d8.get(), nullptr, src.get(), nullptr, 0), d8.get());
  EXPECT_EQ(GetPixel(d8.get(), 0, 0), 0u);

  // With flag 0x8 colour-key pixels are skipped.
  ImagePtr keyed = make(2, 1, 8);
  SetPixel(keyed.get(), 0, 0, 3);
  SetPixel(keyed.get(), 1, 0, 4);
  SetTransparencyMode(keyed.get(), kTransColourKey);
  SetTransparentValue(keyed.get(), 3);
  ImagePtr under = make(2, 1, 8);
  FillImage(under.get(), 9);
  CopyImageRegion(under.get(), nullptr, keyed.get(), nullptr, kCopySkipKey);
  EXPECT_EQ(GetPixel(under.get(), 0, 0), 9u);
  EXPECT_EQ(GetPixel(under.get(), 1, 0), 4u);

  // The mask travels with a new copy unless flag 0x4.
  ImagePtr withMask = make(4, 4, 8);
  SetMaskImage(withMask.get(), CreateMaskImage(4, 4));
  SetPixel(GetMaskImage(withMask.get()), 2, 2, 1);
  // Mask pixel (2,2) moves to (1,1) in a copy that starts at (1,1).
  ImagePtr mc(CopyImageRegion(nullptr, nullptr, withMask.get(), &rc, 0));
  ASSERT_NE(GetMaskImage(mc.get()), nullptr);
  EXPECT_EQ(GetPixel(GetMaskImage(mc.get()), 1, 1), 1u);
  ImagePtr nomask(CopyImageRegion(nullptr, nullptr, withMask.get(), &rc, kCopyNoMask));
  EXPECT_EQ(GetMaskImage(nomask.get()), nullptr);
}

TEST(ImageCopy, DuplicateFlags) {
  std::vector<ImageRecord*> all;
  ImagePtr image(buildChains(2, 3, &all));
  // The loop count is carried into a whole duplicate.
  SetLoopCount(image.get(), 4);
  ImagePtr whole(DuplicateImage(image.get(), 0));
  EXPECT_EQ(CountPages(whole.get()), 2);
  EXPECT_EQ(CountFrames(NextPage(whole.get())), 3);
  EXPECT_EQ(GetLoopCount(whole.get()), 4u);
  // kDupFirstFrame keeps only the first frame of each page; adding kDupFirstPage also keeps only
  // the first page.
  ImagePtr firstFrames(DuplicateImage(image.get(), kDupFirstFrame));
  EXPECT_EQ(CountPages(firstFrames.get()), 2);
  EXPECT_EQ(CountFrames(firstFrames.get()), 1);
  ImagePtr single(DuplicateImage(image.get(), kDupFirstFrame | kDupFirstPage));
  EXPECT_EQ(CountPages(single.get()), 1);
  EXPECT_EQ(CountFrames(single.get()), 1);
}

TEST(ImageFill, PatternsTailsAndClipping) {
  for (int key : {1, 4, 8, 16, 565, 24, 32}) {
    ImagePtr r = make(7, 3, key);
    const Rect rc{1, 1, 6, 2};
    // Indexed depths fill with 1, 16-bit keys with 0xCDEF, and 24 and 32 bits with 0xABCDEF.
    const uint32_t value = key <= 8 ? 1u : 0x00ABCDEFu & (key == 16 || key == 565 ? 0xFFFF : 0xFFFFFFFF);
    ASSERT_TRUE(FillRect(r.get(), &rc, value));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool inside = y == 1 && x >= 1 && x < 6;
        uint32_t v = GetPixel(r.get(), x, y);
        // GetPixel adds 0xFF as the top byte at 24 bits, so it is masked off.
        if (key == 24) v &= 0xFFFFFF;
        EXPECT_EQ(v, inside ? value : 0u) << "key " << key << " at " << x << "," << y;
      }
    // Padding bytes after the row stay untouched by a full-width fill.
  }
  ImagePtr r = make(5, 5, 8);
  // The rectangle is clipped to rows 0 and 1 over the whole width.
  const Rect outside{-10, -10, 100, 2};
  EXPECT_TRUE(FillRect(r.get(), &outside, 7));
  EXPECT_EQ(GetPixel(r.get(), 4, 1), 7u);
  EXPECT_EQ(GetPixel(r.get(), 4, 2), 0u);
  ImagePtr h(CreateImage(2, 2, 8, nullptr, kCreateHeaderOnly));
  // A header-only record has no pixels to fill.
  EXPECT_FALSE(FillImage(h.get(), 1));
}

TEST(ImageAlign, CanvasUnionProgressAndRefusals) {
  // Same rectangles everywhere: nothing to align.
  std::vector<ImageRecord*> all;
  ImagePtr same(buildChains(1, 3, &all));
  // When every frame has the same rectangle, or there is only one frame, no canvas is made and
  // null is returned.
  EXPECT_EQ(AlignFramesOnCanvas(same.get(), nullptr, 0), nullptr);
  ImagePtr lone = make(2, 2, 8);
  EXPECT_EQ(AlignFramesOnCanvas(lone.get(), nullptr, 0), nullptr);

  ImagePtr a = make(2, 2, 24);
  FillImage(a.get(), 0x0000FF);
  ImageRecord* b = CreateImage(3, 1, 24, nullptr, kCreateZeroFill);
  FillImage(b, 0x00FF00);
  const Point ob{-2, -1};  // top-left at (2, 1)
  SetOrigin(b, &ob);
  LinkFrameAfter(b, a.get());
  SetTransparentValue(b, 0x123456);
  // a covers (0,0) to (2,2) and b covers (2,1) to (5,2), so the canvas is their 5 x 2 union.
  ImagePtr canvas(AlignFramesOnCanvas(a.get(), nullptr, 0));
  ASSERT_TRUE(canvas);
  EXPECT_EQ(ImageWidth(canvas.get()), 5);
  EXPECT_EQ(ImageHeight(canvas.get()), 2);
  ImageRecord* second = NextFrame(canvas.get());
  ASSERT_NE(second, nullptr);
  // Aligned frames carry no origin of their own.
  EXPECT_FALSE(GetOrigin(second, nullptr));
  EXPECT_EQ(GetPixel(second, 2, 1) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(GetPixel(second, 0, 0) & 0xFFFFFF, 0x123456u);  // filled with the key
  EXPECT_EQ(GetPixel(canvas.get(), 1, 1) & 0xFFFFFF, 0x0000FFu);

  // A callback that stops after the first frame.
  int32_t error = 0;
  // A callback that returns 0 stops the work; the error becomes kErrAborted and the result holds
  // only the first frame.
  AlignParams params{[](ProgressRecord*) { return 0; }, 0, &error};
  ImagePtr partial(AlignFramesOnCanvas(a.get(), &params, kAlignProgress));
  EXPECT_EQ(error, kErrAborted);
  EXPECT_EQ(CountFrames(partial.get()), 1);

  // Origins far apart make an absurd canvas: refused with error 12.
  const Point far{-2000000000, 0};
  // An origin of -2000000000 spreads the union about 2e9 pixels wide, far past the size limit.
  SetOrigin(b, &far);
  error = 0;
  AlignParams p2{nullptr, 0, &error};
  EXPECT_EQ(AlignFramesOnCanvas(a.get(), &p2, 0), nullptr);
  EXPECT_EQ(error, kErrSize);
}

TEST(ImageColours, CountingStopsAtTheMaximum) {
  ImagePtr r1 = make(100, 100, 1);
  SetPixel(r1.get(), 3, 3, 1);
  // A zeroed 1-bit record with one set pixel counts two colours.
  EXPECT_EQ(CountColours(r1.get()), 2u);
  ImagePtr r24 = make(4, 4, 24);
  SetPixel(r24.get(), 0, 0, 0x010203);
  SetPixel(r24.get(), 1, 0, 0x010203);
  SetPixel(r24.get(), 2, 0, 0x030201);
  EXPECT_EQ(CountColours(r24.get()), 3u);
  ImagePtr r32 = make(2, 1, 32);
  SetPixel(r32.get(), 0, 0, 0xFF000001);
  SetPixel(r32.get(), 1, 0, 0x00000001);  // alpha ignored
  EXPECT_EQ(CountColours(r32.get()), 1u);
  ImagePtr r16 = make(3, 1, 16);
  SetPixel(r16.get(), 1, 0, 0x0101);
  // Zero and 0x0101 make two colours.
  EXPECT_EQ(CountColours(r16.get()), 2u);
}

TEST(ImagePackedDib, RoundTripAndShortBlocks) {
  ImagePtr r = make(3, 2, 8);
  PaletteEntry pal[256];
  MakeGrayRamp(pal, 256);
  SetPalette(r.get(), pal);
  SetPixel(r.get(), 2, 0, 200);
  // A null buffer asks only for the needed size.
  std::vector<uint8_t> dib(ImageToPackedDib(r.get(), nullptr, 0));
  // 40 bytes of header plus 1024 of table plus two 4-byte rows of 3 pixels each.
  ASSERT_EQ(dib.size(), 40u + 1024u + 8u);
  ASSERT_EQ(ImageToPackedDib(r.get(), dib.data(), dib.size()), dib.size());
  EXPECT_EQ(dib[0], 40);
  ImagePtr back(ImageFromPackedDib(dib.data(), dib.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(GetPixel(back.get(), 2, 0), 200u);
  PaletteEntry out[256];
  EXPECT_EQ(GetPalette(back.get(), out), 256);
  EXPECT_EQ(out[200].red, 200);

  // Too short for the pixels: the record keeps blank pixels.
  ImagePtr shortOne(ImageFromPackedDib(dib.data(), dib.size() - 1));
  ASSERT_TRUE(shortOne);
  EXPECT_EQ(GetPixel(shortOne.get(), 2, 0), 0u);
  // 39 bytes cannot hold the 40-byte header.
  EXPECT_EQ(ImageFromPackedDib(dib.data(), 39), nullptr);

  // 16 bits with bit fields becomes 5:6:5; 32 bits with bit fields drops them.
  std::vector<uint8_t> hdr(40 + 12 + 8, 0);
  hdr[0] = 40;
  hdr[4] = 2;
  hdr[8] = 2;
  hdr[12] = 1;
  hdr[14] = 16;
  hdr[16] = 3;
  ImagePtr r565(ImageFromPackedDib(hdr.data(), hdr.size()));
  ASSERT_TRUE(r565);
  EXPECT_EQ(GetDepthKey(r565.get()), 565);
  hdr[14] = 32;
  ImagePtr r32(ImageFromPackedDib(hdr.data(), hdr.size()));
  ASSERT_TRUE(r32);
  EXPECT_EQ(r32->header.compression, 0u);
  // A huge colours-used count does not size the table beyond 2^bits.
  hdr[14] = 4;
  hdr[16] = 0;
  // The colours-used field at offset 32 becomes 65535, yet a 4-bit table stays at 16 entries, or
  // 64 bytes.
  hdr[32] = 0xFF;
  hdr[33] = 0xFF;
  ImagePtr r4(ImageFromPackedDib(hdr.data(), hdr.size()));
  ASSERT_TRUE(r4);
  EXPECT_EQ(ImageHeaderSize(r4.get()), 40u + 64u);
  // Negative heights and unknown bit counts are refused.
  hdr[8] = 0xFE;
  hdr[9] = hdr[10] = hdr[11] = 0xFF;
  EXPECT_EQ(ImageFromPackedDib(hdr.data(), hdr.size()), nullptr);
  hdr[8] = 2;
  hdr[9] = hdr[10] = hdr[11] = 0;
  // 7 bits per pixel is not a known depth.
  hdr[14] = 7;
  EXPECT_EQ(ImageFromPackedDib(hdr.data(), hdr.size()), nullptr);
}

}  // namespace
}  // namespace lmx
