using System;
using System.Runtime.InteropServices;

namespace Vindrel
{
    /// <summary>The library's qr_code records as <see cref="Code"/>s.</summary>
    internal static class CodeReports
    {
        // Set once a library without qr_code_bytes was met: it is not looked up again.
        private static volatile bool bytesMissing;

        /// <summary>Copies the code being reported; valid only during the library's callback.</summary>
        internal static Code FromNative(IntPtr code)
        {
            var record = (NativeMethods.QrCode)Marshal.PtrToStructure(code, typeof(NativeMethods.QrCode));
            string text = Utf8.FromNative(record.Text, record.TextLength);
            string format = Utf8.FromNative(record.Format);
            var corners = new Point[4];
            for (int i = 0; i < corners.Length; i++)
            {
                corners[i] = new Point(record.Corners[2 * i], record.Corners[2 * i + 1]);
            }
            return new Code(text, format, RawBytes(code), corners);
        }

        // Null: the library does not carry the payload (an older one, or not for this code).
        private static byte[] RawBytes(IntPtr code)
        {
            if (bytesMissing)
            {
                return null;
            }
            IntPtr data;
            int length;
            try
            {
                length = NativeMethods.qr_code_bytes(code, out data);
            }
            catch (EntryPointNotFoundException)
            {
                bytesMissing = true;
                return null;
            }
            return length < 0 ? null : Utf8.Bytes(data, length);
        }
    }
}
