"""Build backend for the pure-Python vindrel package: a wheel of vindrel/*.py and its
metadata, and a source archive. Nothing to compile, so nothing to install for building."""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python < 3.11
    tomllib = None

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "vindrel"


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as file:
        text = file.read()
    if tomllib is not None:
        return tomllib.loads(text.decode("utf-8"))["project"]
    # Enough for this file's [project] table: key = "value" lines.
    project, inside = {}, False
    for line in text.decode("utf-8").splitlines():
        line = line.strip()
        if line.startswith("["):
            inside = line == "[project]"
        elif inside and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            project[key] = value.strip('"')
    return project


def _metadata(project):
    return (f"Metadata-Version: 2.1\nName: {project['name']}\nVersion: {project['version']}\n"
            f"Summary: {project['description']}\nRequires-Python: {project['requires-python']}\n")


def _sources():
    folder = os.path.join(ROOT, PACKAGE)
    return sorted(f"{PACKAGE}/{name}" for name in os.listdir(folder) if name.endswith(".py") or name == "py.typed")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def _write_wheel(wheel_directory, project, files):
    name, version = project["name"], project["version"]
    info = f"{name}-{version}.dist-info"
    files = list(files)
    files.append((f"{info}/METADATA", _metadata(project).encode()))
    files.append((f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: wheel_backend\nRoot-Is-Purelib: true\n"
                  b"Tag: py3-none-any\n"))
    record = "\n".join([_record_line(path, data) for path, data in files] + [f"{info}/RECORD,,"]) + "\n"
    files.append((f"{info}/RECORD", record.encode()))
    wheel_name = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(zipfile.ZipInfo(path, date_time=(2026, 1, 1, 0, 0, 0)), data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for path in _sources():
        with open(os.path.join(ROOT, path), "rb") as file:
            files.append((path, file.read()))
    return _write_wheel(wheel_directory, _project(), files)


def get_requires_for_build_editable(config_settings=None):
    return []


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The installed package is this folder itself, through a path entry.
    return _write_wheel(wheel_directory, _project(), [(f"__editable__.{PACKAGE}.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    paths = ["pyproject.toml", "_backend/wheel_backend.py"] + _sources()
    with tarfile.open(os.path.join(sdist_directory, f"{base}.tar.gz"), "w:gz") as archive:
        for path in paths:
            archive.add(os.path.join(ROOT, path), arcname=f"{base}/{path}")
        pkg_info = _metadata(project).encode()
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        archive.addfile(entry, io.BytesIO(pkg_info))
    return f"{base}.tar.gz"
