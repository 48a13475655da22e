"""A Windows Installer package of one DLL build, made with wixl and finished with msibuild.

The package is dual-purpose (Windows Installer's single package authoring): ALLUSERS=2 with the
summary's "no elevation needed" bit, so it installs per machine by default (elevated, into the
program files folder of its bitness, entries under the machine's classes) and per user with
MSIINSTALLPERUSER=1 (no administrator; the folder under the user's local programs folder, entries
under HKCU\\Software\\Classes). wixl writes that bit only for a per-user package and has no registry
rows that create or remove keys, so the package is declared per user and its Property, Registry,
File, Upgrade and sequence tables are then completed with msibuild."""
import os
import shutil
import subprocess
import uuid
from xml.sax.saxutils import quoteattr

import installer_registry

FILE_KEY = "NumbrelDll"
COMPONENT = "NumbrelDll"
FOLDER_PROPERTY = "INSTALLDIR"
# Attributes of an Upgrade row.
_MIGRATE_FEATURES = 0x1
_VERSION_MAX_INCLUSIVE = 0x200
_NAMESPACE = uuid.UUID("9a4c2f71-3e5b-4d08-b6e1-7c0f2a9d5e43")


class Architecture:
    def __init__(self, name, wixl_arch, bits, program_files, win64, upgrade_code, component_guid):
        self.name, self.wixl_arch, self.bits = name, wixl_arch, bits
        self.program_files, self.win64 = program_files, win64
        self.upgrade_code, self.component_guid = upgrade_code, component_guid


# The two builds install side by side: each has its own product, upgrade code and component.
X86 = Architecture("x86", "x86", 32, "ProgramFilesFolder", "no",
                   "6B1F3C52-0D4E-4A7B-9C21-5E8F0A3D7B64", "1D2E3F40-5A6B-4C7D-8E9F-0A1B2C3D4E5F")
X64 = Architecture("x64", "x64", 64, "ProgramFiles64Folder", "yes",
                   "2C7A9E14-6F3B-4D85-A0C2-8B1E5D7F3A96", "7E4B1A25-9C3D-4F60-B8A7-3D2C6E1F0B58")


def product_code(architecture, version):
    """Stable for one version and architecture, so that the same sources give the same package."""
    return str(uuid.uuid5(_NAMESPACE, "Numbrel %s %s" % (architecture.name, version))).upper()


def source_text(architecture, version):
    values = {
        "product": quoteattr(product_code(architecture, version)),
        "name": quoteattr("Numbrel %s (%d-bit)" % (version, architecture.bits)),
        "version": quoteattr(version),
        "upgrade": quoteattr(architecture.upgrade_code),
        "program_files": quoteattr(architecture.program_files),
        "folder": quoteattr(FOLDER_PROPERTY),
        "component": quoteattr(COMPONENT),
        "guid": quoteattr(architecture.component_guid),
        "win64": quoteattr(architecture.win64),
        "file": quoteattr(FILE_KEY),
    }
    return """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=%(product)s Name=%(name)s Language="1033" Version=%(version)s Manufacturer="Numbrel"
           UpgradeCode=%(upgrade)s>
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description="Numbrel decimal arithmetic Automation component"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Numbrel is already installed."/>
    <Media Id="1" Cabinet="numbrel.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id=%(program_files)s>
        <Directory Id=%(folder)s Name="Numbrel">
          <Component Id=%(component)s Guid=%(guid)s Win64=%(win64)s>
            <File Id=%(file)s Name="Numbrel.dll" Source="Numbrel.dll" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id=%(component)s/>
    </Feature>
  </Product>
</Wix>
""" % values


def _run(command, folder=None):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], result.returncode,
                                                   (result.stderr or result.stdout).strip()))


def build(architecture, version, dll_path, rows, work_folder, output):
    """Writes the package `output` for the DLL at `dll_path` with the Registry table `rows`."""
    # wixl takes file sources relative to the folder it runs in.
    os.makedirs(work_folder, exist_ok=True)
    shutil.copyfile(dll_path, os.path.join(work_folder, "Numbrel.dll"))
    source = os.path.join(work_folder, "Numbrel.wxs")
    with open(source, "w", encoding="utf-8") as file:
        file.write(source_text(architecture, version))
    table = os.path.join(work_folder, "Registry.idt")
    with open(table, "w", encoding="utf-8", newline="") as file:
        file.write(installer_registry.registry_table(rows, COMPONENT))
    if os.path.exists(output):
        os.remove(output)
    _run(["wixl", "--arch", architecture.wixl_arch, "--output", output, source], work_folder)
    _run(["msibuild", output, "-i", table,
          "-q", "DELETE FROM `Property` WHERE `Property` = 'MSIINSTALLPERUSER'",
          "-q", "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ALLUSERS', '2')",
          "-q", "UPDATE `File` SET `Version` = '%s' WHERE `File` = '%s'" % (version, FILE_KEY),
          # Windows Installer compares three fields of a version and the project's releases differ
          # in the fourth, so the upgrade takes in the installed version equal to this one in those
          # three (WiX's AllowSameVersionUpgrades, which wixl lacks).
          # Attributes is part of the row's key, so the row is made again.
          "-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
          "-q", "INSERT INTO `Upgrade` "
                "(`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
                "VALUES ('{%s}', '%s', %d, 'WIX_UPGRADE_DETECTED')"
                % (architecture.upgrade_code, version, _MIGRATE_FEATURES | _VERSION_MAX_INCLUSIVE),
          "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                "VALUES ('RemoveRegistryValues', 2600)",
          "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                "VALUES ('WriteRegistryValues', 5000)"])
