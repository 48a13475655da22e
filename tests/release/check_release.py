#!/usr/bin/env python3
"""Reads a release folder back and holds it against the component's own registration, made afresh
here by registering the built Linux module into a scratch registry.

    check_release.py --dist DIST --numbrel TOOL --module Numbrel.so --version VERSION
                     --win32-dll DLL --win64-dll DLL --win32-tlb TLB --win64-tlb TLB
                     --examples DIR

Each installer is read with msiinfo and msiextract; its Registry table is applied to an empty
registry model as Windows Installer applies it on install and on uninstall, and the results must
equal the registry after DllRegisterServer and after DllUnregisterServer (paths as installed).
The manifests must name the ids of the type library, the SDK's C++ sample must build from the
SDK alone for both targets, and the Debian package must install into a scratch root and serve
calls."""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGUMENTS = None
ASM = "{urn:schemas-microsoft-com:asm.v1}"
CLASSES = "HKEY_CLASSES_ROOT"
INSTALLED_FILE = "<installed Numbrel.dll>"
INSTALLED_FOLDER = "<installed folder>\\"

# name, wixl template, program files folder, 64-bit component, type library target of its DLL
PACKAGES = [("x86", "Intel;1033", "ProgramFilesFolder", False, "win32"),
            ("x64", "x64;1033", "ProgramFiles64Folder", True, "win64")]


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (" ".join(command), result.returncode,
                                                       result.stdout, result.stderr))
    return result.stdout


# ---- the registry, as a map of key path to {value name: data}


def read_regedit(text):
    keys = {}
    current = None
    for line in text.splitlines()[1:]:
        if line.startswith("["):
            current = line[1:-1]
            keys[current] = {}
        elif line:
            name, _, data = line.partition("=")
            name = "" if name == "@" else name[1:-1]
            keys[current][name] = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return {path: values for path, values in keys.items() if "\\" in path}


def fresh_registration():
    """(registered, unregistered, module path): the registry after each step."""
    module = os.path.realpath(ARGUMENTS.module)
    with tempfile.TemporaryDirectory() as folder:
        environment = dict(os.environ, NUMBREL_REGISTRY=os.path.join(folder, "registry.db"))
        tool = [ARGUMENTS.numbrel]
        run(tool + ["register", module], env=environment)
        registered = read_regedit(run(tool + ["reg", "export"], env=environment))
        run(tool + ["unregister", module], env=environment)
        unregistered = read_regedit(run(tool + ["reg", "export"], env=environment))
    return registered, unregistered, module


def as_installed(tree, module, target):
    """The registration with the installed file and folder for the module's, and the type
    library's target system that of the installed DLL."""
    folder = module[:module.rfind("/") + 1]
    installed = {}
    for path, values in tree.items():
        parts = path.split("\\")
        if len(parts) > 5 and parts[1] == "TypeLib" and parts[5] == "win64":
            parts[5] = target
        installed["\\".join(parts)] = {
            name: {module: INSTALLED_FILE, folder: INSTALLED_FOLDER}.get(data, data)
            for name, data in values.items()}
    return installed


def guid_text(fields):
    """The text of a GUID given as its eleven numbers (as MIDL_DEFINE_GUID takes them)."""
    return "%08X-%04X-%04X-%02X%02X-%s" % (*fields[:5], "".join("%02X" % b for b in fields[5:]))


# ---- Windows Installer tables


def msi_table(package, table):
    """The rows of `table` as lists of fields (msiinfo export's lines after the three headers)."""
    lines = run(["msiinfo", "export", package, table]).splitlines()
    return [line.split("\t") for line in lines[3:] if line]


def unformat(text, file_key):
    """A Formatted column as the installer resolves it, for the names this package uses."""
    text = text.replace("[#%s]" % file_key, INSTALLED_FILE)
    text = text.replace("[INSTALLDIR]", INSTALLED_FOLDER)
    if "[" in re.sub(r"\[\\.\]", "", text):
        raise AssertionError("unresolved property in %r" % text)
    return re.sub(r"\[\\(.)\]", r"\1", text)


def apply_registry_table(rows, file_key):
    """(installed, uninstalled): the registry model after the install and after the uninstall of
    the rows, from an empty registry."""
    roots = {"0": CLASSES}
    model = {}

    def create(path):
        parts = path.split("\\")
        for depth in range(2, len(parts) + 1):
            model.setdefault("\\".join(parts[:depth]), {})

    removals = []
    for _, root, key, name, value, _ in rows:
        path = roots[root] + "\\" + unformat(key, file_key)
        if name in ("+", "-", "*") and value == "":
            if name in ("+", "*"):
                create(path)
            if name in ("-", "*"):
                removals.append(path)
        else:
            create(path)
            model[path][unformat(name, file_key)] = unformat(value, file_key)
    installed = {path: dict(values) for path, values in model.items()}
    for path in removals:
        for key in [key for key in model if key == path or key.startswith(path + "\\")]:
            del model[key]
    for _, root, key, name, value, _ in rows:
        path = roots[root] + "\\" + unformat(key, file_key)
        if name not in ("+", "-", "*") and path in model:
            model[path].pop(unformat(name, file_key), None)
    return installed, model


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dist = ARGUMENTS.dist
        cls.version = ARGUMENTS.version
        cls.registered, cls.unregistered, cls.module = fresh_registration()
        dump = run([ARGUMENTS.numbrel, "tlb", "dump", ARGUMENTS.win32_dll])
        cls.library = {kind: (uuid.upper(), name) for uuid, kind, name in re.findall(
            r"uuid\(([0-9A-Fa-f-]+)\),(?:.|\n)*?\]\s*(library|coclass|interface) (\w+)", dump)}
        cls.library_version = re.search(r"version\(([\d.]+)\)", dump).group(1)

    def dist_file(self, name):
        path = os.path.join(self.dist, name)
        self.assertTrue(os.path.isfile(path), name)
        return path

    # -- installers

    def check_installer(self, package, template, program_files, win64, target, dll):
        summary = run(["msiinfo", "suminfo", package])
        self.assertIn("Template: %s\n" % template, summary)
        word_count = int(re.search(r"^Source: (\d+)", summary, re.M).group(1))
        self.assertEqual(word_count & 0xA, 0xA, "compressed, and no elevation needed per user")

        properties = dict((row[0], row[1]) for row in msi_table(package, "Property"))
        self.assertEqual(properties.get("ALLUSERS"), "2")
        self.assertNotIn("MSIINSTALLPERUSER", properties)
        self.assertEqual(properties.get("ProductVersion"), self.version)

        directories = {row[0]: row[1:] for row in msi_table(package, "Directory")}
        files = msi_table(package, "File")
        self.assertEqual(len(files), 1)
        file_key, component, file_name, size, version = files[0][:5]
        self.assertEqual((file_name, int(size), version),
                         ("Numbrel.dll", os.path.getsize(dll), self.version))
        components = {row[0]: row[1:] for row in msi_table(package, "Component")}
        _, folder, attributes, _, key_path = components[component]
        self.assertEqual(key_path, file_key)
        self.assertEqual(bool(int(attributes) & 256), win64, "64-bit component")
        self.assertEqual(directories[folder], [program_files, "Numbrel"])

        actions = {row[0] for row in msi_table(package, "InstallExecuteSequence")}
        self.assertLessEqual({"InstallFiles", "RemoveFiles", "WriteRegistryValues",
                              "RemoveRegistryValues", "FindRelatedProducts",
                              "RemoveExistingProducts"}, actions)
        # Installing replaces an installed version up to this one, the same in the three fields
        # Windows Installer compares included (513: features migrated, maximum inclusive); a later
        # installed version makes the installation refuse (2: only detected).
        upgrades = {(row[0], row[1], row[2], row[4]) for row in msi_table(package, "Upgrade")}
        upgrade_code = properties["UpgradeCode"]
        self.assertEqual(upgrades, {(upgrade_code, "", self.version, "513"),
                                    (upgrade_code, self.version, "", "2")})
        with tempfile.TemporaryDirectory() as folder_out:
            run(["msiextract", "-C", folder_out, package])
            extracted = [os.path.join(top, name)
                         for top, _, names in os.walk(folder_out) for name in names]
            self.assertEqual([os.path.basename(path) for path in extracted], ["Numbrel.dll"])
            with open(extracted[0], "rb") as packed, open(dll, "rb") as built:
                self.assertEqual(packed.read(), built.read(), "the installer's DLL is the build's")

        self.check_registry_table(package, component, file_key, target)

    def check_registry_table(self, package, component, file_key, target):
        rows = msi_table(package, "Registry")
        self.assertTrue(all(row[5] == component for row in rows), "every row belongs to the DLL")
        installed, uninstalled = apply_registry_table(rows, file_key)
        expected_installed = as_installed(self.registered, self.module, target)
        expected_uninstalled = as_installed(self.unregistered, self.module, target)
        self.assertEqual(installed, expected_installed,
                         "install writes what DllRegisterServer writes")
        self.assertEqual(uninstalled, expected_uninstalled,
                         "uninstall leaves what DllUnregisterServer leaves")

    def test_installers_hold_the_dll_and_the_registration(self):
        dlls = {"x86": ARGUMENTS.win32_dll, "x64": ARGUMENTS.win64_dll}
        for architecture, template, program_files, win64, target in PACKAGES:
            with self.subTest(architecture):
                package = self.dist_file("Numbrel-%s-%s.msi" % (self.version, architecture))
                self.check_installer(package, template, program_files, win64, target,
                                     dlls[architecture])

    def test_an_installer_that_disagrees_with_the_registration_fails(self):
        tampering = [
            ("a missing key creation", "DELETE FROM `Registry` WHERE `Name` = '+'"),
            ("a missing removal",
             "DELETE FROM `Registry` WHERE `Key` = 'Numbrel.Arithmetic' AND `Name` = '-'"),
            ("a changed value",
             "UPDATE `Registry` SET `Value` = 'Free' WHERE `Name` = 'ThreadingModel'"),
            ("a build path", "UPDATE `Registry` SET `Value` = '%s' WHERE `Value` = '[INSTALLDIR]'"
                             % self.module),
        ]
        original = self.dist_file("Numbrel-%s-x64.msi" % self.version)
        file_key, component = msi_table(original, "File")[0][:2]
        self.check_registry_table(original, component, file_key, "win64")
        for what, query in tampering:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                package = os.path.join(folder, "tampered.msi")
                shutil.copyfile(original, package)
                run(["msibuild", package, "-q", query])
                with self.assertRaises(AssertionError):
                    self.check_registry_table(package, component, file_key, "win64")

    # -- manifests

    def check_assembly_manifest(self, path):
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.tag, ASM + "assembly")
        identity = root.find(ASM + "assemblyIdentity").attrib
        self.assertEqual((identity["type"], identity["name"], identity["version"]),
                         ("win32", "Numbrel", self.version))
        file = root.find(ASM + "file")
        self.assertEqual(file.get("name"), "Numbrel.dll")
        clsid, _ = self.library["coclass"]
        libid, _ = self.library["library"]
        iid, interface_name = self.library["interface"]
        comclass = file.find(ASM + "comClass")
        self.assertEqual(comclass.get("clsid"), "{%s}" % clsid)
        self.assertEqual(comclass.get("tlbid"), "{%s}" % libid)
        clsid_key = CLASSES + "\\CLSID\\{%s}" % clsid
        self.assertEqual(comclass.get("progid"), self.registered[clsid_key + "\\ProgID"][""])
        self.assertEqual([element.text for element in comclass.findall(ASM + "progid")],
                         [self.registered[clsid_key + "\\VersionIndependentProgID"][""]])
        self.assertEqual(comclass.get("threadingModel"),
                         self.registered[clsid_key + "\\InprocServer32"]["ThreadingModel"])
        typelib = file.find(ASM + "typelib")
        self.assertEqual((typelib.get("tlbid"), typelib.get("version")),
                         ("{%s}" % libid, self.library_version))
        stubs = root.findall(ASM + "comInterfaceExternalProxyStub")
        self.assertEqual([(stub.get("iid"), stub.get("name"), stub.get("tlbid")) for stub in stubs],
                         [("{%s}" % iid, interface_name, "{%s}" % libid)])
        self.assertEqual(stubs[0].get("proxyStubClsid32"),
                         self.registered[CLASSES + "\\Interface\\{%s}\\ProxyStubClsid32" % iid][""])

    def test_manifests_name_the_ids_of_the_type_library(self):
        self.check_assembly_manifest(self.dist_file("Numbrel.manifest"))
        application = ElementTree.parse(self.dist_file("arithmetic_client.exe.manifest")).getroot()
        dependency = application.find("%sdependency/%sdependentAssembly/%sassemblyIdentity"
                                      % (ASM, ASM, ASM)).attrib
        self.assertEqual((dependency["name"], dependency["version"]), ("Numbrel", self.version))

    def test_a_manifest_that_disagrees_with_the_type_library_fails(self):
        with open(self.dist_file("Numbrel.manifest"), encoding="utf-8") as file:
            text = file.read()
        clsid = self.library["coclass"][0]
        variants = [("another class id", text.replace(clsid, clsid[:-1] + "0", 1)),
                    ("another threading model", text.replace('"Apartment"', '"Both"')),
                    ("not well-formed", text.replace("</assembly>", ""))]
        for what, changed in variants:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "Numbrel.manifest")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(changed)
                with self.assertRaises((AssertionError, ElementTree.ParseError)):
                    self.check_assembly_manifest(path)

    # -- SDK

    def test_sdk_builds_its_sample_with_the_type_library_ids(self):
        sdk = os.path.join(self.dist, "Numbrel-%s-SDK" % self.version)
        with open(os.path.join(sdk, "include", "Numbrel_i.c"), encoding="utf-8") as file:
            definitions = re.findall(r"MIDL_DEFINE_GUID\(\w+, (\w+), ([^)]*)\)", file.read())
        defined = {name: guid_text([int(part, 16) for part in fields.split(",")])
                   for name, fields in definitions}
        self.assertEqual(defined, {"IID_IArithmetic": self.library["interface"][0],
                                   "LIBID_NUMBRELLib": self.library["library"][0],
                                   "CLSID_Arithmetic": self.library["coclass"][0]})
        for compiler in ("i686-w64-mingw32-g++", "x86_64-w64-mingw32-g++"):
            with self.subTest(compiler), tempfile.TemporaryDirectory() as folder:
                run([compiler, "-std=c++20", "-Wall", "-Werror", "-I", os.path.join(sdk, "include"),
                     os.path.join(sdk, "samples", "cpp-sdk", "arithmetic_client.cpp"),
                     "-o", os.path.join(folder, "arithmetic_client.exe"),
                     "-static-libgcc", "-static-libstdc++", "-lole32", "-loleaut32", "-luuid"])
        for path, built in [("typelib/win32/Numbrel.tlb", ARGUMENTS.win32_tlb),
                            ("typelib/win64/Numbrel.tlb", ARGUMENTS.win64_tlb),
                            ("bin/x86/Numbrel.dll", ARGUMENTS.win32_dll),
                            ("bin/x64/Numbrel.dll", ARGUMENTS.win64_dll),
                            ("bin/x86/Numbrel.manifest", self.dist_file("Numbrel.manifest")),
                            ("bin/x64/Numbrel.manifest", self.dist_file("Numbrel.manifest")),
                            ("docs/windows.md",
                             os.path.join(ARGUMENTS.examples, "..", "docs", "windows.md"))]:
            with open(os.path.join(sdk, path), "rb") as shipped, open(built, "rb") as source:
                self.assertEqual(shipped.read(), source.read(), path)
        for top, _, names in os.walk(ARGUMENTS.examples):
            for name in names:
                relative = os.path.relpath(os.path.join(top, name), ARGUMENTS.examples)
                shipped = os.path.isfile(os.path.join(sdk, "samples", relative))
                self.assertEqual(shipped, not relative.startswith("cpp/"), relative)

    # -- Debian package

    def test_debian_package_installs_and_serves_calls(self):
        package = self.dist_file("numbrel_%s_amd64.deb" % self.version)
        control = run(["dpkg-deb", "--field", package,
                       "Package", "Version", "Architecture", "Depends"])
        self.assertIn("Package: numbrel\nVersion: %s\nArchitecture: amd64\n" % self.version,
                      control)
        self.assertRegex(control, r"Depends: .*libsqlite3")
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "var/lib/dpkg/updates"))
            os.makedirs(os.path.join(root, "var/lib/dpkg/info"))
            open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
            # The scratch root's package database knows none of the libraries the package depends
            # on; the machine running this has them.
            dpkg = ["dpkg", "--root=" + root, "--force-not-root", "--force-depends"]
            run(dpkg + ["--install", package])
            library_folders = [top for top, _, names in os.walk(os.path.join(root, "usr/lib"))
                               if "Numbrel.so" in names]
            self.assertEqual(len(library_folders), 1)
            installed = [os.path.join(library_folders[0], "libnumbrelplatform.so"),
                         os.path.join(root, "usr/share/doc/numbrel/docs/windows.md")]
            for path in installed:
                self.assertTrue(os.path.isfile(path), path)
            module = os.path.realpath(os.path.join(library_folders[0], "Numbrel.so"))
            environment = {"PATH": os.path.join(root, "usr/bin") + ":/usr/bin:/bin",
                           "NUMBREL_REGISTRY": os.path.join(root, "registry.db")}
            self.assertEqual(run(["numbrel", "register"], env=environment),
                             "DllRegisterServer in %s succeeded.\n" % module)
            self.assertEqual(run(["numbrel", "call", "Add", "1.10", "2"], env=environment), "3.1\n")
            clsid = self.library["coclass"][0]
            export = run(["numbrel", "reg", "export",
                          CLASSES + "\\CLSID\\{%s}\\InprocServer32" % clsid], env=environment)
            self.assertIn('@="%s"' % module, export)
            run(dpkg + ["--remove", "numbrel"])
            self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/numbrel")))

    # -- checksums

    def test_checksums_cover_every_file(self):
        listed = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist)
        checked = sorted(line.rsplit(": OK", 1)[0] for line in listed.splitlines())
        present = sorted(os.path.relpath(os.path.join(top, name), self.dist)
                         for top, _, names in os.walk(self.dist) for name in names)
        present.remove("SHA256SUMS")
        self.assertEqual(checked, present)


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser()
    for name in ("dist", "numbrel", "module", "version", "win32-dll", "win64-dll", "win32-tlb",
                 "win64-tlb", "examples"):
        parser.add_argument("--" + name, required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
