"""The Registry table of a Windows Installer package, made from the component's own registration.

Every value that DllRegisterServer wrote becomes a row that writes it; a key that it made without
values gets a '+' row (create it); every key that DllUnregisterServer removed whole, below a key
that it kept, gets a '-' row (remove it with everything beneath it on uninstall; '*' when it is
also an empty key to create). So installing writes what registration writes, and uninstalling
removes what unregistration removes. The module's path and folder become the installed file's
path ([#FileKey]) and its folder ([INSTALLDIR]); the type library's target system becomes that of
the library the installed DLL carries."""
import registry_text

# Root column of the Registry table. Under 0, Windows Installer writes to the user's classes
# (HKCU\Software\Classes) in a per-user installation and to the machine's in a per-machine one.
ROOTS = {"HKEY_CLASSES_ROOT": 0, "HKEY_CURRENT_USER": 1, "HKEY_LOCAL_MACHINE": 2, "HKEY_USERS": 3}


class InstallerRegistryError(Exception):
    pass


def _formatted(text):
    """`text` as a literal in a Formatted column: brackets escaped, a leading '#' doubled."""
    escaped = "".join("[\\%s]" % c if c in "[]" else c for c in text)
    return "#" + escaped if escaped.startswith("#") else escaped


def _split(path):
    root, _, key = path.partition("\\")
    if root not in ROOTS:
        raise InstallerRegistryError("registration wrote under %s, which an installer does not "
                                     "carry" % root)
    return root, key


class Row:
    def __init__(self, root, key, name, value):
        self.root, self.key, self.name, self.value = root, key, name, value


class PathSubstitution:
    """Where the registration's module is, and what stands for it in the installer."""

    def __init__(self, module_path, file_key, folder_property):
        self.module_path = module_path
        self.module_folder = module_path[:module_path.rfind("/") + 1]
        self.file_reference = "[#%s]" % file_key
        self.folder_reference = "[%s]" % folder_property

    def value(self, text):
        if text == self.module_path:
            return self.file_reference
        if text == self.module_folder:
            return self.folder_reference
        if self.module_folder in text:
            raise InstallerRegistryError("value %r names the module's folder in a form the "
                                         "installer cannot place" % text)
        return _formatted(text)


def _retarget(key, registered_target, installed_target):
    """TypeLib\\{id}\\<version>\\<lcid>\\<target>: the installed DLL's target system."""
    parts = key.split("\\")
    if len(parts) >= 5 and parts[0].lower() == "typelib" and parts[4].lower() == registered_target:
        parts[4] = installed_target
    return "\\".join(parts)


# Name column of a key row without value: (an empty key to create, a key to remove whole).
_KEY_MARKERS = {(True, True): "*", (True, False): "+", (False, True): "-"}


def _parent(path):
    return path.rpartition("\\")[0]


def registry_rows(registration, substitution, registered_target, installed_target):
    """The rows, in the order the registration's export lists the keys."""
    registered = registration.registered.keys
    kept = registration.unregistered.keys
    for path in kept:
        if "\\" in path and path not in registered:
            raise InstallerRegistryError("unregistration made %s, which an installer cannot" % path)
    rows = []
    for path, values in registered.items():
        if "\\" not in path:
            continue
        root, key = _split(path)
        installed_key = _formatted(_retarget(key, registered_target, installed_target))
        if path in kept and values:
            raise InstallerRegistryError("unregistration keeps the values of %s, which "
                                         "uninstalling would remove" % path)
        for name, kind, data in values:
            if kind == "sz":
                value = substitution.value(data)
            else:
                value = "#%d" % (data - (1 << 32) * (data >> 31))  # signed, as the column reads it
            rows.append(Row(ROOTS[root], installed_key, _formatted(name) if name else None, value))
        empty_leaf = not values and not registration.registered.subkeys(path)
        removed_whole = path not in kept and (_parent(path) in kept or "\\" not in _parent(path))
        marker = _KEY_MARKERS.get((empty_leaf, removed_whole))
        if marker:
            rows.append(Row(ROOTS[root], installed_key, marker, None))
    return rows


def _idt_field(text):
    if text is None:
        return ""
    if any(c in text for c in "\t\r\n"):
        raise InstallerRegistryError("%r holds a tab or line break" % text)
    return text


def registry_table(rows, component):
    """The Registry table as an .idt file for msibuild; row ids in order (Registry1, ...)."""
    lines = ["Registry\tRoot\tKey\tName\tValue\tComponent_", "s72\ti2\tl255\tL255\tL0\ts72",
             "Registry\tRegistry"]
    for number, row in enumerate(rows, start=1):
        lines.append("\t".join(["Registry%d" % number, str(row.root), _idt_field(row.key),
                                _idt_field(row.name), _idt_field(row.value), component]))
    return "\r\n".join(lines) + "\r\n"
