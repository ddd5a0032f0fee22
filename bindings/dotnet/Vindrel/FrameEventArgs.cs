using System;

namespace Vindrel
{
    /// <summary>One picture of a scan as the preview shows it (guide window, mirroring), for a
    /// host that draws the preview in its own window.</summary>
    public sealed class FrameEventArgs : EventArgs
    {
        internal FrameEventArgs(byte[] pixels, int width, int height, int stride)
        {
            Pixels = pixels;
            Width = width;
            Height = height;
            Stride = stride;
        }

        /// <summary>The picture's rows, <see cref="Stride"/> bytes apart, three bytes per pixel in
        /// blue, green, red order; a copy that belongs to the receiver.</summary>
        public byte[] Pixels { get; }

        /// <summary>Pixels per row.</summary>
        public int Width { get; }

        /// <summary>Rows.</summary>
        public int Height { get; }

        /// <summary>Bytes from the start of one row to the next.</summary>
        public int Stride { get; }
    }
}
