using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Vindrel
{
    /// <summary>Finds the native library once, before the first call into it: the file
    /// VINDREL_LIBRARY names, or the library's usual name, and says what was looked for when
    /// neither loads.</summary>
    internal static class NativeLoader
    {
        internal const string PathVariable = "VINDREL_LIBRARY";

        private static readonly object Gate = new object();
        private static bool loaded;
        private static string failure;

        private static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        private static string UsualName
        {
            get { return IsWindows ? "Vindrel.dll" : "libVindrel.so.1"; }
        }

        /// <summary>Throws <see cref="VindrelException"/> when the library cannot be used.</summary>
        internal static void EnsureLoaded()
        {
            lock (Gate)
            {
                if (loaded)
                {
                    return;
                }
                if (failure == null)
                {
                    failure = TryLoad();
                    loaded = failure == null;
                }
                if (!loaded)
                {
                    throw new VindrelException(failure);
                }
            }
        }

        private static string TryLoad()
        {
            string path = Environment.GetEnvironmentVariable(PathVariable);
            bool named = !string.IsNullOrEmpty(path);
            InstallResolver(named ? path : null);
            if (named)
            {
                // Loaded under its own path first: the loader then hands this copy out for the
                // library's name (its soname on Linux, its module name on Windows).
                string why = Preload(path);
                if (why != null)
                {
                    return "the Vindrel library " + path + " (named by " + PathVariable + ") cannot be loaded: " + why;
                }
            }
            try
            {
                Probe();
                return null;
            }
            catch (DllNotFoundException error)
            {
                return "the Vindrel library " + (named ? path : UsualName) + " cannot be loaded (" + error.Message +
                       "); put " + UsualName + " and its helper programs beside the program, install it, or set " +
                       PathVariable + " to the library's path";
            }
            catch (EntryPointNotFoundException error)
            {
                return "the Vindrel library " + (named ? path : UsualName) + " is older than this binding (" +
                       error.Message + ")";
            }
            catch (BadImageFormatException error)
            {
                return "the Vindrel library " + (named ? path : UsualName) + " is not a library for this process (" +
                       error.Message + ")";
            }
        }

        // A method of its own: mono binds a P/Invoke when it compiles the method calling it,
        // which must come after the preload.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void Probe()
        {
            NativeMethods.qr_last_error_utf8();
        }

        private static string Preload(string path)
        {
            try
            {
                if (IsWindows)
                {
                    return LoadLibraryW(path) != IntPtr.Zero ? null : "Windows error " + Marshal.GetLastWin32Error();
                }
                if (dlopen(path, RtldNow | RtldGlobal) != IntPtr.Zero)
                {
                    return null;
                }
                IntPtr why = dlerror();
                return why == IntPtr.Zero ? "dlopen failed" : Utf8.FromNative(why);
            }
            catch (DllNotFoundException error)
            {
                return error.Message;
            }
        }

        // The .NET runtimes (Core 3 and later) let an assembly resolve its own library names;
        // reached by reflection so that the same assembly also runs on .NET Framework and mono.
        private static void InstallResolver(string path)
        {
            Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary", false);
            Type resolverType = Type.GetType("System.Runtime.InteropServices.DllImportResolver", false);
            if (nativeLibrary == null || resolverType == null)
            {
                return;
            }
            try
            {
                resolvedPath = path;
                tryLoad = nativeLibrary.GetMethod("TryLoad", new[] { typeof(string), typeof(IntPtr).MakeByRefType() });
                MethodInfo set = nativeLibrary.GetMethod("SetDllImportResolver");
                if (tryLoad == null || set == null)
                {
                    return;
                }
                MethodInfo resolve = typeof(NativeLoader).GetMethod("Resolve", BindingFlags.NonPublic | BindingFlags.Static);
                Delegate resolver = Delegate.CreateDelegate(resolverType, resolve);
                set.Invoke(null, new object[] { typeof(NativeLoader).Assembly, resolver });
            }
            catch (TargetInvocationException)
            {
                // The host installed its own resolver for this assembly: it decides.
            }
        }

        private static string resolvedPath;
        private static MethodInfo tryLoad;

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != NativeMethods.LibraryName)
            {
                return IntPtr.Zero;
            }
            string candidate = resolvedPath ?? (IsWindows ? null : UsualName);
            if (candidate == null)
            {
                return IntPtr.Zero;
            }
            object[] arguments = { candidate, IntPtr.Zero };
            return (bool)tryLoad.Invoke(null, arguments) ? (IntPtr)arguments[1] : IntPtr.Zero;
        }

        private const int RtldNow = 2;
        private const int RtldGlobal = 0x100;

        [DllImport("libdl.so.2", CharSet = CharSet.Ansi, BestFitMapping = false)]
        private static extern IntPtr dlopen([MarshalAs(UnmanagedType.LPStr)] string file, int mode);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlerror();

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string file);
    }
}
