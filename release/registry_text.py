"""Reads the REGEDIT4 text that `numbrel reg export` writes into an ordered registry tree."""
import re


class RegistryTextError(Exception):
    pass


class RegistryTree:
    """Keys by full path (root name first, as exported), each with its values in order.

    A value is (name, kind, data): name '' is the default value; kind 'sz' (data a text) or
    'dword' (data an integer)."""

    def __init__(self):
        self.keys = {}

    def add_key(self, path):
        self.keys.setdefault(path, [])

    def set_value(self, path, name, kind, data):
        self.add_key(path)
        self.keys[path].append((name, kind, data))

    def subkeys(self, path):
        prefix = path + "\\"
        return [key for key in self.keys
                if key.startswith(prefix) and "\\" not in key[len(prefix):]]

    def value(self, path, name=""):
        """The text or number of one value; RegistryTextError when it is missing."""
        for value_name, _, data in self.keys.get(path, []):
            if value_name.lower() == name.lower():
                return data
        raise RegistryTextError("no value '%s' under %s" % (name or "@", path))


_QUOTED = r'"((?:[^"\\]|\\.)*)"'
_VALUE_LINE = re.compile(
    r'^(@|' + _QUOTED + r')=(?:' + _QUOTED + r'|dword:([0-9a-fA-F]{8})|(hex.*))$')


def _unescape(text):
    return re.sub(r'\\(.)', r'\1', text)


def parse(text):
    """The tree of a REGEDIT4 text; RegistryTextError on anything else or a value type that the
    release does not carry (binary and the other hex forms)."""
    lines = text.splitlines()
    if not lines or lines[0] != "REGEDIT4":
        raise RegistryTextError("not REGEDIT4 text")
    tree = RegistryTree()
    current = None
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            tree.add_key(current)
            continue
        match = _VALUE_LINE.match(line)
        if current is None or match is None:
            raise RegistryTextError("line %d: %r is neither a key nor a value" % (number, line))
        name = "" if match.group(1) == "@" else _unescape(match.group(2))
        if match.group(5) is not None:
            raise RegistryTextError("line %d: value '%s' of %s has a type the release does not "
                                    "carry" % (number, name or "@", current))
        if match.group(4) is not None:
            tree.set_value(current, name, "dword", int(match.group(4), 16))
        else:
            tree.set_value(current, name, "sz", _unescape(match.group(3)))
    return tree
