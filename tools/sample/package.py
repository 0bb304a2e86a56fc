#!/usr/bin/env python3
"""Builds the sample product's Windows Installer package with wixl (msitools), and with
msibuild for what wixl does not write (a component's condition, a plain property-setting
custom action).

The package installs a few files (compressed into the package) into INSTALLDIR, a registry
value that takes its data from an installer property the setup script queues, and a Start menu
shortcut:

- INSTALLDIR follows ARPINSTALLLOCATION, which the engine's apply hands to Windows Installer
  with the script's TARGETDIR;
- the value "Features" under HKLM\\Software\\Trevasko Sample\\<title> is written by the
  component "ChosenFeatures", switched on by the activation property "A" + FEATURES_COMMAND and
  holding the property "P" + FEATURES_COMMAND + "_3": the script's "Write Registry" statement
  with that command id sets both (its third property-carrying parameter is the data).

    package.py --out <file.msi> [--product-code {...}]

build_package() does the same for sample.py and the tests. Only for a test it can also hold
Windows Installer's execution at chosen places (HOLD_PROGRAM as custom actions), so that the
test sees the installation half-way; the sample's package has no such action.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = os.path.join(HERE, "media")

# The command id of the sample script's "Write Registry" of the chosen features.
FEATURES_COMMAND = "5A3C0E71"
REGISTRY_KEY = "Software\\Trevasko Sample\\"  # + the product's title
SHORTCUT_NAME = "readme"                        # in the Start menu folder named by the title
SHORTCUT_TARGET = "readme.txt"                  # in INSTALLDIR

def product_files(examples=120):
    """The installed files: {path below INSTALLDIR: contents}; examples: the number of small
    example projects (they give Windows Installer enough to do for its progress to be seen)."""
    files = {}
    for name in ("readme.txt", "license.txt"):
        with open(os.path.join(MEDIA, name), "rb") as f:
            files[name] = f.read()
    files["docs/guide.txt"] = (b"Sample Product user's guide\r\n\r\nThe sample product does nothing; "
                               b"it shows what the setup engine installs and removes.\r\n")
    for n in range(examples):
        files["examples/example%03d.txt" % n] = (("Example project %d\r\n" % n) * 400).encode()
    return files


class PackageError(RuntimeError):
    """wixl or msibuild failed, or is missing."""


# The property that names the holding program (tests/fixtures/installhold) in a held package.
HOLD_PROGRAM = "ZOVHOLDPROGRAM"
# A program named by a property (50), its return checked, deferred (0x400): it runs from the
# installation's script, among the work whose progress the installer reports.
HOLD_ACTION_TYPE = 50 | 0x400


class Hold:
    """A stop of the installation right after the standard action `after` of the execute
    sequence: the holding program (its Windows path given to build_package) leaves
    "<marker>.held" and goes on when "<marker>.release" appears (marker: a Windows path)."""

    def __init__(self, after, marker):
        self.after = after
        self.marker = marker


def _run(cmd, cwd):
    if not shutil.which(cmd[0]):
        raise PackageError("%s is missing: run scripts/setup.sh (msitools, wixl)" % cmd[0])
    proc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if proc.returncode != 0:
        raise PackageError("%s failed: %s" % (" ".join(cmd), proc.stdout.decode("utf-8", "replace")))
    return proc.stdout.decode("utf-8", "replace")


def _text(value):
    """A text for msibuild's SQL (it takes no parameter markers); the tests' paths hold no quote."""
    if "'" in value:
        raise PackageError("a quote in %r" % value)
    return "'%s'" % value


def _add_holds(package, work, program, holds):
    """The holding program as custom actions (HOLD_ACTION_TYPE), each sequenced right after its
    standard action."""
    sequence = {}
    for line in _run(["msiinfo", "export", package, "InstallExecuteSequence"], work).splitlines()[3:]:
        fields = line.split("\t")
        if len(fields) == 3:
            sequence[fields[0]] = int(fields[2])
    _run(["msibuild", package, "-q", "INSERT INTO `Property` (`Property`, `Value`) VALUES (%s, %s)"
          % (_text(HOLD_PROGRAM), _text(program))], work)
    for n, hold in enumerate(holds, 1):
        if hold.after not in sequence:
            raise PackageError("no action %s in the execute sequence" % hold.after)
        at = sequence[hold.after] + 1
        while at in sequence.values():
            at += 1
        action = "ZovHold%d" % n
        sequence[action] = at
        _run(["msibuild", package, "-q", "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
              "VALUES (%s, %d, %s, %s)" % (_text(action), HOLD_ACTION_TYPE, _text(HOLD_PROGRAM),
                                          _text('"%s"' % hold.marker))], work)
        _run(["msibuild", package, "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
              "VALUES (%s, 'NOT Installed', %d)" % (_text(action), at)], work)


def _guid(product_code, n):
    """A fixed component code per product and component number (the product code's last group
    with the number in its last digits)."""
    base = product_code.strip("{}").upper()
    return "{%s%04X}" % (base[:-4], (int(base[-4:], 16) + n) & 0xFFFF)


def wxs_source(product_code, title, version, manufacturer, files):
    a = quoteattr
    components, refs = [], []
    tree = {}
    for path in sorted(files):
        folder, _, name = path.rpartition("/")
        tree.setdefault(folder, []).append((path, name))

    def file_component(n, path, name):
        cid = "File%d" % n
        refs.append(cid)
        return ('<Component Id="%s" Guid="%s"><File Id="f%d" Name=%s Source=%s KeyPath="yes"/></Component>'
                % (cid, _guid(product_code, n), n, a(name), a("files/" + path)))

    n = 0
    top = []
    for path, name in tree.pop("", []):
        n += 1
        top.append(file_component(n, path, name))
    for folder in sorted(tree):
        inner = []
        for path, name in tree[folder]:
            n += 1
            inner.append(file_component(n, path, name))
        top.append('<Directory Id="Dir%d" Name=%s>%s</Directory>' % (n, a(folder), "".join(inner)))
    components = "".join(top)
    feature = "".join('<ComponentRef Id="%s"/>' % r for r in refs)
    return """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=%(code)s Name=%(title)s Language="1033" Version=%(version)s Manufacturer=%(maker)s UpgradeCode="%(upgrade)s">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Property Id="A%(cmd)s" Value="FALSE"/>
    <Property Id="INSTALLDIR">
      <RegistrySearch Id="InstalledFolder" Root="HKLM" Key=%(key)s Name="InstallFolder" Type="raw"/>
    </Property>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name=%(title)s>
          %(components)s
          <Component Id="InstallFolder" Guid="%(g1)s">
            <RegistryValue Root="HKLM" Key=%(key)s Name="InstallFolder" Value="[INSTALLDIR]" Type="string" KeyPath="yes"/>
          </Component>
          <Component Id="ChosenFeatures" Guid="%(g2)s">
            <RegistryValue Root="HKLM" Key=%(key)s Name="Features" Value="[P%(cmd)s_3]" Type="string" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="MenuFolder" Name=%(menu)s>
          <Component Id="Menu" Guid="%(g3)s">
            <Shortcut Id="ReadmeShortcut" Name=%(link)s Target="[INSTALLDIR]%(target)s" WorkingDirectory="INSTALLDIR"/>
            <RemoveFolder Id="MenuFolder" On="uninstall"/>
            <RegistryValue Root="HKLM" Key=%(key)s Name="Shortcut" Value="1" Type="integer" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <CustomAction Id="InstallFolderFromLocation" Property="INSTALLDIR" Value="[ARPINSTALLLOCATION]"/>
    <InstallExecuteSequence>
      <Custom Action="InstallFolderFromLocation" Before="CostFinalize">ARPINSTALLLOCATION</Custom>
    </InstallExecuteSequence>
    <Feature Id="Product" Level="1">
      %(feature)s<ComponentRef Id="InstallFolder"/><ComponentRef Id="ChosenFeatures"/><ComponentRef Id="Menu"/>
    </Feature>
  </Product>
</Wix>
""" % {"code": a(product_code), "title": a(title), "version": a(version), "maker": a(manufacturer),
       "upgrade": _guid(product_code, 0x200), "cmd": FEATURES_COMMAND, "components": components, "key": a(REGISTRY_KEY + title),
       "g1": _guid(product_code, 0x100), "g2": _guid(product_code, 0x101), "g3": _guid(product_code, 0x102),
       "menu": a(title), "link": a(SHORTCUT_NAME), "target": SHORTCUT_TARGET, "feature": feature}


def build_package(out_path, product_code, revision_code, title="Sample Product", version="1.0.0",
                  manufacturer="Trevasko Sample Ltd", files=None, hold_program=None, holds=()):
    """Writes the package to out_path; returns out_path. Its package code is the setup's
    revision code: the engine tells an installed revision from an older one by it. holds:
    Hold stops of the installation, run by hold_program (a Windows path)."""
    files = product_files() if files is None else files
    work = tempfile.mkdtemp(prefix="zov-package-")
    try:
        for path, data in files.items():
            target = os.path.join(work, "files", *path.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        with open(os.path.join(work, "product.wxs"), "w", encoding="utf-8") as f:
            f.write(wxs_source(product_code, title, version, manufacturer, files))
        _run(["wixl", "-a", "x86", "-o", "product.msi", "product.wxs"], work)
        # wixl has no component conditions, and marks its property custom actions as not
        # impersonating: the plain type 51 is what an immediate action wants.
        _run(["msibuild", "product.msi", "-q",
              "UPDATE `Component` SET `Condition`='A%s = \"TRUE\"' WHERE `Component`='ChosenFeatures'"
              % FEATURES_COMMAND], work)
        _run(["msibuild", "product.msi", "-q",
              "UPDATE `CustomAction` SET `Type`=51 WHERE `Action`='InstallFolderFromLocation'"], work)
        # After the registry search of an installed copy's folder, which it overrides.
        _run(["msibuild", "product.msi", "-q",
              "UPDATE `InstallExecuteSequence` SET `Sequence`=901 WHERE `Action`='InstallFolderFromLocation'"], work)
        _run(["msibuild", "product.msi", "-s", title, manufacturer, "Intel;1033", revision_code], work)
        # The engine sets the package's word count to "uncompressed sources" before it applies
        # it: the files say themselves that they lie in the embedded cabinet (vital, compressed).
        _run(["msibuild", "product.msi", "-q", "UPDATE `File` SET `Attributes`=16896"], work)
        if holds:
            _add_holds("product.msi", work, hold_program, holds)
        os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
        shutil.copyfile(os.path.join(work, "product.msi"), out_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return out_path


def main(argv=None):
    ap = argparse.ArgumentParser(description="Builds the sample product's Windows Installer package.")
    ap.add_argument("--out", required=True, help="path of the .msi")
    ap.add_argument("--product-code", default="{6B0E4D3A-1C2F-4B8E-9A51-3E7D2C9F0A11}")
    ap.add_argument("--revision-code", default="{0F4C8B2E-7D61-4A3B-8E9F-5A2D1C7B6E40}")
    args = ap.parse_args(argv)
    try:
        print(build_package(args.out, args.product_code, args.revision_code))
    except PackageError as e:
        print("package: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
