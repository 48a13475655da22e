#!/usr/bin/env python3
"""The installer's Registry table from small registrations: the rows each kind of key and value
gives, and the registrations an installer cannot express, which must stop the release."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))

import installer_registry  # noqa: E402
import registry_text  # noqa: E402
import scratch_registration  # noqa: E402

MODULE = "/opt/build/module/Numbrel.so"
SUBSTITUTION = installer_registry.PathSubstitution(MODULE, "Dll", "INSTALLDIR")


def registration(registered, unregistered):
    return scratch_registration.Registration(registry_text.parse("REGEDIT4\n\n" + registered),
                                             registry_text.parse("REGEDIT4\n\n" + unregistered),
                                             MODULE)


def rows(registered, unregistered="[HKEY_CLASSES_ROOT]\n"):
    made = installer_registry.registry_rows(registration(registered, unregistered), SUBSTITUTION,
                                            "win64", "win32")
    return [(row.root, row.key, row.name, row.value) for row in made]


class RegistryRows(unittest.TestCase):
    def test_rows_of_each_kind_of_entry(self):
        cases = [
            ("a removed key with a value, its empty subkey",
             '[HKEY_CLASSES_ROOT\\A]\n@="x"\n[HKEY_CLASSES_ROOT\\A\\Empty]\n',
             [(0, "A", None, "x"), (0, "A", "-", None), (0, "A\\Empty", "+", None)]),
            ("an empty key removed whole",
             '[HKEY_CLASSES_ROOT\\Lone]\n', [(0, "Lone", "*", None)]),
            ("the module's path and folder, a number",
             '[HKEY_CLASSES_ROOT\\B]\n@="%s"\n"Dir"="/opt/build/module/"\n"N"=dword:ffffffff\n'
             % MODULE,
             [(0, "B", None, "[#Dll]"), (0, "B", "Dir", "[INSTALLDIR]"), (0, "B", "N", "#-1"),
              (0, "B", "-", None)]),
            ("brackets and a leading number sign kept as text",
             '[HKEY_CLASSES_ROOT\\C[1]]\n"#n"="#[x]"\n',
             [(0, "C[\\[]1[\\]]", "##n", "##[\\[]x[\\]]"), (0, "C[\\[]1[\\]]", "-", None)]),
        ]
        for what, registered, expected in cases:
            with self.subTest(what):
                self.assertEqual(rows(registered), expected)

    def test_the_type_library_is_registered_for_the_installed_target(self):
        library = "[HKEY_CLASSES_ROOT\\TypeLib\\{L}"
        registered = "".join([library + "]\n", library + "\\1.0]\n", library + "\\1.0\\409]\n",
                              library + '\\1.0\\409\\win64]\n@="%s"\n' % MODULE])
        kept = "[HKEY_CLASSES_ROOT\\TypeLib]\n"
        self.assertEqual(rows(kept + registered, kept),
                         [(0, "TypeLib\\{L}", "-", None),
                          (0, "TypeLib\\{L}\\1.0\\409\\win32", None, "[#Dll]")])

    def test_kept_keys_get_no_row_and_removal_starts_below_them(self):
        registered = '[HKEY_CLASSES_ROOT\\CLSID]\n[HKEY_CLASSES_ROOT\\CLSID\\{C}]\n@="c"\n'
        self.assertEqual(rows(registered, "[HKEY_CLASSES_ROOT\\CLSID]\n"),
                         [(0, "CLSID\\{C}", None, "c"), (0, "CLSID\\{C}", "-", None)])

    def test_registrations_an_installer_cannot_express(self):
        cases = [
            ("a value that unregistration keeps",
             '[HKEY_CLASSES_ROOT\\K]\n@="v"\n', '[HKEY_CLASSES_ROOT\\K]\n@="v"\n'),
            ("a key that unregistration makes", '[HKEY_CLASSES_ROOT\\K]\n@="v"\n',
             '[HKEY_CLASSES_ROOT\\Other]\n'),
            ("the module's folder inside another text",
             '[HKEY_CLASSES_ROOT\\K]\n@="%s --option"\n' % MODULE, "[HKEY_CLASSES_ROOT]\n"),
            ("a root the installer does not write", '[HKEY_CURRENT_CONFIG\\K]\n@="v"\n',
             "[HKEY_CLASSES_ROOT]\n"),
            ("a tab in a value", '[HKEY_CLASSES_ROOT\\K]\n@="a\tb"\n', "[HKEY_CLASSES_ROOT]\n"),
        ]
        for what, registered, unregistered in cases:
            with self.subTest(what), self.assertRaises(installer_registry.InstallerRegistryError):
                made = rows(registered, unregistered)
                installer_registry.registry_table(
                    [installer_registry.Row(*row) for row in made], "Dll")

    def test_export_text_the_release_does_not_carry(self):
        cases = [("a binary value", '[HKEY_CLASSES_ROOT\\K]\n"b"=hex:01,02\n'),
                 ("a value before any key", '@="v"\n'),
                 ("a line that is neither", '[HKEY_CLASSES_ROOT\\K]\nnonsense\n')]
        for what, text in cases:
            with self.subTest(what), self.assertRaises(registry_text.RegistryTextError):
                registry_text.parse("REGEDIT4\n\n" + text)
        with self.assertRaises(registry_text.RegistryTextError):
            registry_text.parse("Windows Registry Editor Version 5.00\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
