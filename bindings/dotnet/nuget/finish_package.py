#!/usr/bin/env python3
"""Adds to a package made by nuget 2.8 what that version cannot write: the licence (an SPDX
expression, or "file:NAME" for a file inside the package) and the readme.
Usage: finish_package.py PACKED.nupkg OUTPUT.nupkg LICENCE README"""
import re
import sys
import zipfile


def finished_nuspec(text, licence, readme):
    if licence.startswith("file:"):
        element = '<license type="file">%s</license>' % licence[len("file:"):]
        url = "https://aka.ms/deprecateLicenseUrl"
    else:
        element = '<license type="expression">%s</license>' % licence
        url = "https://licenses.nuget.org/" + licence
    # Clients older than the licence element read the URL instead.
    added = "  %s\n    <licenseUrl>%s</licenseUrl>\n    <readme>%s</readme>\n  </metadata>" % (element, url, readme)
    finished, count = re.subn(r"</metadata>", added, text, count=1)
    if count != 1:
        raise SystemExit("finish_package: no metadata in the package's nuspec")
    return finished


def main(packed, output, licence, readme):
    with zipfile.ZipFile(packed) as source, zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as target:
        for entry in source.infolist():
            data = source.read(entry.filename)
            if entry.filename.endswith(".nuspec") and "/" not in entry.filename:
                data = finished_nuspec(data.decode("utf-8"), licence, readme).encode("utf-8")
            target.writestr(entry, data)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
