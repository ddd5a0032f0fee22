using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.IO;

namespace Vindrel
{
    /// <summary>Every code in a picture the host already has. Reading happens in the library's
    /// decode helper process, so a picture that crashes the reader costs the helper, never the
    /// host. Any thread; the call blocks until the picture is read.</summary>
    public static class Pictures
    {
        private const int BadArguments = -1;

        /// <summary>Reads every code in a picture file (any format the library reads: PNG, JPEG,
        /// BMP, TIFF...).</summary>
        /// <param name="path">The file.</param>
        /// <returns>The codes found, in the reader's order; empty when there is none.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="FileNotFoundException">There is no such file.</exception>
        /// <exception cref="VindrelException">The file is no picture, or the reading failed.</exception>
        public static IReadOnlyList<Code> Read(string path)
        {
            return Read(path, false);
        }

        /// <summary>Reads every code in a picture file.</summary>
        /// <param name="path">The file.</param>
        /// <param name="ean">EAN-8/13 and UPC-A/E read only with their add-on, named with " Extention".</param>
        /// <returns>The codes found, in the reader's order; empty when there is none.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="FileNotFoundException">There is no such file.</exception>
        /// <exception cref="VindrelException">The file is no picture, or the reading failed.</exception>
        public static IReadOnlyList<Code> Read(string path, bool ean)
        {
            if (path == null)
            {
                throw new ArgumentNullException("path");
            }
            if (!File.Exists(path))
            {
                throw new FileNotFoundException("there is no picture file " + path, path);
            }
            NativeLoader.EnsureLoaded();
            return Collect((callback, user) => NativeMethods.qr_read_image_file(path, ean, callback, user),
                path + " is no picture the library can read");
        }

        /// <summary>Reads every code in pixels in memory (a camera frame of the host's own, a
        /// scanned page).</summary>
        /// <param name="pixels">The picture's rows, <paramref name="stride"/> bytes apart; only read.</param>
        /// <param name="width">Pixels per row.</param>
        /// <param name="height">Rows.</param>
        /// <param name="stride">Bytes from the start of one row to the next.</param>
        /// <param name="format">The pixels' layout.</param>
        /// <returns>The codes found, in the reader's order; empty when there is none.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="pixels"/> is null.</exception>
        /// <exception cref="ArgumentException">The sizes do not fit the pixels or each other.</exception>
        /// <exception cref="VindrelException">The reading failed.</exception>
        public static IReadOnlyList<Code> Read(byte[] pixels, int width, int height, int stride, PixelFormat format)
        {
            return Read(pixels, width, height, stride, format, false);
        }

        /// <summary>Reads every code in pixels in memory.</summary>
        /// <param name="pixels">The picture's rows, <paramref name="stride"/> bytes apart; only read.</param>
        /// <param name="width">Pixels per row.</param>
        /// <param name="height">Rows.</param>
        /// <param name="stride">Bytes from the start of one row to the next.</param>
        /// <param name="format">The pixels' layout.</param>
        /// <param name="ean">EAN-8/13 and UPC-A/E read only with their add-on, named with " Extention".</param>
        /// <returns>The codes found, in the reader's order; empty when there is none.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="pixels"/> is null.</exception>
        /// <exception cref="ArgumentException">The sizes do not fit the pixels or each other.</exception>
        /// <exception cref="VindrelException">The reading failed.</exception>
        public static IReadOnlyList<Code> Read(byte[] pixels, int width, int height, int stride, PixelFormat format,
            bool ean)
        {
            if (pixels == null)
            {
                throw new ArgumentNullException("pixels");
            }
            int channels = Channels(format);
            if (width < 1 || height < 1)
            {
                throw new ArgumentException("a picture has at least one row of one pixel");
            }
            if ((long)stride < (long)width * channels)
            {
                throw new ArgumentException("the stride " + stride + " is shorter than a row of " + width +
                                            " pixels of " + channels + " bytes", "stride");
            }
            if ((long)stride * (height - 1) + (long)width * channels > pixels.Length)
            {
                throw new ArgumentException("the pixels hold fewer bytes than " + height + " rows of " + stride,
                    "pixels");
            }
            NativeLoader.EnsureLoaded();
            return Collect(
                (callback, user) =>
                    NativeMethods.qr_read_image(pixels, width, height, stride, (int)format, ean, callback, user),
                "the library refused the picture's sizes");
        }

        private static int Channels(PixelFormat format)
        {
            switch (format)
            {
                case PixelFormat.Gray:
                    return 1;
                case PixelFormat.Bgr:
                case PixelFormat.Rgb:
                    return 3;
                case PixelFormat.Bgra:
                case PixelFormat.Rgba:
                    return 4;
                default:
                    throw new ArgumentOutOfRangeException("format", format, "no such pixel layout");
            }
        }

        private static IReadOnlyList<Code> Collect(Func<NativeMethods.CodeCallback, IntPtr, int> read,
            string badArguments)
        {
            var codes = new List<Code>();
            Exception failure = null;
            NativeMethods.CodeCallback callback = (code, user) =>
            {
                try
                {
                    codes.Add(CodeReports.FromNative(code));
                }
                catch (Exception error)
                {
                    // Never through the library's frames: kept for the caller.
                    failure = failure ?? error;
                }
            };
            int found = read(callback, IntPtr.Zero);
            GC.KeepAlive(callback);
            if (failure != null)
            {
                throw new VindrelException("a code could not be copied", failure);
            }
            if (found == BadArguments)
            {
                throw new VindrelException(badArguments);
            }
            if (found < 0)
            {
                throw new VindrelException("the picture could not be read: the decode helper failed");
            }
            return new ReadOnlyCollection<Code>(codes);
        }
    }
}
