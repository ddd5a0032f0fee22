using System;
using System.Text;

namespace Vindrel
{
    /// <summary>A decoded code, or a continuous scan's report of a time without one
    /// (<see cref="IsNoCode"/>).</summary>
    public sealed class Code
    {
        private const string NoCodeFormat = "Error!!!";
        private const string NoCameraFormat = "Error!!! No camera";

        private readonly byte[] bytes;
        private readonly Point[] corners;

        internal Code(string text, string format, byte[] bytes, Point[] corners)
        {
            Text = text;
            Format = format;
            this.bytes = bytes ?? Encoding.UTF8.GetBytes(text);
            this.corners = corners ?? new Point[4];
        }

        /// <summary>The decoded text, every character included (also a NUL); empty for a
        /// no-code report.</summary>
        public string Text { get; }

        /// <summary>The library's name of the barcode format, e.g. "QRCode", "EAN-13 Extention"
        /// (EAN support on); "Error!!!" for a no-code report, "Error!!! No camera" while the
        /// camera is gone.</summary>
        public string Format { get; }

        /// <summary>The code's raw payload: what the library gives for the code where it
        /// carries it, otherwise the UTF-8 of <see cref="Text"/>. A new copy on every call.</summary>
        public byte[] Bytes
        {
            get { return (byte[])bytes.Clone(); }
        }

        /// <summary>The code's corners in picture pixels: top-left, top-right, bottom-right,
        /// bottom-left as the code is printed. All four are (0, 0) where the library does not
        /// give them: no-code reports and the result of <see cref="Gateway.Scan()"/>. A new
        /// copy on every call.</summary>
        public Point[] Corners
        {
            get { return (Point[])corners.Clone(); }
        }

        /// <summary>True for a continuous scan's report that nothing was read for a whole
        /// interval (or that the camera is gone).</summary>
        public bool IsNoCode
        {
            get { return Format.StartsWith(NoCodeFormat, StringComparison.Ordinal); }
        }

        /// <summary>True for a no-code report given because the camera is gone.</summary>
        public bool IsNoCamera
        {
            get { return Format == NoCameraFormat; }
        }

        /// <summary>"TEXT (FORMAT)".</summary>
        /// <returns>The code as text.</returns>
        public override string ToString()
        {
            return Text + " (" + Format + ")";
        }
    }
}
