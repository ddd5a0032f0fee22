using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Vindrel.Tests
{
    [TestFixture]
    public class PicturesTests
    {
        [TestCase("qrcode", "QRCode")]
        [TestCase("code128", "Code128")]
        [TestCase("datamatrix", "DataMatrix")]
        public void FileGivesItsCodeWithCornersInsideThePicture(string name, string format)
        {
            IReadOnlyList<Code> codes = Pictures.Read(TestPictures.File(name));
            Assert.AreEqual(1, codes.Count);
            Assert.AreEqual(format, codes[0].Format);
            Assert.AreEqual(TestPictures.Expected.First(code => code[1] == format)[0], codes[0].Text);
            Assert.IsFalse(codes[0].IsNoCode);
            AssertCornersInside(codes[0]);
        }

        [Test]
        public void EanAddOnIsReadWithEanSupport()
        {
            Code code = Pictures.Read(TestPictures.File("ean13-addon"), true).Single();
            Assert.AreEqual("EAN-13 Extention", code.Format);
            StringAssert.EndsWith(" 52495", code.Text);
        }

        [Test]
        public void FileWithoutACodeGivesNone()
        {
            CollectionAssert.IsEmpty(Pictures.Read(TestPictures.File("no-code")));
        }

        [Test]
        public void TextWithANulComesThroughWhole()
        {
            Code code = Pictures.Read(TestPictures.NulFile).Single();
            Assert.AreEqual(TestPictures.NulText, code.Text);
            CollectionAssert.AreEqual(Encoding.ASCII.GetBytes(TestPictures.NulText), code.Bytes);
        }

        [Test]
        public void BytesOfAnAsciiCodeAreItsText()
        {
            Code code = Pictures.Read(TestPictures.File("code128")).Single();
            CollectionAssert.AreEqual(Encoding.ASCII.GetBytes(TestPictures.Code128Text), code.Bytes);
        }

        // Every layout the library takes, made from the same RGB picture; also rows with padding.
        [TestCase(PixelFormat.Rgb, 0)]
        [TestCase(PixelFormat.Bgr, 0)]
        [TestCase(PixelFormat.Gray, 0)]
        [TestCase(PixelFormat.Bgra, 0)]
        [TestCase(PixelFormat.Rgba, 0)]
        [TestCase(PixelFormat.Bgr, 13)]
        public void PixelsGiveTheirCode(PixelFormat format, int padding)
        {
            int channels;
            byte[] pixels = Convert(TestPictures.Code128Rgb(), format, padding, out channels);
            int stride = TestPictures.Width * channels + padding;
            Code code = Pictures.Read(pixels, TestPictures.Width, TestPictures.Height, stride, format).Single();
            Assert.AreEqual(TestPictures.Code128Text, code.Text);
            Assert.AreEqual("Code128", code.Format);
            AssertCornersInside(code);
        }

        private static IEnumerable<object[]> BadPixels()
        {
            return new[]
            {
            new object[] { null, 640, 480, 1920, PixelFormat.Bgr, typeof(ArgumentNullException) },
            new object[] { new byte[10], 0, 1, 3, PixelFormat.Bgr, typeof(ArgumentException) },
            new object[] { new byte[10], 1, 0, 3, PixelFormat.Bgr, typeof(ArgumentException) },
            new object[] { new byte[100], 10, 2, 29, PixelFormat.Bgr, typeof(ArgumentException) },
            new object[] { new byte[59], 10, 2, 30, PixelFormat.Bgr, typeof(ArgumentException) },
            new object[] { new byte[100], 10, 2, 40, (PixelFormat)99, typeof(ArgumentOutOfRangeException) },
            };
        }

        [TestCaseSource(nameof(BadPixels))]
        public void BadPixelsAreRefusedBeforeTheLibrary(byte[] pixels, int width, int height, int stride,
            PixelFormat format, Type expected)
        {
            Assert.Throws(expected, () => Pictures.Read(pixels, width, height, stride, format));
        }

        [Test]
        public void BadFilesAreExceptions()
        {
            Assert.Throws<ArgumentNullException>(() => Pictures.Read((string)null));
            string missing = Path.Combine(TestPictures.Folder, "missing.png");
            Assert.AreEqual(missing, Assert.Throws<FileNotFoundException>(() => Pictures.Read(missing)).FileName);
            string text = Path.Combine(TestPictures.Folder, "expected.tsv");
            StringAssert.Contains(text, Assert.Throws<VindrelException>(() => Pictures.Read(text)).Message);
        }

        internal static void AssertCornersInside(Code code)
        {
            Point[] corners = code.Corners;
            Assert.AreEqual(4, corners.Length);
            Assert.AreEqual(4, corners.Distinct().Count(), string.Join(" ", corners));
            foreach (Point corner in corners)
            {
                Assert.That(corner.X, Is.InRange(0, TestPictures.Width));
                Assert.That(corner.Y, Is.InRange(0, TestPictures.Height));
            }
        }

        private static byte[] Convert(byte[] rgb, PixelFormat format, int padding, out int channels)
        {
            channels = format == PixelFormat.Gray ? 1 : format == PixelFormat.Bgra || format == PixelFormat.Rgba ? 4 : 3;
            int stride = TestPictures.Width * channels + padding;
            var pixels = new byte[stride * TestPictures.Height];
            for (int y = 0; y < TestPictures.Height; y++)
            {
                for (int x = 0; x < TestPictures.Width; x++)
                {
                    int from = (y * TestPictures.Width + x) * 3;
                    byte r = rgb[from], g = rgb[from + 1], b = rgb[from + 2];
                    int to = y * stride + x * channels;
                    switch (format)
                    {
                        case PixelFormat.Gray:
                            pixels[to] = (byte)((r * 299 + g * 587 + b * 114) / 1000);
                            break;
                        case PixelFormat.Rgb:
                        case PixelFormat.Rgba:
                            pixels[to] = r;
                            pixels[to + 1] = g;
                            pixels[to + 2] = b;
                            break;
                        default:
                            pixels[to] = b;
                            pixels[to + 1] = g;
                            pixels[to + 2] = r;
                            break;
                    }
                    if (channels == 4)
                    {
                        pixels[to + 3] = 255;
                    }
                }
            }
            return pixels;
        }
    }
}
