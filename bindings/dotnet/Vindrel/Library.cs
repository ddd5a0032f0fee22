using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Runtime.CompilerServices;

namespace Vindrel
{
    /// <summary>What the native library tells without a camera being opened. Every member may
    /// be called from any thread and throws <see cref="VindrelException"/> when the native
    /// library cannot be loaded.</summary>
    public static class Library
    {
        private const int VersionText = 0;

        /// <summary>The native library's version text, e.g. "Vindrel_1.1.6".</summary>
        public static string Version
        {
            get
            {
                using (GatewayHandle gateway = GatewayHandle.Create())
                {
                    return VersionOf(gateway);
                }
            }
        }

        /// <summary>The cameras that can be opened, by ascending index: only devices that
        /// capture video (on Windows, DirectShow's video inputs in its order).</summary>
        /// <returns>A new list; empty without cameras.</returns>
        public static IReadOnlyList<Camera> Cameras()
        {
            using (GatewayHandle gateway = GatewayHandle.Create())
            {
                return Cameras(gateway);
            }
        }

        // Apart from the loading: mono binds the exports a method calls when it compiles it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static string VersionOf(GatewayHandle gateway)
        {
            IntPtr text = NativeMethods.qr_get_current_version(gateway);
            try
            {
                return Utf8.FromNative(text);
            }
            finally
            {
                NativeMethods.qr_clear_db(gateway, VersionText);
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        internal static IReadOnlyList<Camera> Cameras(GatewayHandle gateway)
        {
            int capacity = 8;
            while (true)
            {
                var entries = new NativeMethods.CameraInfo[capacity];
                int count = NativeMethods.qr_list_cameras(gateway, entries, capacity);
                if (count <= capacity)
                {
                    var cameras = new List<Camera>();
                    for (int i = 0; i < count; i++)
                    {
                        cameras.Add(new Camera(entries[i].Index, CameraName(entries[i].Name)));
                    }
                    return new ReadOnlyCollection<Camera>(cameras);
                }
                // More cameras than room: ask again with enough.
                capacity = count;
            }
        }

        private static string CameraName(byte[] name)
        {
            int length = name == null ? 0 : Array.IndexOf(name, (byte)0);
            if (length < 0)
            {
                length = name.Length;
            }
            return length == 0 ? string.Empty : System.Text.Encoding.UTF8.GetString(name, 0, length);
        }
    }
}
