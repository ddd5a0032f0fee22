using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Vindrel
{
    /// <summary>Texts of the library, which are UTF-8, to and from managed strings.</summary>
    internal static class Utf8
    {
        /// <summary>A NUL-terminated UTF-8 text the library owns, copied.</summary>
        internal static string FromNative(IntPtr text)
        {
            if (text == IntPtr.Zero)
            {
                return string.Empty;
            }
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
            {
                length++;
            }
            return FromNative(text, length);
        }

        /// <summary>A UTF-8 text of known length, NULs included.</summary>
        internal static string FromNative(IntPtr text, int length)
        {
            return Encoding.UTF8.GetString(Bytes(text, length));
        }

        internal static byte[] Bytes(IntPtr data, int length)
        {
            var bytes = new byte[Math.Max(length, 0)];
            if (data != IntPtr.Zero && bytes.Length > 0)
            {
                Marshal.Copy(data, bytes, 0, bytes.Length);
            }
            return bytes;
        }

        /// <summary>A managed text as the library takes it: UTF-8 and a closing NUL.</summary>
        internal static byte[] ToNative(string text)
        {
            byte[] encoded = Encoding.UTF8.GetBytes(text);
            Array.Resize(ref encoded, encoded.Length + 1);
            return encoded;
        }

        /// <summary>A result copied whole through one of the length-returning copy functions.</summary>
        internal static string Copy(GatewayHandle gateway, Func<GatewayHandle, byte[], int, int> copier)
        {
            int capacity = 256;
            while (true)
            {
                var buffer = new byte[capacity];
                int length = copier(gateway, buffer, capacity);
                if (length < 0)
                {
                    throw new OutOfMemoryException("the library ran out of memory copying a result");
                }
                if (length < capacity)
                {
                    return Encoding.UTF8.GetString(buffer, 0, length);
                }
                // Cut to fit, or the result grew meanwhile: once more, with room for it.
                capacity = length + 1;
            }
        }
    }
}
