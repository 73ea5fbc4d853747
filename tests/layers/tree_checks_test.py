#!/usr/bin/env python3
"""The tree checks (scripts/check-layers, scripts/check-build-files, scripts/check-function-size)
on small trees made for each case: what they must find, and what they must let pass."""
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


def body(lines, inner="    step();"):
    """A function body whose closing brace stands `lines` lines below its opening one."""
    return "{\n" + "\n".join([inner] * (lines - 1)) + "\n}\n"


class FunctionSizeCheck(unittest.TestCase):
    def test_cases(self):
        # (case, files, exit status, texts the report holds, texts it must not hold)
        tricky = ('void braces() {\n    const char* a = "}}}";\n    char b = \'{\';\n    // }\n    /* } */\n'
                  '    auto c = R"x(}")x";\n    long d = 1\'296\'000;\n}\n')
        cases = [
            ("100 lines is the most", {"src/a/a.cpp": "void f() " + body(100)},
             0, ["every function of src/ within 100 lines"], []),
            ("101 lines is one too many", {"src/a/a.cpp": "int x;\n\nvoid f(int y) " + body(101)},
             1, ["src/a/a.cpp:3: f is 101 lines long (at most 100)", "1 function(s) over 100 lines"], []),
            ("members in namespaces and classes, by their qualified names",
             {"src/a/a.h": "namespace n {\nclass T : public B {\n  public:\n    int g() const " + body(120)
                           + "};\n} // namespace n\n",
              "src/a/a.cpp": 'extern "C" {\nnamespace {\n}\n}\nvoid n::T::h() ' + body(102)},
             1, ["src/a/a.h:4: g is 120 lines long", "src/a/a.cpp:5: n::T::h is 102 lines long"], []),
            ("braces in strings, characters, comments and after digit separators",
             {"src/a/a.cpp": tricky + "void g() " + body(101)},
             1, ["src/a/a.cpp:9: g is 101 lines long"], ["braces"]),
            ("a constructor counts from its body, past braced and lambda initializers",
             {"src/a/a.cpp": "T::T(int a)\n    : a_{a}, f_([this] " + body(150) + "), b_{} " + body(101)},
             1, ["T::T is 101 lines long"], ["150"]),
            ("lambdas count towards the function that holds them",
             {"src/a/a.cpp": "void f() {\n    auto g = [] " + body(100) + ";\n}\n"},
             1, ["src/a/a.cpp:1: f is 103 lines long"], []),
            ("tables, enums and lambda values are no functions",
             {"src/a/a.cpp": "const int table[] = " + body(150, "    1,") + ";\nenum class E " + body(150, "    e,")
                             + ";\nauto l = [](int) " + body(150) + ";\nstruct S " + body(150, "    int m;") + ";\n"},
             0, ["every function of src/ within 100 lines"], []),
            ("only src/ is read", {"tests/a.cpp": "void f() " + body(200), "src/a/a.txt": "void f() " + body(200)},
             0, ["every function of src/ within 100 lines"], []),
        ]
        for case, files, status, texts, absent in cases:
            with self.subTest(case):
                code, out = run_check("check-function-size", files)
                self.assertEqual(code, status, out)
                for text in texts:
                    self.assertIn(text, out)
                for text in absent:
                    self.assertNotIn(text, out)


if __name__ == "__main__":
    unittest.main()
