#!/usr/bin/env python3
"""The two tree checks (scripts/check-layers, scripts/check-build-files) on small trees made
for each case: what they must find, and what they must let pass."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(script, files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout


def expect_cases(test, script, cases):
    """Each case (name, files of its tree, exit status, texts the output holds) through the check."""
    for case, files, status, texts in cases:
        with test.subTest(case):
            code, out = run_check(script, files)
            test.assertEqual(code, status, out)
            for text in texts:
                test.assertIn(text, out)


class LayersCheck(unittest.TestCase):
    def test_cases(self):
        # (case, files, exit status, texts the report holds)
        cases = [
            ("downwards only", {"src/engine/control.cpp": '#include "hardware/hal.h"\n#include "engine/x.h"\n',
                                "src/hardware/hal.cpp": '#include "platform/platform.h"\n#include <QObject>\n'},
             0, ["every include runs downwards"]),
            ("one include up", {"src/hardware/hal.cpp": '#include "config/params.h"\n\n  #  include "shell/x.h"\n',
                                "src/shell/x.h": ""},
             1, ["src/hardware/hal.cpp:3: src/hardware includes the higher src/shell", "1 problem"]),
            ("two rooms include each other", {"src/config/a.cpp": '#include "ui/language.h"\n',
                                              "src/ui/language.cpp": '#include "config/params.h"\n'},
             1, ["src/config and src/ui include each other", "src/config/a.cpp:1: src/config includes the higher src/ui"]),
            ("a room not in the order", {"src/gadgets/g.cpp": '#include "astro/convert.h"\n'},
             1, ["src/gadgets: a folder that is not in the layer order"]),
            ("generated and system headers", {"src/astro/convert.cpp": '#include "nebrulo_version.h"\n'
                                              '#include "QtCore/qglobal.h"\n#include <shell/x.h>\n'},
             0, ["every include runs downwards"]),
        ]
        expect_cases(self, "check-layers", cases)


class BuildFilesCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("targets named directly", {"CMakeLists.txt": "add_library(nebrulo_x STATIC x.cpp)\n"
                                        "if(NEBRULO_FUZZ)\n  add_subdirectory(fuzz)\nendif()\n"
                                        "find_package(Qt6 QUIET COMPONENTS Multimedia)\n"
                                        "file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)\n"
                                        "# if(TARGET nebrulo_x) in a comment is no check\n"},
             0, ["no existence checks"]),
            ("a file asked for", {"src/CMakeLists.txt": "if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/a.cpp)\nendif()\n"},
             1, ["src/CMakeLists.txt:1: asks whether a file exists"]),
            ("a target asked for", {"tests/a/CMakeLists.txt": "\nif(TARGET nebrulo_engine AND TARGET Qt6::Core)\n"},
             1, ["tests/a/CMakeLists.txt:2: asks whether one of our targets exists"]),
            ("a target linked if it exists", {"a.cmake": "target_link_libraries(a $<TARGET_NAME_IF_EXISTS:nebrulo_ui>)\n"},
             1, ["a.cmake:1: links a target only if it exists"]),
            ("an optional include", {"CMakeLists.txt": "include(${CMAKE_SOURCE_DIR}/a.cmake OPTIONAL)\n"},
             1, ["CMakeLists.txt:1: is OPTIONAL"]),
            ("a glob standing for a list", {"src/CMakeLists.txt": "file(GLOB s CONFIGURE_DEPENDS a.cpp b.cpp)\n"},
             1, ["src/CMakeLists.txt:1: globs names without a wildcard"]),
            ("the core's own build may ask", {"cmake/windows-core/CMakeLists.txt": "if(TARGET nebrulo_sky_places)\n"},
             0, ["no existence checks"]),
            ("a build folder is passed over", {"out/CMakeCache.txt": "", "out/CMakeFiles/x.cmake": "if(EXISTS /a)\n"},
             0, ["no existence checks"]),
        ]
        expect_cases(self, "check-build-files", cases)


if __name__ == "__main__":
    unittest.main()
