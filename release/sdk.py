"""The SDK folder for C and C++ clients: the header and interface-id source that widl makes from
the interface definition, the type libraries, the DLLs with their assembly manifest for
registration-free use, the samples and the Windows documentation."""
import os
import shutil
import subprocess

# widl names the base declarations of the interface definition by their own header; in a Windows
# client they are the SDK's Automation declarations.
_BASE_INCLUDE = "#include <OleAutomationBase.h>"
_WINDOWS_INCLUDE = "#include <oaidl.h>"


def _generate(widl, resources, include_folder):
    # Run in the resources folder so that the generated files name Numbrel.idl without a path.
    result = subprocess.run([widl, "--nostdinc", "-I", ".", "-h", "-H",
                             os.path.join(include_folder, "Numbrel.h"), "-u", "-U",
                             os.path.join(include_folder, "Numbrel_i.c"), "Numbrel.idl"],
                            cwd=resources, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("widl failed (%d): %s" % (result.returncode, result.stderr.strip()))
    header = os.path.join(include_folder, "Numbrel.h")
    with open(header, encoding="utf-8") as file:
        text = file.read()
    if text.count(_BASE_INCLUDE) != 1:
        raise RuntimeError("the header widl made does not include the base declarations once")
    with open(header, "w", encoding="utf-8") as file:
        file.write(text.replace(_BASE_INCLUDE, _WINDOWS_INCLUDE))


def build(folder, source, widl, type_libraries, dlls, assembly_manifest):
    """Writes the SDK into `folder`. `type_libraries` and `dlls` map win32/win64 and x86/x64 to
    files; `assembly_manifest` is the text of Numbrel.manifest."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    include_folder = os.path.join(folder, "include")
    os.makedirs(include_folder)
    _generate(os.path.abspath(widl), os.path.join(source, "resources"),
              os.path.abspath(include_folder))
    for target, path in type_libraries.items():
        os.makedirs(os.path.join(folder, "typelib", target))
        shutil.copyfile(path, os.path.join(folder, "typelib", target, "Numbrel.tlb"))
    for architecture, path in dlls.items():
        bin_folder = os.path.join(folder, "bin", architecture)
        os.makedirs(bin_folder)
        shutil.copyfile(path, os.path.join(bin_folder, "Numbrel.dll"))
        with open(os.path.join(bin_folder, "Numbrel.manifest"), "w", encoding="utf-8") as file:
            file.write(assembly_manifest)
    # The samples but cpp/, which is built against the source tree's own declaration of the
    # interface; cpp-sdk/ is the C++ sample written against the SDK's header.
    examples = os.path.join(source, "examples")
    shutil.copytree(examples, os.path.join(folder, "samples"),
                    ignore=lambda top, names: ["cpp"] if os.path.samefile(top, examples) else [])
    os.makedirs(os.path.join(folder, "docs"))
    shutil.copyfile(os.path.join(source, "docs", "windows.md"),
                    os.path.join(folder, "docs", "windows.md"))
