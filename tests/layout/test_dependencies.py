"""The engine's layers depend one way, top to bottom: a file includes only headers of its own
layer or of the layers below it (program, startup, statements, install, media, dialogs,
interpreter, core, system, platform). A lower layer reaches upward only through a service
table it declares itself. Tests are free to include what they test."""

import os
import re
import unittest

SOURCE = os.environ.get("ZOV_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
LAYERS = ["program", "engine/startup", "engine/statements", "install", "media", "dialogs",
          "engine/interpreter", "engine/core", "engine/system", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for rank, prefix in enumerate(LAYERS):
        if path == prefix or path.startswith(prefix + "/"):
            return rank
    return None


def project_files():
    for top in ("program", "engine", "install", "media", "dialogs", "platform"):
        for folder, _, names in os.walk(os.path.join(SOURCE, top)):
            rel_folder = os.path.relpath(folder, SOURCE).replace(os.sep, "/")
            if "tests" in rel_folder.split("/"):
                continue
            for name in names:
                if name.endswith((".h", ".cpp", ".c", ".rc")):
                    yield rel_folder + "/" + name


class DependencyDirectionTest(unittest.TestCase):
    def test_every_include_points_to_the_same_layer_or_below(self):
        wrong = []
        for rel in project_files():
            own = layer_of(rel)
            self.assertIsNotNone(own, rel + " lies in no layer")
            with open(os.path.join(SOURCE, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                target = layer_of(header)
                if target is not None and target < own:
                    wrong.append("%s includes %s" % (rel, header))
        self.assertEqual(wrong, [], "includes against the layer order:\n" + "\n".join(wrong))

    def test_the_check_sees_a_wrong_include(self):
        self.assertLess(layer_of("engine/interpreter/Interpreter.h"), layer_of("engine/core/VariableStore.cpp"))
        self.assertLess(layer_of("media/archive/ArchiveAccess.h"), layer_of("platform/files/Files.cpp"))
        self.assertIsNone(layer_of("engine/Stray.h"))


if __name__ == "__main__":
    unittest.main()
