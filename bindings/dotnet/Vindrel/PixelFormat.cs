namespace Vindrel
{
    /// <summary>How the pixels given to <see cref="Pictures.Read(byte[], int, int, int, PixelFormat)"/>
    /// are laid out: one byte per channel.</summary>
    public enum PixelFormat
    {
        /// <summary>One byte per pixel, its brightness.</summary>
        Gray = 0,

        /// <summary>Blue, green, red.</summary>
        Bgr = 1,

        /// <summary>Red, green, blue.</summary>
        Rgb = 2,

        /// <summary>Blue, green, red, alpha (the layout of 32-bit Windows bitmaps).</summary>
        Bgra = 3,

        /// <summary>Red, green, blue, alpha.</summary>
        Rgba = 4,
    }
}
