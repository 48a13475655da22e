"""The component's own registration, captured: the module is registered into a scratch registry
file, the registry exported, then unregistered and exported again."""
import os
import subprocess
import tempfile

import registry_text


class Registration:
    """What DllRegisterServer wrote (`registered`) and what DllUnregisterServer left
    (`unregistered`), as trees of the whole registry, and the module path they name."""

    def __init__(self, registered, unregistered, module_path):
        self.registered = registered
        self.unregistered = unregistered
        self.module_path = module_path


def _run(tool, arguments, environment):
    result = subprocess.run([tool] + arguments, env=environment, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("numbrel %s failed (%d): %s" % (" ".join(arguments), result.returncode,
                                                          result.stderr.strip()))
    return result.stdout


def capture(numbrel, module):
    """Registers `module` with the host `numbrel` into a new registry file and reads it back."""
    module = os.path.realpath(module)
    with tempfile.TemporaryDirectory(prefix="numbrel-registration-") as folder:
        environment = dict(os.environ, NUMBREL_REGISTRY=os.path.join(folder, "registry.db"))
        _run(numbrel, ["register", module], environment)
        registered = registry_text.parse(_run(numbrel, ["reg", "export"], environment))
        _run(numbrel, ["unregister", module], environment)
        unregistered = registry_text.parse(_run(numbrel, ["reg", "export"], environment))
    return Registration(registered, unregistered, module)
