using System;

namespace Vindrel
{
    /// <summary>A place in a picture or on the desktop, in pixels.</summary>
    public struct Point : IEquatable<Point>
    {
        /// <summary>Creates a point.</summary>
        /// <param name="x">Pixels from the left.</param>
        /// <param name="y">Pixels from the top.</param>
        public Point(int x, int y)
        {
            X = x;
            Y = y;
        }

        /// <summary>Pixels from the left.</summary>
        public int X { get; }

        /// <summary>Pixels from the top.</summary>
        public int Y { get; }

        /// <summary>Whether both coordinates are equal.</summary>
        /// <param name="other">The point to compare with.</param>
        /// <returns>True when X and Y are the same.</returns>
        public bool Equals(Point other)
        {
            return X == other.X && Y == other.Y;
        }

        /// <summary>Whether <paramref name="obj"/> is an equal point.</summary>
        /// <param name="obj">What to compare with.</param>
        /// <returns>True for a point with the same coordinates.</returns>
        public override bool Equals(object obj)
        {
            return obj is Point && Equals((Point)obj);
        }

        /// <summary>A hash of both coordinates.</summary>
        /// <returns>The hash.</returns>
        public override int GetHashCode()
        {
            return unchecked((X * 397) ^ Y);
        }

        /// <summary>"(X, Y)".</summary>
        /// <returns>The coordinates as text.</returns>
        public override string ToString()
        {
            return "(" + X + ", " + Y + ")";
        }

        /// <summary>Whether two points are equal.</summary>
        /// <param name="left">One point.</param>
        /// <param name="right">The other point.</param>
        /// <returns>True when their coordinates are the same.</returns>
        public static bool operator ==(Point left, Point right)
        {
            return left.Equals(right);
        }

        /// <summary>Whether two points differ.</summary>
        /// <param name="left">One point.</param>
        /// <param name="right">The other point.</param>
        /// <returns>True when a coordinate differs.</returns>
        public static bool operator !=(Point left, Point right)
        {
            return !left.Equals(right);
        }
    }
}
