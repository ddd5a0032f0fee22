using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Vindrel.Tests
{
    [TestFixture]
    public class ContinuousTests
    {
        private static readonly TimeSpan Prompt = TimeSpan.FromSeconds(5);

        // Every code the pictures hold, reported with its corners, while the garbage collector
        // runs all the while: the library's callbacks must stay callable throughout.
        [Test]
        public void StopFromAnotherThreadEndsTheScanWhileTheCollectorRuns()
        {
            var reports = new List<Code>();
            int scanThread = -1;
            var threads = new HashSet<int>();
            using (var gateway = new Gateway())
            using (var allSeen = new ManualResetEventSlim())
            {
                gateway.IntervalSeconds = 1;
                gateway.Ean = true;
                bool collecting = true;
                int collections = 0;
                var collector = new Thread(() =>
                {
                    while (Volatile.Read(ref collecting))
                    {
                        GC.Collect();
                        GC.WaitForPendingFinalizers();
                        collections++;
                        // A breath between collections, or the world stays stopped for the scan.
                        Thread.Sleep(1);
                    }
                });
                collector.Start();
                var clock = new Stopwatch();
                var stopper = Task.Run(() =>
                {
                    allSeen.Wait(TimeSpan.FromSeconds(30));
                    clock.Start();
                    gateway.Stop();
                    clock.Stop();
                });
                try
                {
                    scanThread = Thread.CurrentThread.ManagedThreadId;
                    gateway.Continuous(code =>
                    {
                        lock (reports)
                        {
                            reports.Add(code);
                            threads.Add(Thread.CurrentThread.ManagedThreadId);
                            if (TestPictures.Expected.All(expected => reports.Any(r => r.Text == expected[0])))
                            {
                                allSeen.Set();
                            }
                        }
                    });
                }
                finally
                {
                    Volatile.Write(ref collecting, false);
                    collector.Join();
                }
                Assert.IsTrue(stopper.Wait(Prompt));
                Assert.IsTrue(allSeen.IsSet, "reports: " + string.Join(", ", reports));
                Assert.Less(clock.Elapsed, Prompt);
                Assert.Greater(collections, 10);
            }
            CollectionAssert.AreEqual(new[] { scanThread }, threads);
            foreach (string[] expected in TestPictures.Expected)
            {
                Code code = reports.First(r => r.Text == expected[0]);
                Assert.AreEqual(expected[1], code.Format);
                PicturesTests.AssertCornersInside(code);
            }
            Code code128 = reports.First(r => r.Format == "Code128");
            CollectionAssert.AreEqual(Encoding.ASCII.GetBytes(TestPictures.Code128Text), code128.Bytes);
        }

        [Test]
        public void TimesWithoutACodeAreNoCodeReports()
        {
            var reports = new List<Code>();
            using (var gateway = new Gateway())
            {
                gateway.IntervalSeconds = 1;
                gateway.Formats = "Aztec";
                gateway.Continuous(code =>
                {
                    reports.Add(code);
                    if (reports.Count == 2)
                    {
                        gateway.Stop();
                    }
                });
            }
            Assert.AreEqual(2, reports.Count);
            foreach (Code report in reports)
            {
                Assert.IsTrue(report.IsNoCode);
                Assert.IsFalse(report.IsNoCamera);
                Assert.AreEqual(string.Empty, report.Text);
                Assert.AreEqual("Error!!!", report.Format);
                CollectionAssert.IsEmpty(report.Bytes);
            }
        }

        [Test]
        public void ThrowingReportStopsTheScanAndIsThrownOnTheCallingThread()
        {
            using (var gateway = new Gateway(0, 10))
            {
                int calls = 0;
                var clock = Stopwatch.StartNew();
                var error = Assert.Throws<InvalidOperationException>(() => gateway.Continuous(code =>
                {
                    calls++;
                    throw new InvalidOperationException("from the host");
                }));
                Assert.AreEqual("from the host", error.Message);
                StringAssert.Contains("ThrowingReportStopsTheScan", error.StackTrace);
                Assert.AreEqual(1, calls);
                Assert.Less(clock.Elapsed, TimeSpan.FromSeconds(15));

                // The gateway is whole: it opens the camera again and scans.
                Assert.IsNotNull(gateway.Scan());
            }
        }

        [Test]
        public void DisposeEndsARunningScanFromAnotherThreadOrFromInsideIt()
        {
            var outside = new Gateway();
            ManualResetEventSlim running = GatewayTests.FirstFrame(outside);
            Task scan = Task.Run(() => outside.Continuous(code => { }));
            Assert.IsTrue(running.Wait(TimeSpan.FromSeconds(20)));
            var clock = Stopwatch.StartNew();
            outside.Dispose();
            Assert.Less(clock.Elapsed, Prompt);
            Assert.IsTrue(scan.Wait(Prompt));
            Assert.Throws<ObjectDisposedException>(() => outside.Scan());

            var inside = new Gateway();
            inside.IntervalSeconds = 0;
            int reports = 0;
            inside.Continuous(code =>
            {
                reports++;
                inside.Dispose();
            });
            Assert.AreEqual(1, reports);
            Assert.Throws<ObjectDisposedException>(() => inside.Continuous(code => { }));
        }

        [Test]
        public void NullReportIsRefused()
        {
            using (var gateway = new Gateway())
            {
                Assert.Throws<ArgumentNullException>(() => gateway.Continuous(null));
            }
        }
    }
}
