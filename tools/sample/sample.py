#!/usr/bin/env python3
"""Builds the sample setup: the wizard's dialogs (tools/sample/dialogs/*.txt, the text form)
compiled by tools/dfmc, their rules files (*.dfm.zovf) and the support files of media/ go into
the setup's ".res" archive; the script is sample.zss. Beside the executable go the product's
package <name>.msi (package.py) and the folder data\ with the file named by the product code,
which marks it as the setup's sources.

The native variant (--native) installs the same product without Windows Installer: the engine's
native engine performs the script's build-time statements, spooled until "Apply Changes": the
product's files through "Install Files" from data\files\, the registry values the package
writes through "Write Registry", the package's Start menu shortcut through "Create Shortcut",
and its action log lets the cached engine remove it again.

    sample.py --engine <bin folder> --out <folder> [--name setup] [--native]

prints the path of the setup executable. build_sample() does the same for the tests.
"""

import argparse
import copy
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "zovscript"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "dfmc"))
sys.path.insert(0, HERE)
import dfmc  # noqa: E402
import zovscript  # noqa: E402

import package  # noqa: E402

DIALOGS = os.path.join(HERE, "dialogs")
MEDIA = os.path.join(HERE, "media")
SCRIPT = os.path.join(HERE, "sample.zss")

# The pages of the wizard in the order the script shows them, with the caption each shows.
PAGES = ["Welcome", "Readme", "License", "Destination", "Features", "Ready", "Progress", "Finish"]


def media_files(dialogs=DIALOGS, media=MEDIA):
    """{name in the .res: bytes}: each dialog compiled to <name>.dfm, its rules file (an empty
    one for a dialog without rules: the engine reads a rules file for every dialog) and the
    support files as they are."""
    files = {}
    for source in sorted(glob.glob(os.path.join(dialogs, "*.txt"))):
        with open(source, encoding="utf-8-sig") as f:
            text = f.read()
        try:
            files[os.path.basename(source)[:-4] + ".dfm"] = dfmc.compile_text(text)
        except dfmc.DfmSyntaxError as e:
            raise zovscript.ScriptError("%s: %s" % (source, e)) from None
    for dialog in [n for n in files if n.endswith(".dfm")]:
        rules = os.path.join(dialogs, dialog + ".zovf")
        files[dialog + ".zovf"] = b""
        if os.path.exists(rules):
            with open(rules, "rb") as f:
                files[dialog + ".zovf"] = f.read()
    for name in sorted(os.listdir(media)):
        with open(os.path.join(media, name), "rb") as f:
            files[name] = f.read()
    return files


def load_script(path=SCRIPT):
    """The sample script, each of its "Write Registry" statements of the chosen features given
    the command id of the package part it switches on."""
    script = zovscript.load_text(path)
    for st in script.statements:
        if st.name == "Write Registry" and len(st.params) > 3 and st.params[3] == "Features":
            script.add_command_header(package.FEATURES_COMMAND, st.index)
    return script


# The command id of the native variant's "Install Files" of the product's files.
NATIVE_FILES_COMMAND = "5A3C0E72"


def load_native_script(path=SCRIPT, files=None):
    """The sample script in native mode: the native engine switched on with every build-time
    statement spooled until "Apply Changes"; after the "Write Registry" of the chosen features
    come the install folder's value and the "Install Files" of the product's files (files: other
    product files, as for build_sample)."""
    base = load_script(path)
    files = package.product_files() if files is None else files
    script = copy.copy(base)
    script.statements = []
    script.command_headers = []
    script.file_groups = []
    script.add("Set Variable", "NATIVE_ENGINE", "TRUE")
    script.add("Set Variable", "DELAYUNTIL_APPLYCHANGES", "TRUE")
    # The values go under the title's own key, as the package writes them.
    key = package.REGISTRY_KEY + "$TITLE$"
    for st in base.statements:
        features = st.name == "Write Registry" and len(st.params) > 3 and st.params[3] == "Features"
        params = st.params[:2] + [key] + st.params[3:] if features else st.params
        script.add(st.name, *params, flags=st.flags, guid=st.guid, source=st.source, media_block=st.media_block)
        if features:
            script.add("Write Registry", "", "2|", key, "InstallFolder", "$TARGETDIR$", "TRUE", "FALSE")
            install = script.add("Install Files", "", "", "$TARGETDIR$", "FALSE", "FALSE", "FALSE", "TRUE", "",
                                 "FALSE", "FALSE", "FALSE", "FALSE")
            script.add_command_header(NATIVE_FILES_COMMAND, install.index)
            script.add_file_group(NATIVE_FILES_COMMAND, [
                ("files\\" + p.replace("/", "\\"), p.rpartition("/")[0].replace("/", "\\")) for p in sorted(files)])
            # The package's shortcut: in the all-users programs menu, in the folder named by the title.
            script.add("Get Folder Location", "PROGRAMSMENU", "14", "TRUE")
            script.add("Create Shortcut", "$TARGETDIR$\\" + package.SHORTCUT_TARGET, package.SHORTCUT_NAME,
                       "$PROGRAMSMENU$\\$STARTMENU$", "", "", "$TARGETDIR$", "", "0", "0")
    return script


def build_sample(engine_dir, out_dir, name="setup", script=None, files=None, native=False, hold_program=None,
                 holds=()):
    """Makes the sample setup in out_dir; returns the path of its executable. script: another
    Script in place of sample.zss, files: other product files (the tests' variants); native:
    the native variant (no package; the product's files in data\files\); hold_program and
    holds: stops of the package's installation (package.build_package, for the tests)."""
    if native:
        script = script or load_native_script(files=files)
        files = package.product_files() if files is None else files
        extra = {"data/" + script.product_code: b""}
        extra.update({"data/files/" + p: data for p, data in files.items()})
        return zovscript.build_setup(engine_dir, out_dir, name, script, res_files=media_files(), extra=extra)
    script = script or load_script()
    msi = os.path.join(out_dir, name + ".msi")
    package.build_package(msi, script.product_code, script.revision_code, title=script.title, version=script.version,
                          manufacturer=script.publisher, files=files, hold_program=hold_program, holds=holds)
    return zovscript.build_setup(engine_dir, out_dir, name, script, res_files=media_files(),
                                 extra={"data/" + script.product_code: b""})


def main(argv=None):
    ap = argparse.ArgumentParser(description="Builds the sample setup of zovstub.")
    ap.add_argument("--engine", required=True, help="folder of zovstub.exe and zov.lib")
    ap.add_argument("--out", required=True, help="folder of the setup")
    ap.add_argument("--name", default="setup", help="name of the executable, without .exe")
    ap.add_argument("--native", action="store_true", help="the native variant, without Windows Installer")
    args = ap.parse_args(argv)
    try:
        print(build_sample(args.engine, args.out, args.name, native=args.native))
    except (zovscript.ScriptError, package.PackageError) as e:
        print("sample: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
