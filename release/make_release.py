#!/usr/bin/env python3
"""Writes Numbrel's release artefacts from the built presets:

    make_release.py --source DIR --linux BUILD --win32 BUILD --win64 BUILD --output DIST

  Numbrel-<version>-x86.msi, Numbrel-<version>-x64.msi   Windows Installer packages
  Numbrel.manifest, arithmetic_client.exe.manifest       registration-free activation
  Numbrel-<version>-SDK/                                 header, ids, type libraries, samples
  numbrel_<version>_amd64.deb                            the Linux package (CPack)
  SHA256SUMS                                             of every other file, for sha256sum -c

The version is the project's (CMakeLists.txt); the registry rows and the ids of the manifests come
from registering the built Linux module into a scratch registry."""
import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import assembly_manifest  # noqa: E402
import installer_registry  # noqa: E402
import scratch_registration  # noqa: E402
import sdk  # noqa: E402
import type_library_target  # noqa: E402
import windows_installer  # noqa: E402

SAMPLE_APPLICATION = "arithmetic_client.exe"


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as file:
        for line in file:
            variable, _, value = line.rstrip("\n").partition("=")
            if variable.split(":")[0] == name:
                return value
    raise RuntimeError("%s is not configured (no %s in its cache)" % (build, name))


def required_file(path):
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build its preset first" % path)
    return path


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def debian_package(linux_build, output):
    with tempfile.TemporaryDirectory(prefix="numbrel-cpack-") as folder:
        configuration = os.path.join(linux_build, "CPackConfig.cmake")
        result = subprocess.run(["cpack", "--config", configuration, "-B", folder],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("cpack failed (%d): %s"
                               % (result.returncode, result.stdout + result.stderr))
        packages = glob.glob(os.path.join(folder, "*.deb"))
        if len(packages) != 1:
            raise RuntimeError("cpack made %d packages" % len(packages))
        destination = os.path.join(output, os.path.basename(packages[0]))
        shutil.move(packages[0], destination)
        return destination


def write_checksums(output):
    lines = []
    for folder, _, files in sorted(os.walk(output)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, output)
            if relative == "SHA256SUMS":
                continue
            with open(path, "rb") as file:
                lines.append("%s  %s\n" % (hashlib.sha256(file.read()).hexdigest(), relative))
    by_name = sorted(lines, key=lambda line: line[66:])
    write_text(os.path.join(output, "SHA256SUMS"), "".join(by_name))


def make_release(source, linux, win32, win64, output):
    version = cache_value(linux, "CMAKE_PROJECT_VERSION")
    numbrel = required_file(os.path.join(linux, "tools", "numbrel"))
    module = required_file(os.path.join(linux, "module", "Numbrel.so"))
    dlls = {"x86": required_file(os.path.join(win32, "Numbrel.dll")),
            "x64": required_file(os.path.join(win64, "Numbrel.dll"))}
    type_libraries = {"win32": required_file(cache_value(linux, "NUMBREL_TLB_WIN32")),
                      "win64": required_file(cache_value(linux, "NUMBREL_TLB_WIN64"))}

    if os.path.exists(output):
        shutil.rmtree(output)
    os.makedirs(output)
    registration = scratch_registration.capture(numbrel, module)
    registered_target = type_library_target.target_system(module)

    with tempfile.TemporaryDirectory(prefix="numbrel-msi-") as work:
        for architecture in (windows_installer.X86, windows_installer.X64):
            dll = dlls[architecture.name]
            substitution = installer_registry.PathSubstitution(
                registration.module_path, windows_installer.FILE_KEY,
                windows_installer.FOLDER_PROPERTY)
            rows = installer_registry.registry_rows(registration, substitution, registered_target,
                                                    type_library_target.target_system(dll))
            package = os.path.join(output, "Numbrel-%s-%s.msi" % (version, architecture.name))
            windows_installer.build(architecture, version, dll, rows,
                                    os.path.join(work, architecture.name), package)

    ids = assembly_manifest.ComponentIds(registration)
    manifest = assembly_manifest.assembly_manifest(ids, version, "Numbrel.dll")
    write_text(os.path.join(output, "Numbrel.manifest"), manifest)
    write_text(os.path.join(output, SAMPLE_APPLICATION + ".manifest"),
               assembly_manifest.application_manifest(version, "Numbrel.Sample.ArithmeticClient"))

    sdk.build(os.path.join(output, "Numbrel-%s-SDK" % version), source,
              cache_value(linux, "NUMBREL_WIDL_X86_64"), type_libraries, dlls, manifest)
    debian_package(linux, output)
    write_checksums(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("source", "linux", "win32", "win64", "output"):
        parser.add_argument("--" + name, required=True)
    arguments = parser.parse_args()
    try:
        make_release(os.path.abspath(arguments.source), os.path.abspath(arguments.linux),
                     os.path.abspath(arguments.win32), os.path.abspath(arguments.win64),
                     os.path.abspath(arguments.output))
    except (RuntimeError, ValueError, OSError, installer_registry.InstallerRegistryError,
            scratch_registration.registry_text.RegistryTextError) as error:
        print("make_release: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
