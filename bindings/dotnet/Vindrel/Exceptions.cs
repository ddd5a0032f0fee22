using System;

namespace Vindrel
{
    /// <summary>A failure of the library, with its own message; the base of every error this
    /// binding reports. A native library that cannot be loaded is one too, naming what was
    /// looked for.</summary>
    public class VindrelException : Exception
    {
        /// <summary>Creates the exception with a default message.</summary>
        public VindrelException()
            : base("the Vindrel library failed")
        {
        }

        /// <summary>Creates the exception with a message.</summary>
        /// <param name="message">Why it failed.</param>
        public VindrelException(string message)
            : base(message)
        {
        }

        /// <summary>Creates the exception with a message and its cause.</summary>
        /// <param name="message">Why it failed.</param>
        /// <param name="innerException">The cause.</param>
        public VindrelException(string message, Exception innerException)
            : base(message, innerException)
        {
        }

        /// <summary>The exception for a status of the library's status functions.</summary>
        internal static VindrelException ForStatus(int status, string message)
        {
            switch (status)
            {
                case 1:
                    return new CameraException(message);
                case 2:
                    return new BusyException(message);
                case 3:
                    return new DisplayException(message);
                case 4:
                    return new SnapshotException(message);
                default:
                    return new VindrelException(message);
            }
        }

        /// <summary>The calling thread's reason for its last failed status call.</summary>
        internal static string LastError()
        {
            return Utf8.FromNative(NativeMethods.qr_last_error_utf8());
        }
    }

    /// <summary>The camera cannot be opened, or went away.</summary>
    public class CameraException : VindrelException
    {
        /// <summary>Creates the exception with a default message.</summary>
        public CameraException()
            : base("the camera cannot be used")
        {
        }

        /// <summary>Creates the exception with a message.</summary>
        /// <param name="message">Why the camera cannot be used.</param>
        public CameraException(string message)
            : base(message)
        {
        }

        /// <summary>Creates the exception with a message and its cause.</summary>
        /// <param name="message">Why the camera cannot be used.</param>
        /// <param name="innerException">The cause.</param>
        public CameraException(string message, Exception innerException)
            : base(message, innerException)
        {
        }
    }

    /// <summary>A scan is already running on the gateway.</summary>
    public class BusyException : VindrelException
    {
        /// <summary>Creates the exception with a default message.</summary>
        public BusyException()
            : base("a scan is running on this gateway")
        {
        }

        /// <summary>Creates the exception with a message.</summary>
        /// <param name="message">What was refused.</param>
        public BusyException(string message)
            : base(message)
        {
        }

        /// <summary>Creates the exception with a message and its cause.</summary>
        /// <param name="message">What was refused.</param>
        /// <param name="innerException">The cause.</param>
        public BusyException(string message, Exception innerException)
            : base(message, innerException)
        {
        }
    }

    /// <summary>The preview window cannot be shown: no display can be reached.</summary>
    public class DisplayException : VindrelException
    {
        /// <summary>Creates the exception with a default message.</summary>
        public DisplayException()
            : base("the preview window cannot be shown")
        {
        }

        /// <summary>Creates the exception with a message.</summary>
        /// <param name="message">Why the window cannot be shown.</param>
        public DisplayException(string message)
            : base(message)
        {
        }

        /// <summary>Creates the exception with a message and its cause.</summary>
        /// <param name="message">Why the window cannot be shown.</param>
        /// <param name="innerException">The cause.</param>
        public DisplayException(string message, Exception innerException)
            : base(message, innerException)
        {
        }
    }

    /// <summary>The snapshot was not written.</summary>
    public class SnapshotException : VindrelException
    {
        /// <summary>Creates the exception with a default message.</summary>
        public SnapshotException()
            : base("the snapshot was not written")
        {
        }

        /// <summary>Creates the exception with a message.</summary>
        /// <param name="message">Why it was not written.</param>
        public SnapshotException(string message)
            : base(message)
        {
        }

        /// <summary>Creates the exception with a message and its cause.</summary>
        /// <param name="message">Why it was not written.</param>
        /// <param name="innerException">The cause.</param>
        public SnapshotException(string message, Exception innerException)
            : base(message, innerException)
        {
        }
    }
}
