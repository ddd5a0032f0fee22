// A console host of the .NET binding: one normal scan, or a continuous scan of a few codes.
// Build: mcs -r:Vindrel.Net.dll Scan.cs   (or a project with the Vindrel package)
// Run:   Scan.exe [--camera N] [--timeout SECONDS] [--continuous COUNT] [--preview] [--list]
// Prints TEXT<TAB>FORMAT per code; exit 0 a code, 1 none, 2 no camera, 3 another failure,
// 64 bad usage.
using System;
using System.Text;
using System.Threading;
using Vindrel;

internal static class Scan
{
    private static int Main(string[] args)
    {
        int camera = 0;
        int timeout = 10;
        int continuous = 0;
        bool preview = false;
        bool list = false;
        try
        {
            for (int i = 0; i < args.Length; i++)
            {
                switch (args[i])
                {
                    case "--camera":
                        camera = int.Parse(args[++i]);
                        break;
                    case "--timeout":
                        timeout = int.Parse(args[++i]);
                        break;
                    case "--continuous":
                        continuous = int.Parse(args[++i]);
                        break;
                    case "--preview":
                        preview = true;
                        break;
                    case "--list":
                        list = true;
                        break;
                    default:
                        throw new FormatException(args[i]);
                }
            }
        }
        catch (Exception error) when (error is FormatException || error is IndexOutOfRangeException)
        {
            Console.Error.WriteLine(
                "usage: Scan.exe [--camera N] [--timeout SECONDS] [--continuous COUNT] [--preview] [--list]");
            return 64;
        }

        // Codes are any text: UTF-8 whatever the console's code page or the locale.
        Console.OutputEncoding = new UTF8Encoding(false);
        try
        {
            Console.Error.WriteLine(Library.Version);
            if (list)
            {
                foreach (Camera each in Library.Cameras())
                {
                    Console.WriteLine(each.Index + "\t" + each.Name);
                }
                return 0;
            }
            using (var gateway = new Gateway(camera, timeout, preview))
            {
                return continuous > 0 ? Continuous(gateway, continuous, timeout) : Normal(gateway);
            }
        }
        catch (CameraException error)
        {
            Console.Error.WriteLine("no camera: " + error.Message);
            return 2;
        }
        catch (VindrelException error)
        {
            Console.Error.WriteLine(error.GetType().Name + ": " + error.Message);
            return 3;
        }
    }

    private static int Normal(Gateway gateway)
    {
        Code code = gateway.Scan();
        if (code == null)
        {
            Console.Error.WriteLine("no code");
            return 1;
        }
        Console.WriteLine(code.Text + "\t" + code.Format);
        return 0;
    }

    // Codes until COUNT were printed or the timeout passed; Ctrl-C stops it too.
    private static int Continuous(Gateway gateway, int count, int timeout)
    {
        int printed = 0;
        using (new Timer(_ => gateway.Stop(), null, timeout * 1000, Timeout.Infinite))
        {
            Console.CancelKeyPress += (sender, e) =>
            {
                e.Cancel = true;
                gateway.Stop();
            };
            gateway.Continuous(code =>
            {
                if (code.IsNoCode)
                {
                    return;
                }
                Console.WriteLine(code.Text + "\t" + code.Format);
                if (++printed == count)
                {
                    gateway.Stop();
                }
            });
        }
        return printed > 0 ? 0 : 1;
    }
}
