namespace Vindrel
{
    /// <summary>A camera that can be opened.</summary>
    public sealed class Camera
    {
        internal Camera(int index, string name)
        {
            Index = index;
            Name = name;
        }

        /// <summary>What <see cref="Gateway"/>'s constructor takes as its camera.</summary>
        public int Index { get; }

        /// <summary>The driver's name for the camera.</summary>
        public string Name { get; }

        /// <summary>"INDEX: NAME".</summary>
        /// <returns>The camera as text.</returns>
        public override string ToString()
        {
            return Index + ": " + Name;
        }
    }
}
