"""The target system of the type library that a module carries (or of a .tlb file): the name
under which RegisterTypeLib records the library's path (`TypeLib\\{id}\\1.0\\<lcid>\\win32`)."""
import struct

_MAGIC = b"MSFT"
_FORMAT_VERSION = 0x00010002
_SYSKIND_NAMES = {0: "win16", 1: "win32", 2: "mac", 3: "win64"}


def target_system(path):
    """'win32', 'win64', ... of the first type library in the file; ValueError without one."""
    with open(path, "rb") as file:
        data = file.read()
    start = data.find(_MAGIC)
    while start >= 0:
        if start + 0x18 <= len(data):
            version, = struct.unpack_from("<I", data, start + 4)
            if version == _FORMAT_VERSION:
                varflags, = struct.unpack_from("<I", data, start + 0x14)
                kind = varflags & 0xF
                if kind in _SYSKIND_NAMES:
                    return _SYSKIND_NAMES[kind]
        start = data.find(_MAGIC, start + 1)
    raise ValueError("%s carries no type library" % path)
