using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Threading;
using System.Threading.Tasks;

namespace Vindrel
{
    /// <summary>A camera opened for scanning, its scans, snapshots and settings.</summary>
    /// <remarks>
    /// <para>Scans block the calling thread and run one at a time per gateway;
    /// <see cref="Stop"/>, the settings and <see cref="Snapshot"/> may be used from any
    /// thread meanwhile. <see cref="Stop"/> releases the camera: the next scan opens it again
    /// and gives it the settings again, so settings made here are kept.</para>
    /// <para>Every failure of the library is a <see cref="VindrelException"/>:
    /// <see cref="CameraException"/>, <see cref="BusyException"/>,
    /// <see cref="DisplayException"/> (preview without a display),
    /// <see cref="SnapshotException"/>. An exception thrown by a callback of the host
    /// (<see cref="Continuous"/>'s report, <see cref="FrameReady"/>) stops the scan and is
    /// thrown again from the scan's call, on its thread.</para>
    /// </remarks>
    public sealed class Gateway : IDisposable
    {
        private const string NoCodeFormat = "Format: Error!!!";
        private const int IdleWait = 50;

        // The library calls these two for every gateway and tells them apart by the user value,
        // which finds the gateway only while it scans: no delegate it holds is ever collected,
        // and a late call finds nothing.
        private static readonly NativeMethods.CodeCallback CodeReport = OnCode;
        private static readonly NativeMethods.FrameCallback FrameReport = OnFrame;
        private static readonly Dictionary<long, Gateway> Scanning = new Dictionary<long, Gateway>();
        private static long lastKey;

        private readonly GatewayHandle handle;
        private readonly object gate = new object();
        private readonly long key = Interlocked.Increment(ref lastKey);
        private readonly int camera;

        private int timeoutSeconds;
        private int intervalSeconds = 5;
        private bool ean;
        private bool mirror = true;
        private int? brightness;
        private string formats;
        private bool log;
        private bool preview;
        private Point previewLocation = new Point(100, 100);
        private Size previewSize = new Size(640, 480);

        private bool open;
        private bool scanning;
        private int scanThread;
        private int stops;
        private int stopping;
        private bool disposed;
        private Action<Code> report;
        private Exception callbackFailure;
        private EventHandler<FrameEventArgs> frameReady;

        /// <summary>Opens a camera for scanning.</summary>
        /// <param name="camera">The camera's index, as <see cref="Library.Cameras()"/> lists it.</param>
        /// <param name="timeoutSeconds">Time limit of <see cref="Scan()"/>, whole seconds.</param>
        /// <param name="preview">Whether scans show the library's preview window.</param>
        /// <exception cref="CameraException">The camera cannot be opened.</exception>
        /// <exception cref="VindrelException">The native library cannot be loaded, or another failure.</exception>
        public Gateway(int camera = 0, int timeoutSeconds = 5, bool preview = false)
        {
            this.camera = camera;
            this.timeoutSeconds = timeoutSeconds;
            this.preview = preview;
            handle = GatewayHandle.Create();
            try
            {
                lock (gate)
                {
                    EnsureOpen();
                }
            }
            catch
            {
                handle.Dispose();
                throw;
            }
        }

        /// <summary>Every picture of this gateway's scans, as the preview shows it, window on
        /// or off, raised on the scanning thread before the picture is decoded (a slow handler
        /// slows the scan). Copy what you need and hand it to the GUI thread.</summary>
        public event EventHandler<FrameEventArgs> FrameReady
        {
            add
            {
                lock (gate)
                {
                    frameReady += value;
                    UpdateFrameCallback();
                }
            }

            remove
            {
                lock (gate)
                {
                    frameReady -= value;
                    UpdateFrameCallback();
                }
            }
        }

        /// <summary>The camera's index.</summary>
        public int Camera
        {
            get { return camera; }
        }

        /// <summary>Time limit of <see cref="Scan()"/> in whole seconds; 0 or less ends a scan
        /// after one picture. Applies to the next scan.</summary>
        public int TimeoutSeconds
        {
            get { lock (gate) { return timeoutSeconds; } }
            set { Apply(() => timeoutSeconds = value, () => NativeMethods.qr_set_timeout(handle, value)); }
        }

        /// <summary>Continuous scans: a code still in view is reported again after this many
        /// seconds, and a no-code report comes after as long without a report (5 until set; 0
        /// or less: every picture). Applies at once.</summary>
        public int IntervalSeconds
        {
            get { lock (gate) { return intervalSeconds; } }
            set { Apply(() => intervalSeconds = value, () => NativeMethods.qr_set_scan_interval(handle, value)); }
        }

        /// <summary>EAN-8/13 and UPC-A/E are read only with their add-on, and their format name
        /// gets " Extention" (false until set). Applies from the next scan.</summary>
        public bool Ean
        {
            get { lock (gate) { return ean; } }
            set { Apply(() => ean = value, () => NativeMethods.qr_set_ean_support(handle, value)); }
        }

        /// <summary>The preview mirrored left-right, as a mirror shows the user (true until
        /// set). Applies from the next scan.</summary>
        public bool Mirror
        {
            get { lock (gate) { return mirror; } }
            set { Apply(() => mirror = value, () => NativeMethods.qr_set_preview_mirror(handle, value)); }
        }

        /// <summary>The value last given to the camera's brightness control, passed on unchanged
        /// at once and again whenever the camera is opened; null (the default) leaves the
        /// driver's own from the next opening.</summary>
        public int? Brightness
        {
            get { lock (gate) { return brightness; } }
            set
            {
                Apply(() => brightness = value, () =>
                {
                    if (value.HasValue)
                    {
                        NativeMethods.qr_update_brightness(handle, value.Value);
                    }
                });
            }
        }

        /// <summary>The formats scans look for, as comma-separated names as the library reports
        /// them ("QRCode,EAN-13"); null or "" for every format (the default). Applies from the
        /// next scan.</summary>
        /// <exception cref="ArgumentException">An unknown name (nothing changed).</exception>
        public string Formats
        {
            get { lock (gate) { return formats; } }
            set
            {
                lock (gate)
                {
                    ThrowIfDisposed();
                    if (NativeMethods.qr_set_formats(handle, Utf8.ToNative(value ?? string.Empty)) != 0)
                    {
                        throw new ArgumentException("not a list of format names the library knows: " + value, "value");
                    }
                    formats = string.IsNullOrEmpty(value) ? null : value;
                }
            }
        }

        /// <summary>The library's diagnostic log, which is process-wide (false until set); kept
        /// on across the camera's openings while set here.</summary>
        public bool Log
        {
            get { lock (gate) { return log; } }
            set { Apply(() => log = value, () => NativeMethods.qr_logs_enable(handle, value ? 1 : 0)); }
        }

        /// <summary>Whether scans show the library's preview window. A change opens the camera
        /// again at the next scan.</summary>
        public bool Preview
        {
            get { lock (gate) { return preview; } }
            set { Reopen(() => preview = value); }
        }

        /// <summary>The preview window's top-left corner on the desktop, (100, 100) until set.
        /// A change opens the camera again at the next scan.</summary>
        public Point PreviewLocation
        {
            get { lock (gate) { return previewLocation; } }
            set { Reopen(() => previewLocation = value); }
        }

        /// <summary>The preview window's size, 640 x 480 until set. A change opens the camera
        /// again at the next scan.</summary>
        public Size PreviewSize
        {
            get { lock (gate) { return previewSize; } }
            set { Reopen(() => previewSize = value); }
        }

        /// <summary>Scans until a code is read, <see cref="TimeoutSeconds"/> have passed or
        /// <see cref="Stop"/> is called, on the calling thread.</summary>
        /// <returns>The code (its <see cref="Code.Corners"/> are not given by this scan), or null
        /// at the timeout or when stopped.</returns>
        /// <exception cref="BusyException">A scan is running on this gateway.</exception>
        /// <exception cref="CameraException">The camera cannot be opened or is gone.</exception>
        /// <exception cref="DisplayException">The preview is on and no display can be reached.</exception>
        /// <exception cref="VindrelException">No code was read and the decode helper could not be
        /// started (or is required and missing), or no frame was read because it died on them or
        /// stopped answering; or another failure.</exception>
        /// <exception cref="ObjectDisposedException">The gateway was disposed.</exception>
        public Code Scan()
        {
            int stopsBefore;
            lock (gate)
            {
                BeginScan(false);
                stopsBefore = StopsSeen();
            }
            string message;
            int status = RunScan(NativeMethods.qr_try_start_normal, out message);
            string format;
            string text;
            lock (gate)
            {
                if (status == 1 && stops != stopsBefore)
                {
                    // Stopped before it began: this scan has no result.
                    return null;
                }
                if (status != 0)
                {
                    throw VindrelException.ForStatus(status, message);
                }
                ThrowIfDisposed();
                format = Utf8.Copy(handle, NativeMethods.qr_copy_barcode_format);
                text = Utf8.Copy(handle, NativeMethods.qr_copy_barcode_data_utf8);
            }
            return format.StartsWith(NoCodeFormat, StringComparison.Ordinal) ? null : new Code(text, format, null, null);
        }

        /// <summary><see cref="Scan()"/> on a thread of its own.</summary>
        /// <param name="cancellationToken">Cancelling stops the scan (and releases the camera,
        /// as <see cref="Stop"/> does); the task then ends cancelled.</param>
        /// <returns>The code, or null at the timeout or when stopped.</returns>
        public Task<Code> ScanAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Factory.StartNew(() =>
            {
                using (cancellationToken.Register(Stop))
                {
                    Code code = Scan();
                    cancellationToken.ThrowIfCancellationRequested();
                    return code;
                }
            }, cancellationToken, TaskCreationOptions.LongRunning, TaskScheduler.Default);
        }

        /// <summary>Runs a continuous scan on the calling thread until <see cref="Stop"/>:
        /// <paramref name="report"/> gets every newly read code at once, a code still in view
        /// again once per <see cref="IntervalSeconds"/>, and a no-code report
        /// (<see cref="Code.IsNoCode"/>, empty <see cref="Code.Text"/>) after each interval
        /// without one. It is called on this thread; it may call <see cref="Stop"/> itself.</summary>
        /// <param name="report">Receives the reports. If it throws, the scan stops and the
        /// exception is thrown again from here.</param>
        /// <exception cref="ArgumentNullException"><paramref name="report"/> is null.</exception>
        /// <exception cref="BusyException">A scan is running on this gateway.</exception>
        /// <exception cref="CameraException">The camera cannot be opened.</exception>
        /// <exception cref="DisplayException">The preview is on and no display can be reached.</exception>
        /// <exception cref="VindrelException">Once stopped: no frame was read because the decode
        /// helper could not be started (or is required and missing), died on every frame or stopped
        /// answering; or another failure.</exception>
        /// <exception cref="ObjectDisposedException">The gateway was disposed.</exception>
        public void Continuous(Action<Code> report)
        {
            if (report == null)
            {
                throw new ArgumentNullException("report");
            }
            int stopsBefore;
            lock (gate)
            {
                BeginScan(true);
                this.report = report;
                stopsBefore = StopsSeen();
            }
            string message;
            int status = RunScan(NativeMethods.qr_try_start_continous, out message);
            lock (gate)
            {
                if (status != 0 && !(status == 1 && stops != stopsBefore))
                {
                    throw VindrelException.ForStatus(status, message);
                }
            }
        }

        /// <summary>Ends a running scan and waits for it, then releases the camera (the next scan
        /// opens it again). Any thread, also inside a report; does nothing after
        /// <see cref="Dispose"/>. A scan that was about to begin ends at once without a code.</summary>
        public void Stop()
        {
            lock (gate)
            {
                if (disposed)
                {
                    return;
                }
                stops++;
                stopping++;
                open = false;
            }
            // Without the lock: the scan's own callbacks may need it until the scan has ended.
            try
            {
                NativeMethods.qr_stop(handle);
            }
            catch (ObjectDisposedException)
            {
                // Disposed meanwhile, which stops as well.
            }
            finally
            {
                lock (gate)
                {
                    stopping--;
                }
            }
        }

        /// <summary>Saves one fresh camera picture, composed as the preview shows it, to
        /// <paramref name="path"/>; the extension chooses the image format (".png", ".jpg",
        /// ".bmp"...). Any thread, also during a scan.</summary>
        /// <param name="path">The file to write.</param>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is null.</exception>
        /// <exception cref="SnapshotException">The file was not written.</exception>
        /// <exception cref="CameraException">No camera, or no picture from it.</exception>
        public void Snapshot(string path)
        {
            if (path == null)
            {
                throw new ArgumentNullException("path");
            }
            lock (gate)
            {
                ThrowIfDisposed();
                if (!scanning)
                {
                    EnsureOpen();
                }
            }
            int status = NativeMethods.qr_try_get_current_preview(handle, path);
            if (status != 0)
            {
                throw VindrelException.ForStatus(status, VindrelException.LastError());
            }
        }

        /// <summary>Ends any scan (waiting for it, unless called from inside that scan's own
        /// callback, where it ends after that report) and releases the camera and the gateway.
        /// Later calls do nothing.</summary>
        public void Dispose()
        {
            lock (gate)
            {
                if (disposed)
                {
                    return;
                }
                disposed = true;
                if (scanning && scanThread == Thread.CurrentThread.ManagedThreadId)
                {
                    // The scan below us keeps the handle until its call returns.
                    NativeMethods.qr_stop(handle);
                    handle.Dispose();
                    return;
                }
            }
            // A scan may be just about to enter the library: stop until none is left, without
            // the lock, which that scan's callbacks may need meanwhile.
            while (true)
            {
                lock (gate)
                {
                    if (!scanning)
                    {
                        handle.Dispose();
                        return;
                    }
                }
                NativeMethods.qr_stop(handle);
                lock (gate)
                {
                    if (scanning)
                    {
                        Monitor.Wait(gate, IdleWait);
                    }
                }
            }
        }

        // With the lock held: what a scan beginning now compares with at its end to tell a stop
        // from a camera that cannot be used. A stop still under way counts as one to come.
        private int StopsSeen()
        {
            return stopping > 0 ? stops - 1 : stops;
        }

        private void ThrowIfDisposed()
        {
            if (disposed)
            {
                throw new ObjectDisposedException("Gateway");
            }
        }

        private void Apply(Action remember, Action give)
        {
            lock (gate)
            {
                ThrowIfDisposed();
                remember();
                give();
            }
        }

        private void Reopen(Action remember)
        {
            lock (gate)
            {
                ThrowIfDisposed();
                remember();
                if (!scanning)
                {
                    open = false;
                }
            }
        }

        // With the lock held: opens the camera if it is not, then gives the settings again.
        private void EnsureOpen()
        {
            if (open)
            {
                return;
            }
            int status = NativeMethods.qr_gateway_try_init(handle, timeoutSeconds, false, preview, previewLocation.X,
                previewLocation.Y, previewSize.Width, previewSize.Height, camera);
            if (status != 0)
            {
                // Its own numbering: 3 is "any other failure".
                throw VindrelException.ForStatus(status == 3 ? 5 : status, VindrelException.LastError());
            }
            open = true;
            NativeMethods.qr_set_scan_interval(handle, intervalSeconds);
            NativeMethods.qr_set_ean_support(handle, ean);
            NativeMethods.qr_set_preview_mirror(handle, mirror);
            if (brightness.HasValue)
            {
                NativeMethods.qr_update_brightness(handle, brightness.Value);
            }
            if (log)
            {
                NativeMethods.qr_logs_enable(handle, 1);
            }
        }

        // With the lock held.
        private void BeginScan(bool continuous)
        {
            ThrowIfDisposed();
            if (scanning)
            {
                throw new BusyException("a scan is running on this gateway");
            }
            EnsureOpen();
            scanning = true;
            scanThread = Thread.CurrentThread.ManagedThreadId;
            callbackFailure = null;
            lock (Scanning)
            {
                Scanning[key] = this;
            }
            UpdateFrameCallback();
            if (continuous)
            {
                NativeMethods.qr_set_code_callback(handle, CodeReport, new IntPtr(key));
            }
        }

        // The scan begun by BeginScan: its status and why, or the exception a callback threw.
        private int RunScan(Func<GatewayHandle, int> start, out string message)
        {
            int status;
            try
            {
                status = start(handle);
                message = status != 0 ? VindrelException.LastError() : string.Empty;
            }
            finally
            {
                EndScan();
            }
            ThrowCallbackFailure();
            return status;
        }

        private void EndScan()
        {
            lock (gate)
            {
                lock (Scanning)
                {
                    Scanning.Remove(key);
                }
                scanning = false;
                report = null;
                if (!handle.IsClosed)
                {
                    NativeMethods.qr_set_code_callback(handle, null, IntPtr.Zero);
                    UpdateFrameCallback();
                }
                if (callbackFailure != null)
                {
                    open = false; // the failure's stop released the camera
                }
                Monitor.PulseAll(gate);
            }
        }

        // With the lock held: pictures are handed over only while someone listens during a scan.
        private void UpdateFrameCallback()
        {
            if (disposed || handle.IsClosed)
            {
                return;
            }
            bool wanted = scanning && frameReady != null;
            NativeMethods.qr_set_frame_callback(handle, wanted ? FrameReport : null, new IntPtr(key));
        }

        private void ThrowCallbackFailure()
        {
            Exception failure = Interlocked.Exchange(ref callbackFailure, null);
            if (failure != null)
            {
                ExceptionDispatchInfo.Capture(failure).Throw();
            }
        }

        // On the scanning thread, from inside the library: nothing may escape, and the lock is
        // not taken (Stop and Dispose hold it while they wait for this scan to end).
        private void Fail(Exception failure)
        {
            if (Interlocked.CompareExchange(ref callbackFailure, failure, null) == null && !handle.IsClosed)
            {
                NativeMethods.qr_stop(handle);
            }
        }

        private static Gateway Find(IntPtr user)
        {
            lock (Scanning)
            {
                Gateway gateway;
                return Scanning.TryGetValue(user.ToInt64(), out gateway) ? gateway : null;
            }
        }

        private static void OnCode(IntPtr code, IntPtr user)
        {
            Gateway gateway = Find(user);
            if (gateway == null || Volatile.Read(ref gateway.callbackFailure) != null)
            {
                return;
            }
            try
            {
                Action<Code> receiver = Volatile.Read(ref gateway.report);
                if (receiver != null)
                {
                    receiver(CodeReports.FromNative(code));
                }
            }
            catch (Exception failure)
            {
                gateway.Fail(failure);
            }
        }

        private static void OnFrame(IntPtr bgr, int width, int height, int stride, IntPtr user)
        {
            Gateway gateway = Find(user);
            if (gateway == null || Volatile.Read(ref gateway.callbackFailure) != null)
            {
                return;
            }
            try
            {
                EventHandler<FrameEventArgs> handlers = Volatile.Read(ref gateway.frameReady);
                if (handlers != null)
                {
                    handlers(gateway, new FrameEventArgs(Utf8.Bytes(bgr, stride * height), width, height, stride));
                }
            }
            catch (Exception failure)
            {
                gateway.Fail(failure);
            }
        }
    }
}
