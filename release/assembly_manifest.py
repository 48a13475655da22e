"""The manifests of registration-free activation, made from the component's own registration:
the assembly manifest of the DLL (its class with class id, ProgIDs and threading model, its type
library, its interfaces) and a sample application manifest that depends on it."""
from xml.sax.saxutils import escape, quoteattr

ASSEMBLY_NAME = "Numbrel"
_CLASSES = "HKEY_CLASSES_ROOT"


class ComponentIds:
    """The ids as registration wrote them for the module at `module_path`."""

    def __init__(self, registration):
        tree = registration.registered
        self.classes = []
        for key in tree.subkeys(_CLASSES + "\\CLSID"):
            server = key + "\\InprocServer32"
            if server in tree.keys and tree.value(server) == registration.module_path:
                self.classes.append({
                    "clsid": key.rpartition("\\")[2],
                    "description": tree.value(key),
                    "progid": tree.value(key + "\\ProgID"),
                    "independent_progid": tree.value(key + "\\VersionIndependentProgID"),
                    "threading": tree.value(server, "ThreadingModel"),
                    "tlbid": tree.value(key + "\\TypeLib"),
                })
        if not self.classes:
            raise ValueError("the registration names no class served by %s"
                             % registration.module_path)
        self.tlbid = self.classes[0]["tlbid"]
        versions = tree.subkeys(_CLASSES + "\\TypeLib\\" + self.tlbid)
        if len(versions) != 1:
            raise ValueError("type library %s is registered in %d versions"
                             % (self.tlbid, len(versions)))
        self.tlb_version = versions[0].rpartition("\\")[2]
        self.interfaces = []
        for key in tree.subkeys(_CLASSES + "\\Interface"):
            if tree.value(key + "\\TypeLib") == self.tlbid:
                self.interfaces.append({
                    "iid": key.rpartition("\\")[2],
                    "name": tree.value(key),
                    "proxy_stub": tree.value(key + "\\ProxyStubClsid32"),
                })


def _attributes(pairs):
    return " ".join("%s=%s" % (name, quoteattr(value)) for name, value in pairs)


def assembly_manifest(ids, version, dll_name):
    lines = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
             '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">',
             '  <assemblyIdentity %s/>' % _attributes([("type", "win32"), ("name", ASSEMBLY_NAME),
                                                      ("version", version)]),
             '  <file %s>' % _attributes([("name", dll_name)])]
    for entry in ids.classes:
        lines.append('    <comClass %s>' % _attributes([
            ("clsid", entry["clsid"]), ("threadingModel", entry["threading"]),
            ("progid", entry["progid"]), ("tlbid", entry["tlbid"]),
            ("description", entry["description"])]))
        lines.append('      <progid>%s</progid>' % escape(entry["independent_progid"]))
        lines.append('    </comClass>')
    lines.append('    <typelib %s/>' % _attributes([("tlbid", ids.tlbid),
                                                   ("version", ids.tlb_version), ("helpdir", "")]))
    lines.append('  </file>')
    for entry in ids.interfaces:
        lines.append('  <comInterfaceExternalProxyStub %s/>' % _attributes([
            ("name", entry["name"]), ("iid", entry["iid"]),
            ("proxyStubClsid32", entry["proxy_stub"]), ("tlbid", ids.tlbid)]))
    lines.append('</assembly>')
    return "\n".join(lines) + "\n"


def application_manifest(version, application):
    """The manifest of a program whose assembly name is `application`, which uses the component."""
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
        '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">',
        '  <assemblyIdentity %s/>' % _attributes([("type", "win32"),
                                                 ("name", application),
                                                 ("version", "1.0.0.0")]),
        '  <dependency>',
        '    <dependentAssembly>',
        '      <assemblyIdentity %s/>' % _attributes([("type", "win32"), ("name", ASSEMBLY_NAME),
                                                     ("version", version)]),
        '    </dependentAssembly>',
        '  </dependency>',
        '</assembly>']) + "\n"
