using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Vindrel.Tests
{
    /// <summary>The demo's pictures (what camera 0 shows, in turn) and the codes they hold.</summary>
    internal static class TestPictures
    {
        internal const string QrFormat = "QRCode";
        internal const string Code128Text = "Vindrel 1.1";
        internal const string NulText = "nul\0inside";
        internal const int Width = 640;
        internal const int Height = 480;

        internal static string Folder
        {
            get { return Variable("VINDREL_TEST_PICTURES"); }
        }

        /// <summary>The picture file of one shot: "qrcode", "code128", "no-code"...</summary>
        internal static string File(string name)
        {
            return Directory.GetFiles(Folder, "*-" + name + ".png").OrderBy(path => path).First();
        }

        /// <summary>A QR code of <see cref="NulText"/>.</summary>
        internal static string NulFile
        {
            get { return Path.Combine(Folder, "nul.png"); }
        }

        /// <summary>TEXT, FORMAT of every code the pictures hold, in showing order.</summary>
        internal static IList<string[]> Expected
        {
            get
            {
                return System.IO.File.ReadAllLines(Path.Combine(Folder, "expected.tsv"), Encoding.UTF8)
                    .Where(line => line.Length > 0).Select(line => line.Split('\t')).ToList();
            }
        }

        internal static string QrText
        {
            get { return Expected.First(code => code[1] == QrFormat)[0]; }
        }

        /// <summary>The Code 128 picture as RGB bytes, three per pixel, rows without padding.</summary>
        internal static byte[] Code128Rgb()
        {
            return System.IO.File.ReadAllBytes(Path.Combine(Folder, "code128.rgb"));
        }

        internal static string Variable(string name)
        {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value))
            {
                Assert.Fail(name + " is not set: run these tests through run_tests.sh");
            }
            return value;
        }

        /// <summary>Runs the example host with the test's environment changed by
        /// <paramref name="changes"/> (null removes a variable); its exit status, output and errors.</summary>
        internal static Run Example(string arguments, IDictionary<string, string> changes = null)
        {
            var start = new ProcessStartInfo("mono", "\"" + Variable("VINDREL_TEST_EXAMPLE") + "\" " + arguments)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                StandardOutputEncoding = Encoding.UTF8,
                StandardErrorEncoding = Encoding.UTF8,
            };
            start.EnvironmentVariables["LD_PRELOAD"] = Variable("VINDREL_TEST_PRELOAD");
            if (changes != null)
            {
                foreach (KeyValuePair<string, string> change in changes)
                {
                    if (change.Value == null)
                    {
                        start.EnvironmentVariables.Remove(change.Key);
                    }
                    else
                    {
                        start.EnvironmentVariables[change.Key] = change.Value;
                    }
                }
            }
            using (Process process = Process.Start(start))
            {
                var errors = process.StandardError.ReadToEndAsync();
                string output = process.StandardOutput.ReadToEnd();
                if (!process.WaitForExit(60000))
                {
                    process.Kill();
                    Assert.Fail("the example host did not end within a minute");
                }
                return new Run(process.ExitCode, output, errors.Result);
            }
        }

        internal sealed class Run
        {
            internal Run(int status, string output, string errors)
            {
                Status = status;
                Output = output;
                Errors = errors;
            }

            internal int Status { get; private set; }

            internal string Output { get; private set; }

            internal string Errors { get; private set; }

            public override string ToString()
            {
                return "status " + Status + ", output: " + Output + ", errors: " + Errors;
            }
        }
    }
}
