using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Vindrel.Tests
{
    [TestFixture]
    public class GatewayTests
    {
        // Bounds of the fault paths: generous for a shared machine, far below a hang.
        private static readonly TimeSpan Prompt = TimeSpan.FromSeconds(5);
        private const string AbsentFormat = "Aztec"; // no picture holds one: scans find nothing

        [Test]
        public void AbsentCameraIsACameraExceptionNamingTheDevice()
        {
            var clock = Stopwatch.StartNew();
            var error = Assert.Throws<CameraException>(() => new Gateway(5));
            Assert.AreEqual("camera 5 cannot be opened (/dev/video5: No such file or directory)", error.Message);
            Assert.Less(clock.Elapsed, TimeSpan.FromSeconds(15));
        }

        [Test]
        public void NormalScanGivesTheFirstCodeWhole()
        {
            using (var gateway = new Gateway(0, 10))
            {
                gateway.Formats = "QRCode";
                Code code = gateway.Scan();
                Assert.IsNotNull(code);
                Assert.AreEqual(TestPictures.QrText, code.Text);
                Assert.AreEqual("QRCode", code.Format);
                CollectionAssert.AreEqual(Encoding.UTF8.GetBytes(TestPictures.QrText), code.Bytes);
                Assert.IsFalse(code.IsNoCode);
                CollectionAssert.AreEqual(new Point[4], code.Corners);

                gateway.Formats = "Code128";
                code = gateway.Scan();
                Assert.AreEqual(TestPictures.Code128Text, code.Text);
                CollectionAssert.AreEqual(Encoding.ASCII.GetBytes(TestPictures.Code128Text), code.Bytes);
            }
        }

        [Test]
        public void NormalScanWithoutACodeGivesNullAtTheTimeout()
        {
            using (var gateway = new Gateway(0, 1))
            {
                gateway.Formats = AbsentFormat;
                var clock = Stopwatch.StartNew();
                Assert.IsNull(gateway.Scan());
                Assert.That(clock.Elapsed, Is.InRange(TimeSpan.FromSeconds(0.9), TimeSpan.FromSeconds(1) + Prompt));
            }
        }

        [Test]
        public void CancelledScanAsyncEndsCancelledAndTheGatewayScansAgain()
        {
            using (var gateway = new Gateway(0, 60))
            using (var cancel = new CancellationTokenSource())
            {
                gateway.Formats = AbsentFormat;
                Task<Code> scan = gateway.ScanAsync(cancel.Token);
                Thread.Sleep(500);
                Assert.IsFalse(scan.IsCompleted);
                var clock = Stopwatch.StartNew();
                cancel.Cancel();
                var error = Assert.Throws<AggregateException>(() => scan.Wait(Prompt + Prompt));
                Assert.IsInstanceOf<OperationCanceledException>(error.InnerException);
                Assert.IsTrue(scan.IsCanceled);
                Assert.Less(clock.Elapsed, Prompt);

                gateway.Formats = null;
                gateway.TimeoutSeconds = 10;
                Task<Code> again = gateway.ScanAsync();
                Assert.IsTrue(again.Wait(TimeSpan.FromSeconds(20)));
                Assert.IsNotNull(again.Result);
            }
        }

        [Test]
        public void ScanAsyncCancelledBeforehandNeverScans()
        {
            using (var gateway = new Gateway())
            {
                Task<Code> scan = gateway.ScanAsync(new CancellationToken(true));
                Assert.Throws<AggregateException>(() => scan.Wait(Prompt));
                Assert.IsTrue(scan.IsCanceled);
            }
        }

        [Test]
        public void SecondScanOnTheSameGatewayIsBusy()
        {
            using (var gateway = new Gateway(0, 60))
            {
                gateway.Formats = AbsentFormat;
                ManualResetEventSlim running = FirstFrame(gateway);
                Task<Code> first = gateway.ScanAsync();
                Assert.IsTrue(running.Wait(TimeSpan.FromSeconds(20)));
                Assert.Throws<BusyException>(() => gateway.Scan());
                Assert.Throws<BusyException>(() => gateway.Continuous(code => { }));
                var clock = Stopwatch.StartNew();
                gateway.Stop();
                Assert.Less(clock.Elapsed, Prompt);
                Assert.IsTrue(first.Wait(Prompt));
                Assert.IsNull(first.Result);
            }
        }

        [Test]
        public void SnapshotWritesThePictureOrSaysWhyNot()
        {
            using (var gateway = new Gateway())
            {
                string path = Path.Combine(TestPictures.Folder, "snapshot.png");
                gateway.Snapshot(path);
                Assert.Greater(new FileInfo(path).Length, 1000);

                string nowhere = Path.Combine(TestPictures.Folder, "missing", "snapshot.png");
                var error = Assert.Throws<SnapshotException>(() => gateway.Snapshot(nowhere));
                StringAssert.StartsWith("the snapshot was not written to " + nowhere, error.Message);
                Assert.Throws<SnapshotException>(() => gateway.Snapshot(Path.Combine(TestPictures.Folder, "x.unknown")));
                Assert.Throws<ArgumentNullException>(() => gateway.Snapshot(null));
            }
        }

        [Test]
        public void SettingsAreKeptWhenTheCameraIsOpenedAgain()
        {
            using (var gateway = new Gateway(0, 10))
            {
                gateway.IntervalSeconds = 2;
                gateway.Ean = true;
                gateway.Mirror = false;
                gateway.Brightness = 40;
                gateway.Formats = "Code128";
                gateway.PreviewLocation = new Point(10, 20);
                gateway.PreviewSize = new Size(320, 240);
                gateway.Stop();
                Assert.AreEqual(TestPictures.Code128Text, gateway.Scan().Text);
                Assert.AreEqual(2, gateway.IntervalSeconds);
                Assert.IsTrue(gateway.Ean);
                Assert.IsFalse(gateway.Mirror);
                Assert.AreEqual(40, gateway.Brightness);
                Assert.AreEqual("Code128", gateway.Formats);
                Assert.AreEqual(new Point(10, 20), gateway.PreviewLocation);
                Assert.AreEqual(320, gateway.PreviewSize.Width);
                Assert.Throws<ArgumentException>(() => gateway.Formats = "QRCode,NoSuchFormat");
                Assert.AreEqual("Code128", gateway.Formats);
            }
        }

        [Test]
        public void FramesReachTheHostAndAThrowingHandlerEndsTheScan()
        {
            using (var gateway = new Gateway(0, 10))
            {
                var frames = new List<FrameEventArgs>();
                EventHandler<FrameEventArgs> keep = (sender, frame) => frames.Add(frame);
                gateway.FrameReady += keep;
                Assert.IsNotNull(gateway.Scan());
                Assert.IsNotEmpty(frames);
                FrameEventArgs first = frames[0];
                Assert.AreEqual(TestPictures.Width, first.Width);
                Assert.AreEqual(TestPictures.Height, first.Height);
                Assert.GreaterOrEqual(first.Stride, first.Width * 3);
                Assert.AreEqual(first.Stride * first.Height, first.Pixels.Length);
                gateway.FrameReady -= keep;

                gateway.Formats = AbsentFormat;
                gateway.TimeoutSeconds = 60;
                gateway.FrameReady += (sender, frame) => { throw new InvalidOperationException("from the host"); };
                var clock = Stopwatch.StartNew();
                var error = Assert.Throws<InvalidOperationException>(() => gateway.Scan());
                Assert.AreEqual("from the host", error.Message);
                Assert.Less(clock.Elapsed, Prompt);
            }
        }

        [Test]
        public void DisposedGatewayRefusesScansAndStopDoesNothing()
        {
            var gateway = new Gateway();
            gateway.Dispose();
            gateway.Dispose();
            gateway.Stop();
            Assert.Throws<ObjectDisposedException>(() => gateway.Scan());
            Assert.Throws<ObjectDisposedException>(() => gateway.TimeoutSeconds = 3);
        }

        /// <summary>Set at the first picture of the gateway's next scan: the scan is running.</summary>
        internal static ManualResetEventSlim FirstFrame(Gateway gateway)
        {
            var seen = new ManualResetEventSlim();
            gateway.FrameReady += (sender, frame) => seen.Set();
            return seen;
        }

        internal static void WaitUntil(Func<bool> condition)
        {
            var clock = Stopwatch.StartNew();
            while (!condition())
            {
                if (clock.Elapsed > TimeSpan.FromSeconds(20))
                {
                    Assert.Fail("timed out waiting");
                }
                Thread.Sleep(20);
            }
        }
    }
}
