using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;

namespace Vindrel.Tests
{
    [TestFixture]
    public class LibraryTests
    {
        [Test]
        public void VersionIsTheLibrarysTextOfTheAssemblysVersion()
        {
            System.Version assembly = typeof(Gateway).Assembly.GetName().Version;
            Assert.AreEqual("Vindrel_" + assembly.Major + "." + assembly.Minor + "." + assembly.Build, Library.Version);
        }

        [Test]
        public void CamerasListTheVirtualWebcam()
        {
            IReadOnlyList<Camera> cameras = Library.Cameras();
            Assert.AreEqual(1, cameras.Count);
            Assert.AreEqual(0, cameras[0].Index);
            StringAssert.StartsWith("Virtual webcam", cameras[0].Name);
        }

        [Test]
        public void ExampleHostScansAndListsCameras()
        {
            TestPictures.Run scan = TestPictures.Example("--timeout 10");
            Assert.AreEqual(0, scan.Status, scan.ToString());
            string[] line = scan.Output.TrimEnd('\n').Split('\t');
            CollectionAssert.Contains(TestPictures.Expected.Select(code => code[0] + "\t" + code[1]).ToList(),
                line[0] + "\t" + line[1]);

            TestPictures.Run list = TestPictures.Example("--list");
            Assert.AreEqual(0, list.Status, list.ToString());
            StringAssert.StartsWith("0\tVirtual webcam", list.Output);
        }

        // The normal scan's result and the continuous scan's report, through a host's output.
        [TestCase("--timeout 10")]
        [TestCase("--timeout 10 --continuous 1")]
        public void ScannedTextWithANulComesThroughWhole(string arguments)
        {
            TestPictures.Run run = TestPictures.Example(arguments,
                new Dictionary<string, string> { { "VWEBCAM_IMAGES", TestPictures.NulFile } });
            Assert.AreEqual(0, run.Status, run.ToString());
            Assert.AreEqual(TestPictures.NulText + "\tQRCode\n", run.Output);
        }

        // The installed library's name, found through the assembly's dllmap: a folder of the
        // loader's path holds only libVindrel.so.1, and VINDREL_LIBRARY is not set.
        [Test]
        public void InstalledLibraryIsFoundByItsSoname()
        {
            string folder = Path.Combine(TestPictures.Folder, "installed");
            Directory.CreateDirectory(folder);
            File.Copy(TestPictures.Variable("VINDREL_LIBRARY"), Path.Combine(folder, "libVindrel.so.1"), true);
            TestPictures.Run run = TestPictures.Example("--list", new Dictionary<string, string>
            {
                { "VINDREL_LIBRARY", null },
                { "LD_LIBRARY_PATH", folder },
            });
            Assert.AreEqual(0, run.Status, run.ToString());
            StringAssert.StartsWith("0\tVirtual webcam", run.Output);
        }

        [Test]
        public void AbsentCameraEndsTheHostWithItsReasonAndFewLines()
        {
            TestPictures.Run run = TestPictures.Example("--camera 5");
            Assert.AreEqual(2, run.Status, run.ToString());
            string[] lines = run.Errors.TrimEnd('\n').Split('\n');
            CollectionAssert.AreEqual(new[]
            {
                Library.Version,
                "ERROR! Unable to open camera",
                "no camera: camera 5 cannot be opened (/dev/video5: No such file or directory)",
            }, lines);
        }

        [Test]
        public void MissingLibraryIsAVindrelExceptionNamingWhatWasLookedFor()
        {
            const string missing = "/nonexistent/libVindrel.so.1";
            TestPictures.Run run = TestPictures.Example("--timeout 1",
                new Dictionary<string, string> { { "VINDREL_LIBRARY", missing } });
            Assert.AreEqual(3, run.Status, run.ToString());
            StringAssert.StartsWith("VindrelException: the Vindrel library " + missing, run.Errors);
            StringAssert.Contains("VINDREL_LIBRARY", run.Errors);
        }

        [Test]
        public void PreviewWithoutADisplayIsADisplayException()
        {
            TestPictures.Run run = TestPictures.Example("--timeout 5 --preview",
                new Dictionary<string, string> { { "DISPLAY", null }, { "WAYLAND_DISPLAY", null } });
            Assert.AreEqual(3, run.Status, run.ToString());
            StringAssert.Contains("DisplayException: no display can be reached", run.Errors);
            StringAssert.DoesNotContain("terminate", run.Errors);
        }
    }
}
