#!/usr/bin/env python3
"""Checks that the NuGet package holds what a .NET host on Windows needs: the managed assembly
with its documentation, the native library for 64-bit Windows with its decode helpers, the
targets file that copies them for .NET Framework projects, the licences, the readme and the
metadata. Usage: package_check.py PACKAGE.nupkg VERSION"""
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

REQUIRED = [
    "Vindrel.nuspec",
    "lib/net462/Vindrel.Net.dll",
    "lib/net462/Vindrel.Net.xml",
    "lib/net462/Vindrel.Net.dll.config",
    "runtimes/win-x64/native/Vindrel.dll",
    "runtimes/win-x64/native/vindrel-decode-worker.exe",
    "runtimes/win-x64/native/vindrel-picture-worker.exe",
    "build/Vindrel.targets",
    "LICENSE.txt",
    "README.md",
    "licenses/OpenCV-LICENSE.txt",
    "licenses/ZXing-cpp-LICENSE.txt",
    "licenses/libpng-LICENSE.txt",
    "licenses/libjpeg-turbo-LICENSE.md",
    "licenses/zlib-README.txt",
    "licenses/mingw-w64-runtime-copyright.txt",
    "licenses/gcc-runtime-copyright.txt",
]
AMD64 = 0x8664
DLL = 0x2000


def pe_header(data):
    """(machine, characteristics, has a CLI header) of a PE file."""
    if data[:2] != b"MZ":
        raise AssertionError("not a PE file")
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        raise AssertionError("no PE signature")
    machine, _, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, offset + 4)
    optional = offset + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    cli_rva = struct.unpack_from("<I", data, directories + 14 * 8)[0] if optional_size > 0 else 0
    return machine, characteristics, cli_rva != 0


def local(tag):
    return tag.split("}", 1)[-1]


def main(path, version):
    failures = []
    with zipfile.ZipFile(path) as package:
        names = set(package.namelist())
        failures += ["missing: " + name for name in REQUIRED if name not in names]
        failures += ["not for Windows: " + name for name in names if name.endswith(".so") or ".so." in name]
        if failures:
            raise SystemExit("package_check: " + "; ".join(failures))

        machine, characteristics, managed = pe_header(package.read("runtimes/win-x64/native/Vindrel.dll"))
        if machine != AMD64 or not characteristics & DLL or managed:
            failures.append("Vindrel.dll is not a native x86-64 DLL")
        for helper in ("vindrel-decode-worker.exe", "vindrel-picture-worker.exe"):
            machine, characteristics, _ = pe_header(package.read("runtimes/win-x64/native/" + helper))
            if machine != AMD64 or characteristics & DLL:
                failures.append(helper + " is not an x86-64 program")
        _, characteristics, managed = pe_header(package.read("lib/net462/Vindrel.Net.dll"))
        if not managed or not characteristics & DLL:
            failures.append("Vindrel.Net.dll is not a managed assembly")

        documentation = ElementTree.fromstring(package.read("lib/net462/Vindrel.Net.xml"))
        members = {member.get("name") for member in documentation.iter("member")}
        for member in ("T:Vindrel.Gateway", "M:Vindrel.Gateway.Scan", "T:Vindrel.Pictures", "T:Vindrel.Code",
                       "T:Vindrel.VindrelException", "P:Vindrel.Library.Version"):
            if member not in members:
                failures.append("no documentation of " + member)

        targets = package.read("build/Vindrel.targets").decode("utf-8")
        if "runtimes\\win-x64\\native" not in targets or ".NETFramework" not in targets:
            failures.append("the targets file does not copy the native files for .NET Framework projects")

        metadata = next(element for element in ElementTree.fromstring(package.read("Vindrel.nuspec"))
                        if local(element.tag) == "metadata")
        fields = {local(element.tag): element for element in metadata}
        expected = {"id": "Vindrel", "version": version, "readme": "README.md"}
        for field, value in expected.items():
            if field not in fields or fields[field].text != value:
                failures.append("metadata %s is not %s" % (field, value))
        licence = fields.get("license")
        if licence is None or licence.get("type") not in ("expression", "file") or not licence.text:
            failures.append("no licence in the metadata")
        elif licence.get("type") == "file" and licence.text not in names:
            failures.append("the licence file %s is not in the package" % licence.text)
        if "tags" not in fields or "barcode" not in fields["tags"].text.split():
            failures.append("no tags")
    if failures:
        raise SystemExit("package_check: " + "; ".join(failures))
    print("package_check: %s holds the assembly, the native files, the targets, licences and metadata" % path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
