"""The files bench/conformance makes with Debian's tools: for every format we
read, each variant the tools can write (depths, compressions, palettes,
alpha, interlace, byte orders).

MAKERS rows are (format, file name, maker, shell command).  The commands run
in the work folder, where make_sources() has put the source pictures:

  rgb.ppm rgb.png rgb.bmp rgb.jpg  67 x 45 RGB: gradients, discs, a bar
  rgba.png                          the same with an alpha ramp and holes
  grey.pgm grey.png                 its luminance
  grey16.png rgb16.ppm rgb16.png    16 bits per sample
  bw.pbm                            1 bit
  pal16.png pal256.png              palettes of 16 and 256 colours
  big.ppm                           768 x 512 (Photo CD's base size)

A maker that fails (a tool missing, a variant refused) is reported, not
fatal.  FORMATS maps each catalogue format to its key here; PEER_READERS
names the extra Debian reader of the formats Pillow and ImageMagick both
miss or read poorly; TOLERANCE gives the stated tolerance (levels of 255)
of lossy formats and decoders.
"""

IM = "/usr/bin/convert"
PY = "/usr/bin/python3"


def pil(code):
    """A Pillow one-liner: `im` is the opened source."""
    return "%s -c \"from PIL import Image; %s\"" % (PY, code)


def _tiffcp(name, src, opts):
    return ("TIFF", name, "libtiff-tools", "tiffcp %s %s %s" % (opts, src, name))


def _ff(fmt, name, pix, extra=""):
    return (fmt, name, "ffmpeg", "ffmpeg -v error -y -i rgba.png %s -pix_fmt %s -frames:v 1 %s" % (extra, pix, name))


MAKERS = [
    # --- PNG ---
    ("PNG", "im-png8.png", "ImageMagick", IM + " rgb.ppm +dither -colors 200 PNG8:im-png8.png"),
    ("PNG", "im-png8-trns.png", "ImageMagick", IM + " rgba.png PNG8:im-png8-trns.png"),
    ("PNG", "im-png24.png", "ImageMagick", IM + " rgb.ppm PNG24:im-png24.png"),
    ("PNG", "im-png32.png", "ImageMagick", IM + " rgba.png PNG32:im-png32.png"),
    ("PNG", "im-png48.png", "ImageMagick", IM + " rgb16.ppm PNG48:im-png48.png"),
    ("PNG", "im-png64.png", "ImageMagick", IM + " rgba.png -depth 16 PNG64:im-png64.png"),
    ("PNG", "im-grey1.png", "ImageMagick", IM + " bw.pbm -depth 1 -type Bilevel im-grey1.png"),
    ("PNG", "im-grey2.png", "ImageMagick", IM + " grey.pgm -depth 2 -define png:bit-depth=2 -define png:color-type=0 im-grey2.png"),
    ("PNG", "im-interlaced.png", "ImageMagick", IM + " rgba.png -interlace PNG im-interlaced.png"),
    ("PNG", "pil-l.png", "Pillow", pil("Image.open('grey.pgm').save('pil-l.png')")),
    ("PNG", "pil-la.png", "Pillow", pil("Image.open('rgba.png').convert('LA').save('pil-la.png')")),
    ("PNG", "pil-p.png", "Pillow", pil("Image.open('pal16.png').save('pil-p.png', bits=4)")),
    ("PNG", "pil-1.png", "Pillow", pil("Image.open('bw.pbm').save('pil-1.png')")),
    ("PNG", "pil-i16.png", "Pillow", pil("Image.open('grey16.png').save('pil-i16.png')")),
    ("PNG", "pnm-interlace.png", "netpbm", "pnmtopng -interlace rgb16.ppm > pnm-interlace.png"),
    ("PNG", "pnm-alpha.png", "netpbm", "pnmtopng -alpha grey.pgm rgb.ppm > pnm-alpha.png"),
    ("PNG", "pnm-trns.png", "netpbm", "pnmtopng -transparent =rgb:00/00/00 pal16.ppm > pnm-trns.png"),
    _ff("PNG", "ff-gray16.png", "gray16be"),
    _ff("PNG", "ff-pal8.png", "pal8"),
    _ff("PNG", "ff-rgba64.png", "rgba64be"),
    _ff("PNG", "ff-ya8.png", "ya8"),
    _ff("PNG", "ff-apng.png", "rgba", "-f apng -plays 0"),
    ("PNG", "pil-apng.png", "Pillow",
     pil("a=Image.open('rgba.png'); b=a.rotate(180); a.save('pil-apng.png', save_all=True, append_images=[b], "
         "duration=100, disposal=1)")),
    # --- JPEG ---
    ("JPEG", "cjpeg-base.jpg", "libjpeg-turbo", "cjpeg -quality 90 rgb.ppm > cjpeg-base.jpg"),
    ("JPEG", "cjpeg-prog.jpg", "libjpeg-turbo", "cjpeg -quality 90 -progressive rgb.ppm > cjpeg-prog.jpg"),
    ("JPEG", "cjpeg-grey.jpg", "libjpeg-turbo", "cjpeg -quality 90 -grayscale rgb.ppm > cjpeg-grey.jpg"),
    ("JPEG", "cjpeg-arith.jpg", "libjpeg-turbo", "cjpeg -quality 90 -arithmetic rgb.ppm > cjpeg-arith.jpg"),
    ("JPEG", "cjpeg-444.jpg", "libjpeg-turbo", "cjpeg -quality 90 -sample 1x1 rgb.ppm > cjpeg-444.jpg"),
    ("JPEG", "cjpeg-restart.jpg", "libjpeg-turbo", "cjpeg -quality 90 -restart 1 -optimize rgb.ppm > cjpeg-restart.jpg"),
    ("JPEG", "cjpeg-rgb.jpg", "libjpeg-turbo", "cjpeg -quality 90 -rgb rgb.ppm > cjpeg-rgb.jpg"),
    ("JPEG", "im-cmyk.jpg", "ImageMagick", IM + " rgb.ppm -colorspace CMYK -quality 90 im-cmyk.jpg"),
    ("JPEG", "im-422.jpg", "ImageMagick", IM + " rgb.ppm -sampling-factor 2x1 -quality 90 im-422.jpg"),
    ("JPEG", "pil-prog.jpg", "Pillow", pil("Image.open('rgb.ppm').save('pil-prog.jpg', quality=90, progressive=True)")),
    ("JPEG", "ff-mjpeg.jpg", "ffmpeg", "ffmpeg -v error -y -i rgb.png -q:v 2 -pix_fmt yuvj420p -frames:v 1 ff-mjpeg.jpg"),
    # --- GIF ---
    ("GIF", "im.gif", "ImageMagick", IM + " rgb.ppm +dither -colors 256 im.gif"),
    ("GIF", "im-trns.gif", "ImageMagick", IM + " rgba.png im-trns.gif"),
    ("GIF", "im-interlace.gif", "ImageMagick", IM + " pal16.png -interlace GIF im-interlace.gif"),
    ("GIF", "im-anim.gif", "ImageMagick", IM + " -delay 10 rgb.ppm \\( rgb.ppm -rotate 180 \\) +dither -colors 64 -layers Optimize im-anim.gif"),
    ("GIF", "pil-l.gif", "Pillow", pil("Image.open('grey.pgm').save('pil-l.gif')")),
    ("GIF", "pil-p.gif", "Pillow", pil("Image.open('pal16.png').save('pil-p.gif', interlace=False)")),
    ("GIF", "pamtogif-interlace.gif", "netpbm", "pamtogif -interlace pal16.ppm > pamtogif-interlace.gif"),
    ("GIF", "pamtogif-trns.gif", "netpbm", "pamtogif -transparent=rgb:00/00/00 pal16.ppm > pamtogif-trns.gif"),
    ("GIF", "gifsicle-4col.gif", "gifsicle", "gifsicle --colors 4 --interlace im.gif > gifsicle-4col.gif"),
    _ff("GIF", "ff.gif", "pal8"),
    # --- BMP ---
    ("BMP", "im-bmp2.bmp", "ImageMagick", IM + " rgb.ppm BMP2:im-bmp2.bmp"),
    ("BMP", "im-bmp3.bmp", "ImageMagick", IM + " rgb.ppm BMP3:im-bmp3.bmp"),
    ("BMP", "im-v5-alpha.bmp", "ImageMagick", IM + " rgba.png BMP:im-v5-alpha.bmp"),
    ("BMP", "im-pal8.bmp", "ImageMagick", IM + " pal256.png -type Palette BMP3:im-pal8.bmp"),
    ("BMP", "im-rle8.bmp", "ImageMagick", IM + " pal256.png -type Palette -compress RLE BMP3:im-rle8.bmp"),
    ("BMP", "im-pal4.bmp", "ImageMagick", IM + " pal16.png -type Palette BMP3:im-pal4.bmp"),
    ("BMP", "im-1bit.bmp", "ImageMagick", IM + " bw.pbm -type Bilevel BMP3:im-1bit.bmp"),
    ("BMP", "ppmtobmp-os2.bmp", "netpbm", "ppmtobmp -os2 rgb.ppm > ppmtobmp-os2.bmp"),
    ("BMP", "ppmtobmp-os2-pal.bmp", "netpbm", "ppmtobmp -os2 -bpp 8 pal256.ppm > ppmtobmp-os2-pal.bmp"),
    ("BMP", "ppmtobmp-4.bmp", "netpbm", "ppmtobmp -bpp 4 pal16.ppm > ppmtobmp-4.bmp"),
    ("BMP", "ppmtobmp-1.bmp", "netpbm", "ppmtobmp -bpp 1 bw.pbm > ppmtobmp-1.bmp"),
    ("BMP", "pil-rgba.bmp", "Pillow", pil("Image.open('rgba.png').save('pil-rgba.bmp')")),
    ("BMP", "pil-l.bmp", "Pillow", pil("Image.open('grey.pgm').save('pil-l.bmp')")),
    _ff("BMP", "ff-bgra.bmp", "bgra"),
    _ff("BMP", "ff-rgb555.bmp", "rgb555le"),
    _ff("BMP", "ff-rgb565.bmp", "rgb565le"),
    _ff("BMP", "ff-pal8.bmp", "pal8"),
    _ff("BMP", "ff-monob.bmp", "monob"),
    # --- PCX / DCX ---
    ("PCX", "im.pcx", "ImageMagick", IM + " rgb.ppm im.pcx"),
    ("PCX", "im-pal.pcx", "ImageMagick", IM + " pal256.png -type Palette im-pal.pcx"),
    ("PCX", "im-1bit.pcx", "ImageMagick", IM + " bw.pbm -type Bilevel im-1bit.pcx"),
    ("PCX", "pil-p.pcx", "Pillow", pil("Image.open('pal256.png').save('pil-p.pcx')")),
    ("PCX", "pil-l.pcx", "Pillow", pil("Image.open('grey.pgm').save('pil-l.pcx')")),
    ("PCX", "pil-1.pcx", "Pillow", pil("Image.open('bw.pbm').save('pil-1.pcx')")),
    ("PCX", "ppmtopcx-24.pcx", "netpbm", "ppmtopcx -24bit rgb.ppm > ppmtopcx-24.pcx"),
    ("PCX", "ppmtopcx-8.pcx", "netpbm", "ppmtopcx -8bit pal256.ppm > ppmtopcx-8.pcx"),
    ("PCX", "ppmtopcx-planes4.pcx", "netpbm", "ppmtopcx -planes 4 pal16.ppm > ppmtopcx-planes4.pcx"),
    ("PCX", "ppmtopcx-packed4.pcx", "netpbm", "ppmtopcx -packed pal16.ppm > ppmtopcx-packed4.pcx"),
    _ff("PCX", "ff-rgb24.pcx", "rgb24"),
    _ff("PCX", "ff-pal8.pcx", "pal8"),
    _ff("PCX", "ff-monob.pcx", "monob"),
    ("DCX", "im.dcx", "ImageMagick", IM + " rgb.ppm pal256.png im.dcx"),
    # --- TGA ---
    ("TGA", "im.tga", "ImageMagick", IM + " rgb.ppm -compress None im.tga"),
    ("TGA", "im-rle.tga", "ImageMagick", IM + " rgb.ppm -compress RLE im-rle.tga"),
    ("TGA", "im-alpha.tga", "ImageMagick", IM + " rgba.png im-alpha.tga"),
    ("TGA", "im-pal.tga", "ImageMagick", IM + " pal256.png -type Palette im-pal.tga"),
    ("TGA", "im-grey.tga", "ImageMagick", IM + " grey.pgm -type Grayscale im-grey.tga"),
    ("TGA", "pil-rgba-rle.tga", "Pillow", pil("Image.open('rgba.png').save('pil-rgba-rle.tga', compression='tga_rle')")),
    ("TGA", "pil-p.tga", "Pillow", pil("Image.open('pal256.png').save('pil-p.tga')")),
    ("TGA", "pil-l.tga", "Pillow", pil("Image.open('grey.pgm').save('pil-l.tga')")),
    ("TGA", "pil-topleft.tga", "Pillow", pil("Image.open('rgb.ppm').save('pil-topleft.tga', orientation=-1)")),
    ("TGA", "pamtotga-rle.tga", "netpbm", "pamtotga rgb.ppm > pamtotga-rle.tga"),
    ("TGA", "pamtotga-norle.tga", "netpbm", "pamtotga -norle rgb.ppm > pamtotga-norle.tga"),
    ("TGA", "pamtotga-cmap.tga", "netpbm", "pamtotga -cmap pal256.ppm > pamtotga-cmap.tga"),
    ("TGA", "pamtotga-mono-rle.tga", "netpbm", "pamtotga -mono grey.pgm > pamtotga-mono-rle.tga"),
    _ff("TGA", "ff-bgra.tga", "bgra"),
    _ff("TGA", "ff-rgb555.tga", "rgb555le"),
    _ff("TGA", "ff-pal8.tga", "pal8"),
    # --- TIFF ---
    _tiffcp("tiffcp-none.tif", "base.tif", "-c none"),
    _tiffcp("tiffcp-lzw.tif", "base.tif", "-c lzw"),
    _tiffcp("tiffcp-lzw-pred.tif", "base.tif", "-c lzw:2"),
    _tiffcp("tiffcp-zip-pred.tif", "base.tif", "-c zip:2"),
    _tiffcp("tiffcp-packbits.tif", "base.tif", "-c packbits"),
    _tiffcp("tiffcp-jpeg.tif", "base.tif", "-c jpeg:90 -r 16"),
    _tiffcp("tiffcp-jpeg-rgb.tif", "base.tif", "-c jpeg:r:90 -r 16"),
    _tiffcp("tiffcp-tiled.tif", "base.tif", "-t -w 16 -l 16 -c lzw"),
    _tiffcp("tiffcp-separate.tif", "base.tif", "-p separate -c zip"),
    _tiffcp("tiffcp-bigendian.tif", "base16.tif", "-B -c zip:2"),
    _tiffcp("tiffcp-rgba.tif", "basea.tif", "-c lzw:2"),
    _tiffcp("tiffcp-g3.tif", "basebw.tif", "-c g3:2d"),
    _tiffcp("tiffcp-g4.tif", "basebw.tif", "-c g4"),
    _tiffcp("tiffcp-strips1.tif", "basegrey.tif", "-r 1 -c packbits"),
    ("TIFF", "tiff2bw.tif", "libtiff-tools", "tiff2bw base.tif tiff2bw.tif"),
    ("TIFF", "im-cmyk.tif", "ImageMagick", IM + " rgb.ppm -colorspace CMYK im-cmyk.tif"),
    ("TIFF", "im-float.tif", "ImageMagick", IM + " rgb.ppm -define quantum:format=floating-point -depth 32 im-float.tif"),
    ("TIFF", "im-16-alpha.tif", "ImageMagick", IM + " rgba.png -depth 16 -compress zip im-16-alpha.tif"),
    ("TIFF", "im-pal.tif", "ImageMagick", IM + " pal256.png -type Palette im-pal.tif"),
    ("TIFF", "im-msb.tif", "ImageMagick", IM + " rgb.ppm -endian MSB -compress LZW im-msb.tif"),
    ("TIFF", "im-pages.tif", "ImageMagick", IM + " rgb.ppm grey.pgm im-pages.tif"),
    ("TIFF", "pil-g4.tif", "Pillow", pil("Image.open('bw.pbm').save('pil-g4.tif', compression='group4')")),
    ("TIFF", "pil-jpeg.tif", "Pillow", pil("Image.open('rgb.ppm').save('pil-jpeg.tif', compression='jpeg', quality=90)")),
    ("TIFF", "pil-deflate-rgba.tif", "Pillow", pil("Image.open('rgba.png').save('pil-deflate-rgba.tif', compression='tiff_deflate')")),
    ("TIFF", "pil-i16.tif", "Pillow", pil("Image.open('grey16.png').save('pil-i16.tif')")),
    ("TIFF", "pamtotiff-lsb.tif", "netpbm", "pamtotiff -lzw -lsb2msb pal16.ppm > pamtotiff-lsb.tif"),
    ("TIFF", "pamtotiff-predictor.tif", "netpbm", "pamtotiff -lzw -predictor=2 -truecolor rgb.ppm > pamtotiff-predictor.tif"),
    _ff("TIFF", "ff-rgb48.tif", "rgb48le"),
    _ff("TIFF", "ff-pal8.tif", "pal8"),
    _ff("TIFF", "ff-yuv420.tif", "yuv420p"),
    # --- PSD (ImageMagick is the only writer) ---
    ("PSD", "im.psd", "ImageMagick", IM + " rgb.ppm im.psd"),
    ("PSD", "im-rle-alpha.psd", "ImageMagick", IM + " rgba.png -compress RLE im-rle-alpha.psd"),
    ("PSD", "im-none.psd", "ImageMagick", IM + " rgb.ppm -compress None im-none.psd"),
    ("PSD", "im-grey.psd", "ImageMagick", IM + " grey.pgm -type Grayscale im-grey.psd"),
    ("PSD", "im-16.psd", "ImageMagick", IM + " rgb16.ppm -depth 16 im-16.psd"),
    ("PSD", "im-cmyk.psd", "ImageMagick", IM + " rgb.ppm -colorspace CMYK im-cmyk.psd"),
    ("PSD", "im-pal.psd", "ImageMagick", IM + " pal256.png -type Palette im-pal.psd"),
    ("PSD", "im-layers.psd", "ImageMagick", IM + " \\( rgba.png \\) \\( rgba.png -flop \\) \\( grey.png -alpha on \\) im-layers.psd"),
    ("PSD", "im.psb", "ImageMagick", IM + " rgb.ppm PSB:im.psb"),
    # --- icons ---
    ("ICO", "im.ico", "ImageMagick", IM + " rgba.png -resize 48x48! im.ico"),
    ("ICO", "im-sizes.ico", "ImageMagick", IM + " rgba.png -define icon:auto-resize=32,16 im-sizes.ico"),
    ("ICO", "pil.ico", "Pillow", pil("Image.open('rgba.png').resize((32, 32)).save('pil.ico', sizes=[(32, 32)])")),
    ("ICO", "icotool-32.ico", "icoutils", "icotool -c -b 32 -o icotool-32.ico sq-rgba.png"),
    ("ICO", "icotool-24.ico", "icoutils", "icotool -c -b 24 -o icotool-24.ico sq-rgba.png"),
    ("ICO", "icotool-8.ico", "icoutils", "icotool -c -b 8 -o icotool-8.ico sq-pal16.png"),
    ("ICO", "icotool-4.ico", "icoutils", "icotool -c -b 4 -o icotool-4.ico sq-pal16.png"),
    ("ICO", "icotool-1.ico", "icoutils", "icotool -c -b 1 -o icotool-1.ico sq-bw.png"),
    ("ICO", "icotool-png.ico", "icoutils", "icotool -c -r sq-rgba.png -o icotool-png.ico"),
    ("CUR", "icotool.cur", "icoutils", "icotool -c --cursor -X 3 -Y 5 -b 32 -o icotool.cur sq-rgba.png"),
    ("CUR", "icotool-4.cur", "icoutils", "icotool -c --cursor -b 4 -o icotool-4.cur sq-pal16.png"),
    ("CUR", "im.cur", "ImageMagick", IM + " sq-rgba.png im.cur"),
    ("ICNS", "png2icns.icns", "icnsutils", "png2icns png2icns.icns sq-rgba.png sq16-rgba.png"),
    ("ICNS", "pil.icns", "Pillow", pil("Image.open('rgba.png').resize((64, 64)).save('pil.icns')")),
    # --- IFF ---
    ("IFF", "ppmtoilbm.iff", "netpbm", "ppmtoilbm pal16.ppm > ppmtoilbm.iff"),
    ("IFF", "ppmtoilbm-nocomp.iff", "netpbm", "ppmtoilbm -nocompress pal256.ppm > ppmtoilbm-nocomp.iff"),
    ("IFF", "ppmtoilbm-24.iff", "netpbm", "ppmtoilbm -24force rgb.ppm > ppmtoilbm-24.iff"),
    ("IFF", "ppmtoilbm-ham6.iff", "netpbm", "ppmtoilbm -hamforce -hambits 4 rgb.ppm > ppmtoilbm-ham6.iff"),
    ("IFF", "ppmtoilbm-ham8.iff", "netpbm", "ppmtoilbm -hamforce -hambits 6 rgb.ppm > ppmtoilbm-ham8.iff"),
    ("IFF", "ppmtoilbm-ham10.iff", "netpbm", "ppmtoilbm -hamforce -hambits 8 rgb.ppm > ppmtoilbm-ham10.iff"),
    ("IFF", "ppmtoilbm-dcol.iff", "netpbm", "ppmtoilbm -dcbits 5 5 5 rgb.ppm > ppmtoilbm-dcol.iff"),
    ("IFF", "pbmtoilbm.iff", "netpbm", "ppmtoilbm bw.pbm > pbmtoilbm.iff"),
    # --- Photo CD (ImageMagick writes the 768 x 512 base picture) ---
    ("PCD", "im.pcd", "ImageMagick", IM + " big.ppm im.pcd"),
    # --- netpbm family ---
    ("PBM", "raw.pbm", "netpbm", "cp bw.pbm raw.pbm"),
    ("PBM", "plain.pbm", "netpbm", "pnmtoplainpnm bw.pbm > plain.pbm"),
    ("PBM", "pil.pbm", "Pillow", pil("Image.open('bw.pbm').save('pil.pbm')")),
    ("PGM", "raw.pgm", "netpbm", "cp grey.pgm raw.pgm"),
    ("PGM", "plain.pgm", "netpbm", "pnmtoplainpnm grey.pgm > plain.pgm"),
    ("PGM", "raw16.pgm", "netpbm", "pamdepth 65535 grey.pgm > raw16.pgm"),
    ("PGM", "maxval15.pgm", "netpbm", "pamdepth 15 grey.pgm > maxval15.pgm"),
    ("PGM", "im16.pgm", "ImageMagick", IM + " grey16.png -depth 16 im16.pgm"),
    ("PPM", "raw.ppm", "netpbm", "cp rgb.ppm raw.ppm"),
    ("PPM", "plain.ppm", "netpbm", "pnmtoplainpnm rgb.ppm > plain.ppm"),
    ("PPM", "raw16.ppm", "netpbm", "cp rgb16.ppm raw16.ppm"),
    ("PPM", "maxval1000.ppm", "netpbm", "pamdepth 1000 rgb.ppm > maxval1000.ppm"),
    ("PPM", "plain16.ppm", "netpbm", "pnmtoplainpnm rgb16.ppm > plain16.ppm"),
    ("PPM", "pil.ppm", "Pillow", pil("Image.open('rgb.png').save('pil.ppm')")),
    ("PAM", "rgba.pam", "netpbm", "pngtopam -alphapam rgba.png > rgba.pam"),
    ("PAM", "rgb.pam", "netpbm", "pamtopam < rgb.ppm > rgb.pam"),
    ("PAM", "grey.pam", "netpbm", "pamtopam < grey.pgm > grey.pam"),
    ("PAM", "bw.pam", "netpbm", "pamtopam < bw.pbm > bw.pam"),
    ("PAM", "im-rgba16.pam", "ImageMagick", IM + " rgba.png -depth 16 im-rgba16.pam"),
    ("PAM", "ff-gray16.pam", "ffmpeg", "ffmpeg -v error -y -i grey16.png -pix_fmt gray16be -frames:v 1 -f image2 -c:v pam ff-gray16.pam"),
    ("PFM", "im.pfm", "ImageMagick", IM + " rgb.ppm -endian LSB im.pfm"),
    ("PFM", "im-grey.pfm", "ImageMagick", IM + " grey.pgm -endian MSB im-grey.pfm"),
    ("PFM", "ff.pfm", "ffmpeg", "ffmpeg -v error -y -i rgb.png -pix_fmt gbrpf32le -frames:v 1 ff.pfm"),
    ("PFM", "ff-grey.pfm", "ffmpeg", "ffmpeg -v error -y -i grey.png -pix_fmt grayf32be -frames:v 1 ff-grey.pfm"),
    # --- HDR ---
    ("HDR", "im.hdr", "ImageMagick", IM + " rgb.ppm im.hdr"),
    # --- DICOM ---
    ("DICOM", "img2dcm-bmp.dcm", "dcmtk", "img2dcm -i BMP rgb.bmp img2dcm-bmp.dcm"),
    ("DICOM", "img2dcm-grey.dcm", "dcmtk", "img2dcm -i BMP grey.bmp img2dcm-grey.dcm"),
    ("DICOM", "img2dcm-jpeg.dcm", "dcmtk", "img2dcm -i JPEG rgb.jpg img2dcm-jpeg.dcm"),
    ("DICOM", "dcmcrle.dcm", "dcmtk", "dcmcrle img2dcm-grey.dcm dcmcrle.dcm"),
    ("DICOM", "dcmcjpeg-lossless.dcm", "dcmtk", "dcmcjpeg +e1 img2dcm-bmp.dcm dcmcjpeg-lossless.dcm"),
    ("DICOM", "gdcmimg-16.dcm", "gdcm", "gdcmimg grey16.pgm gdcmimg-16.dcm"),
    ("DICOM", "gdcmconv-rle.dcm", "gdcm", "gdcmconv --rle gdcmimg-16.dcm gdcmconv-rle.dcm"),
    ("DICOM", "gdcmconv-jpegll.dcm", "gdcm", "gdcmconv --jpeg --lossless gdcmimg-16.dcm gdcmconv-jpegll.dcm"),
    ("DICOM", "gdcmconv-implicit.dcm", "gdcm", "gdcmconv --implicit img2dcm-bmp.dcm gdcmconv-implicit.dcm"),
    # --- Sun raster, SGI, Utah RLE, WBMP, MacPaint ---
    ("RAS", "im.ras", "ImageMagick", IM + " rgb.ppm im.ras"),
    ("RAS", "im-pal.ras", "ImageMagick", IM + " pal256.png -type Palette im-pal.ras"),
    ("RAS", "im-1bit.ras", "ImageMagick", IM + " bw.pbm -type Bilevel im-1bit.ras"),
    ("RAS", "pnmtorast-rle.ras", "netpbm", "pnmtorast -rle rgb.ppm > pnmtorast-rle.ras"),
    ("RAS", "pnmtorast-std.ras", "netpbm", "pnmtorast -standard pal16.ppm > pnmtorast-std.ras"),
    ("RAS", "pnmtorast-grey.ras", "netpbm", "pnmtorast grey.pgm > pnmtorast-grey.ras"),
    _ff("RAS", "ff-rgb24.ras", "bgr24"),
    ("SGI", "im-rle.sgi", "ImageMagick", IM + " rgb.ppm -compress RLE im-rle.sgi"),
    ("SGI", "im-none.sgi", "ImageMagick", IM + " rgba.png -compress None im-none.sgi"),
    ("SGI", "im-16.sgi", "ImageMagick", IM + " rgb16.ppm -depth 16 im-16.sgi"),
    ("SGI", "pil-rgb.sgi", "Pillow", pil("Image.open('rgb.ppm').save('pil-rgb.sgi')")),
    ("SGI", "pil-l.sgi", "Pillow", pil("Image.open('grey.pgm').save('pil-l.sgi')")),
    ("SGI", "pnmtosgi-rle.sgi", "netpbm", "pnmtosgi -rle rgb.ppm > pnmtosgi-rle.sgi"),
    ("SGI", "pnmtosgi-verbatim.sgi", "netpbm", "pnmtosgi -verbatim grey.pgm > pnmtosgi-verbatim.sgi"),
    _ff("SGI", "ff-rgba.sgi", "rgba"),
    _ff("SGI", "ff-rgb48.sgi", "rgb48be"),
    ("Utah RLE", "pnmtorle.rle", "netpbm", "pnmtorle rgb.ppm > pnmtorle.rle"),
    ("Utah RLE", "pnmtorle-grey.rle", "netpbm", "pnmtorle grey.pgm > pnmtorle-grey.rle"),
    ("WBMP", "im.wbmp", "ImageMagick", IM + " bw.pbm im.wbmp"),
    ("WBMP", "pbmtowbmp.wbmp", "netpbm", "pbmtowbmp bw.pbm > pbmtowbmp.wbmp"),
    ("MacPaint", "pbmtomacp.mac", "netpbm", "pbmtomacp bw.pbm > pbmtomacp.mac"),
    # --- DDS ---
    ("DDS", "im-none.dds", "ImageMagick", IM + " rgba.png -define dds:compression=none -define dds:mipmaps=0 im-none.dds"),
    ("DDS", "im-dxt1.dds", "ImageMagick", IM + " rgb.ppm -define dds:compression=dxt1 im-dxt1.dds"),
    ("DDS", "im-dxt5.dds", "ImageMagick", IM + " rgba.png -define dds:compression=dxt5 im-dxt5.dds"),
    ("DDS", "im-dxt3.dds", "ImageMagick", IM + " rgba.png -define dds:compression=dxt3 im-dxt3.dds"),
    ("DDS", "pil-rgb.dds", "Pillow", pil("Image.open('rgb.ppm').save('pil-rgb.dds')")),
    ("DDS", "pil-rgba.dds", "Pillow", pil("Image.open('rgba.png').save('pil-rgba.dds')")),
    # --- XBM / XPM ---
    ("XBM", "im.xbm", "ImageMagick", IM + " bw.pbm im.xbm"),
    ("XBM", "pil.xbm", "Pillow", pil("Image.open('bw.pbm').save('pil.xbm')")),
    ("XBM", "pbmtoxbm-x10.xbm", "netpbm", "pbmtoxbm -x10 bw.pbm > pbmtoxbm-x10.xbm"),
    ("XBM", "pbmtoxbm-x11.xbm", "netpbm", "pbmtoxbm -x11 bw.pbm > pbmtoxbm-x11.xbm"),
    _ff("XBM", "ff.xbm", "monow"),
    ("XPM", "im.xpm", "ImageMagick", IM + " pal256.png im.xpm"),
    ("XPM", "im-trns.xpm", "ImageMagick", IM + " rgba.png -channel A -threshold 50% +channel im-trns.xpm"),
    ("XPM", "ppmtoxpm.xpm", "netpbm", "ppmtoxpm pal16.ppm > ppmtoxpm.xpm"),
    ("XPM", "ppmtoxpm-hex.xpm", "netpbm", "ppmtoxpm -hexonly pal256.ppm > ppmtoxpm-hex.xpm"),
    # --- MNG ---
    ("MNG", "im.mng", "ImageMagick", IM + " -delay 10 rgb.ppm \\( rgb.ppm -rotate 180 \\) im.mng"),
    ("MNG", "im-single.mng", "ImageMagick", IM + " rgba.png im-single.mng"),
    # --- QOI ---
    ("QOI", "qoiconv-rgb.qoi", "qoi", "qoiconv rgb.png qoiconv-rgb.qoi"),
    ("QOI", "qoiconv-rgba.qoi", "qoi", "qoiconv rgba.png qoiconv-rgba.qoi"),
    _ff("QOI", "ff-rgba.qoi", "rgba"),
    _ff("QOI", "ff-rgb.qoi", "rgb24"),
    # --- metafiles (vector: decoded, not compared pixel for pixel) ---
    ("WMF", "inkscape.wmf", "Inkscape", "inkscape --export-type=wmf --export-filename=inkscape.wmf shapes.svg"),
    ("EMF", "inkscape.emf", "Inkscape", "inkscape --export-type=emf --export-filename=inkscape.emf shapes.svg"),
    # --- XCF ---
    ("XCF", "gimp.xcf", "GIMP",
     "gimp -i -n -d -f -b '(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"rgba.png\" \"rgba.png\")))) "
     "(gimp-xcf-save 0 img (car (gimp-image-get-active-drawable img)) \"gimp.xcf\" \"gimp.xcf\"))' "
     "-b '(gimp-quit 0)' >/dev/null 2>&1"),
    # --- our own writers, for the formats Debian tools read but do not write ---
    ("FLIC", "lumorex.flc", "lumorex-cli", "{cli} convert pal256.png lumorex.flc --overwrite"),
    ("FLIC", "lumorex.fli", "lumorex-cli", "{cli} convert pal256.png lumorex.fli --option Format=FLI --overwrite"),
    ("RLA", "lumorex.rla", "lumorex-cli", "{cli} convert rgb.ppm lumorex.rla --overwrite"),
    ("Utah RLE", "lumorex.rle", "lumorex-cli", "{cli} convert rgb.ppm lumorex.rle --format 'Utah RLE' --overwrite"),
    ("MacPaint", "lumorex.mac", "lumorex-cli", "{cli} convert bw.pbm lumorex.mac --overwrite"),
    ("DCX", "lumorex.dcx", "lumorex-cli", "{cli} convert pal256.png lumorex.dcx --overwrite"),
]

# Catalogue display name -> key above (formats no Debian tool writes have no rows).
FORMATS = {
    "Portable Network Graphics": "PNG", "JPEG - JFIF Compliant": "JPEG", "Graphics Interchange Format": "GIF",
    "Windows or OS/2 Bitmap": "BMP", "Zsoft Paintbrush": "PCX", "Truevision Targa": "TGA",
    "Tagged Image File Format": "TIFF", "Adobe Photoshop": "PSD", "Paint Shop Pro Image": "PSP",
    "Paint.NET Image": "PDN", "Windows Icon": "ICO", "Windows Cursor": "CUR", "IFF Interleaved Bitmap": "IFF",
    "Kodak PhotoCD": "PCD", "Portable Bitmap": "PBM", "Portable Graymap": "PGM", "Portable Pixelmap": "PPM",
    "Portable Floatmap": "PFM", "Portable Arbitrary Map": "PAM", "Radiance High Dynamic Range Image": "HDR",
    "DICOM Image": "DICOM", "Sun Raster Image": "RAS", "Silicon Graphics Image": "SGI", "Windows Clipboard": "CLP",
    "Utah RLE": "Utah RLE", "Wireless Bitmap": "WBMP", "Zsoft Multi-Page Paintbrush": "DCX",
    "CorelDRAW Drawing": "CDR", "Wavefront Raster Image": "RLA", "Apple Macintosh MacPaint": "MacPaint",
    "Autodesk Animator PIC": "Animator PIC", "DirectDraw Surface": "DDS", "GIMP Bitmap": "XCF",
    "X10/X11 Bitmap": "XBM", "X11 Pixmap": "XPM", "Icon Library": "ICL", "Windows Animated Cursor": "ANI",
    "Autodesk Flic Animation": "FLIC", "Pro Motion Animation": "SPR", "Multiple-image Network Graphics": "MNG",
    "DeluxePaint Animation": "ANM", "Windows Metafile": "WMF", "Windows Enhanced Metafile": "EMF",
    "Psion Series 5 Bitmap": "MBM", "LCD Bitmap": "LCD", "WordPerfect Graphics": "WPG",
    "quarn Sprite Animation": "QSA", "Apple Icon Image Format": "ICNS", "Quite OK Image": "QOI",
    "Dr. Halo Image": "Halo PIC", "Dr. Halo Clipping Image": "Halo CUT",
}

# A third Debian reader, for formats where it adds a voice: format -> (name,
# shell command writing {out} as PNG or PNM from {in}).
PEER_READERS = {
    "QOI": ("ffmpeg", "ffmpeg -v error -y -i {in} -frames:v 1 -pix_fmt rgba {out}.png"),
    "FLIC": ("ffmpeg", "ffmpeg -v error -y -i {in} -frames:v 1 -pix_fmt rgba {out}.png"),
    "IFF": ("netpbm", "ilbmtoppm {in} > {out}.ppm"),
    "Utah RLE": ("netpbm", "rletopnm {in} > {out}.ppm"),
    "DICOM": ("dcmtk", "dcmj2pnm --write-png --use-window 0 {in} {out}.png 2>/dev/null || "
                       "dcmj2pnm --write-png {in} {out}.png"),
    "ICNS": ("icnsutils", "icns2png -x -o {dir} {in} >/dev/null && mv \"$(ls -S {dir}/*.png | head -1)\" {out}.png"),
    "MacPaint": ("netpbm", "macptopbm {in} > {out}.pbm"),
    "TGA": ("netpbm", "tgatoppm {in} > {out}.ppm"),
    "RAS": ("netpbm", "rasttopnm {in} > {out}.ppm"),
    "SGI": ("netpbm", "sgitopnm {in} > {out}.ppm"),
    "PCX": ("netpbm", "pcxtoppm {in} > {out}.ppm"),
    "XBM": ("netpbm", "xbmtopbm {in} > {out}.pbm"),
    "XPM": ("netpbm", "xpmtoppm {in} > {out}.ppm"),
    "WMF": ("libwmf", "wmf2gd -t png -o {out}.png {in}"),
    "WBMP": ("netpbm", "wbmptopbm {in} > {out}.pbm"),
}

# Stated tolerances (levels of 255) where decoders may round differently:
# lossy coding decoded by other inverse transforms and upsamplers, block
# compression, Photo CD's YCC, floating point mapped to 8 bits.
TOLERANCE = {"JPEG": 8, "PCD": 8, "HDR": 4, "PFM": 2, "DDS": 4}
LOSSY_NAMES = ("jpeg", "jpg", "mjpeg")  # files of other formats holding JPEG data
NOT_COMPARED = {"WMF", "EMF"}  # vector pictures: each renderer draws its own way


SOURCES = r"""
from PIL import Image, ImageDraw
W, H = 67, 45
rgb = Image.new('RGB', (W, H))
px = rgb.load()
for y in range(H):
    for x in range(W):
        px[x, y] = (x * 255 // (W - 1), y * 255 // (H - 1), (x * y) % 256)
d = ImageDraw.Draw(rgb)
d.ellipse((8, 6, 30, 28), fill=(220, 30, 40))
d.ellipse((36, 16, 60, 40), fill=(20, 160, 60))
d.rectangle((0, 40, 66, 44), fill=(10, 10, 200))
rgb.save('rgb.ppm'); rgb.save('rgb.png'); rgb.save('rgb.bmp'); rgb.save('rgb.jpg', quality=92)
a = Image.new('L', (W, H))
ap = a.load()
for y in range(H):
    for x in range(W):
        ap[x, y] = 0 if (x // 8 + y // 8) % 5 == 0 else min(255, 40 + x * 4)
rgba = rgb.copy(); rgba.putalpha(a); rgba.save('rgba.png')
grey = rgb.convert('L'); grey.save('grey.pgm'); grey.save('grey.png'); grey.save('grey.bmp')
g16 = Image.new('I', (W, H)); gp = g16.load()
for y in range(H):
    for x in range(W):
        gp[x, y] = (x * 65535 // (W - 1) + y * 97) % 65536
g16.save('grey16.png')
bw = grey.point(lambda v: 255 if v > 110 else 0).convert('1'); bw.save('bw.pbm')
bw.convert('L').resize((32, 32)).convert('1').save('sq-bw.png')
p16 = rgb.quantize(16, dither=Image.Dither.NONE); p16.save('pal16.png'); p16.convert('RGB').save('pal16.ppm')
p256 = rgb.quantize(256, dither=Image.Dither.NONE); p256.save('pal256.png'); p256.convert('RGB').save('pal256.ppm')
rgba.resize((32, 32)).save('sq-rgba.png'); rgba.resize((16, 16)).save('sq16-rgba.png')
p16.convert('RGB').resize((32, 32), Image.NEAREST).quantize(16, dither=Image.Dither.NONE).save('sq-pal16.png')
rgb.resize((768, 512)).save('big.ppm')
rgb.save('base.tif'); rgba.save('basea.tif'); grey.save('basegrey.tif'); bw.save('basebw.tif')
open('shapes.svg', 'w').write('<svg xmlns="http://www.w3.org/2000/svg" width="67" height="45">'
    '<rect width="67" height="45" fill="#ffffff"/><circle cx="19" cy="17" r="11" fill="#dc1e28"/>'
    '<rect x="36" y="16" width="24" height="24" fill="#14a03c"/></svg>')
"""

# Made with ImageMagick/netpbm after the Pillow part.
SOURCE_COMMANDS = [
    IM + " rgb.ppm -depth 16 -evaluate multiply 1.0 rgb16.ppm",
    IM + " rgb16.ppm rgb16.png",
    IM + " rgb16.ppm -depth 16 -compress None base16.tif",
    IM + " grey16.png -depth 16 grey16.pgm",
]
