namespace Vindrel
{
    /// <summary>A width and a height in pixels.</summary>
    public struct Size
    {
        /// <summary>Creates a size.</summary>
        /// <param name="width">Pixels across.</param>
        /// <param name="height">Pixels down.</param>
        public Size(int width, int height)
        {
            Width = width;
            Height = height;
        }

        /// <summary>Pixels across.</summary>
        public int Width { get; }

        /// <summary>Pixels down.</summary>
        public int Height { get; }

        /// <summary>"WIDTH x HEIGHT".</summary>
        /// <returns>The size as text.</returns>
        public override string ToString()
        {
            return Width + " x " + Height;
        }
    }
}
