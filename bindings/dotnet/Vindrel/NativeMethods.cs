using System;
using System.Runtime.InteropServices;

namespace Vindrel
{
    /// <summary>The library's exports that never throw; nothing else is called, since a C++
    /// exception crossing into managed code ends the process.</summary>
    internal static class NativeMethods
    {
        /// <summary>The library's name: Vindrel.dll on Windows; on Linux mono maps it to
        /// libVindrel.so.1 (the assembly's .config).</summary>
        internal const string LibraryName = "Vindrel";

        [StructLayout(LayoutKind.Sequential)]
        internal struct CameraInfo
        {
            public int Index;

            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)]
            public byte[] Name;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct QrCode
        {
            public IntPtr Text;
            public int TextLength;
            public IntPtr Format;

            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)]
            public int[] Corners;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void CodeCallback(IntPtr code, IntPtr user);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void FrameCallback(IntPtr bgr, int width, int height, int stride, IntPtr user);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern GatewayHandle qr_create_gateway();

        // Only the handle's release calls this, with the raw value.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qr_destroy_gateway(IntPtr gateway);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_gateway_try_init(GatewayHandle gateway, int timeout,
            [MarshalAs(UnmanagedType.I1)] bool ignoredFlag, [MarshalAs(UnmanagedType.I1)] bool showPreview, int x,
            int y, int width, int height, int cameraIndex);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_update_brightness(GatewayHandle gateway, int brightness);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_preview_mirror(GatewayHandle gateway,
            [MarshalAs(UnmanagedType.I1)] bool mirror);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_timeout(GatewayHandle gateway, int timeout);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_scan_interval(GatewayHandle gateway, int interval);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_ean_support(GatewayHandle gateway,
            [MarshalAs(UnmanagedType.I1)] bool enable);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_stop(GatewayHandle gateway);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_logs_enable(GatewayHandle gateway, int option);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qr_get_current_version(GatewayHandle gateway);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_clear_db(GatewayHandle gateway, int which);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_try_start_normal(GatewayHandle gateway);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_try_start_continous(GatewayHandle gateway);

        // Paths go as the library's narrow texts: the ANSI code page on Windows, UTF-8 elsewhere.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int qr_try_get_current_preview(GatewayHandle gateway,
            [MarshalAs(UnmanagedType.LPStr)] string path);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qr_last_error_utf8();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_copy_barcode_data_utf8(GatewayHandle gateway, byte[] buffer, int capacity);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_copy_barcode_format(GatewayHandle gateway, byte[] buffer, int capacity);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_list_cameras(GatewayHandle gateway, [In, Out] CameraInfo[] cameras,
            int capacity);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_read_image(byte[] pixels, int width, int height, int stride, int pixelFormat,
            [MarshalAs(UnmanagedType.I1)] bool eanSupport, CodeCallback callback, IntPtr user);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
            BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int qr_read_image_file([MarshalAs(UnmanagedType.LPStr)] string path,
            [MarshalAs(UnmanagedType.I1)] bool eanSupport, CodeCallback callback, IntPtr user);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_code_callback(GatewayHandle gateway, CodeCallback callback, IntPtr user);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_set_formats(GatewayHandle gateway, byte[] names);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_capture_size(GatewayHandle gateway, int width, int height, int fps);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qr_set_frame_callback(GatewayHandle gateway, FrameCallback callback,
            IntPtr user);

        // Newer libraries only: the raw payload of the code being reported.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qr_code_bytes(IntPtr code, out IntPtr bytes);
    }
}
